/*
 * Simulates a Modbus meter that keeps a 65536-entry input-register map, a presence mask and a ring
 * of profile records, and serves them to RTU serial ports and TCP socket ports. Each attached port
 * gets a Channel that buffers incoming bytes. Received cuts complete frames out of that buffer,
 * records each one, and for this unit passes the PDU to Serve, which dispatches to read-input,
 * read-file or write-multiple handlers. The answer is wrapped in a CRC or an MBAP header, altered
 * by the fault settings, and sent at once or queued behind a reply timer. Write commands run only
 * after their echo has been handed to the port.
 */
#include "tests/sim/zuq_meter.h"

#include <algorithm>

namespace sim {
namespace {

// The meter's input-register blocks: first register and count.
struct Block {
  // Register numbers are 1-based, matching the numbers that Serve derives from a protocol address
  // plus one.
  std::uint16_t first, count;
};
constexpr Block kBlocks[] = {
    {1, 3},     // identification: type code, serial number
    {4, 60},    // device information
    {101, 36},  // online values
    {201, 50},  // energies
    {301, 24},  // power maxima
    {401, 4},   // periods
    {411, 10},  // configuration words
    {501, 75},  // tariff zones
    {601, 8},   // decimal exponents
};
// Archive n starts at 1001 + 100 (n - 1), giving twelve blocks from 1001 to 2101 of 67 registers
// each.
constexpr std::uint16_t kArchiveFirst = 1001, kArchiveStep = 100, kArchiveCount = 12, kArchiveRegs = 67;
// 1000 registers, enough for exactly 125 eight-word recent-profile records.
constexpr std::uint16_t kRecentFirst = 5001, kRecentLast = 6000;
// Device information starts at register 4, so byte b sits in register 4 + b / 2: byte 50 gives 29
// and byte 58 gives 33.
constexpr std::uint16_t kClockReg = 29;         // device information bytes 50..53
constexpr std::uint16_t kProfileIndexReg = 33;  // device information bytes 58..59
constexpr int kRecordsPerFile = 10000;
constexpr int kRecordWords = 8;

constexpr std::uint8_t kIllegalFunction = 1, kIllegalAddress = 2, kIllegalValue = 3;

// Big-endian: 0x1234 becomes the bytes 0x12 and 0x34, as Modbus sends them.
std::string Word(std::uint16_t v) {
  return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}
std::uint8_t At(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }
std::uint16_t WordAt(const std::string& s, std::size_t i) {
  return static_cast<std::uint16_t>(At(s, i) << 8 | At(s, i + 1));
}
// The exception reply is the function with its top bit set, followed by the code. For example,
// function 4 with code 2 gives the bytes 0x84 0x02.
std::string Exception(std::uint8_t function, std::uint8_t code) {
  return std::string{static_cast<char>(function | 0x80), static_cast<char>(code)};
}

}  // namespace

// Per-port state. Channels are held by unique_ptr, so the raw pointers captured in timer and port
// callbacks stay valid when channels_ grows.
struct ZuqMeter::Channel {
  platform::Port* port = nullptr;
  bool tcp = false;
  // Holds received bytes that are not yet a complete frame, across arrivals.
  std::string buffer;
  std::unique_ptr<platform::Timer> replyTimer;  // answer delay
  std::unique_ptr<platform::Timer> idleTimer;   // drops a partial frame after silence
  // Replies waiting behind the reply timer, sent in arrival order.
  std::deque<Reply> pending;
};

ZuqMeter::ZuqMeter(platform::Platform& platform, std::uint8_t unit)
    : platform_(platform), unit_(unit), input_(65536, 0), present_(65536, false), ring_(kRingSize) {
  // Marks only presence. Values stay 0 until set, so a read of an unset register in a block
  // answers zero and not an exception.
  auto mark = [this](std::uint16_t first, std::uint16_t count) {
    for (int r = first; r < first + count; ++r) present_[static_cast<std::size_t>(r)] = true;
  };
  for (const Block& b : kBlocks) mark(b.first, b.count);
  for (int n = 0; n < kArchiveCount; ++n) mark(static_cast<std::uint16_t>(kArchiveFirst + kArchiveStep * n), kArchiveRegs);
  mark(kRecentFirst, kRecentLast - kRecentFirst + 1);
  SetIdentification(521, 1);
}

ZuqMeter::~ZuqMeter() {
  for (auto& ch : channels_) {
    // Clears the callbacks so a port that outlives the meter no longer calls into it. Ports
    // already forgotten after a TCP disconnect are skipped.
    if (!ch->port) continue;
    ch->port->OnTriggerAvail = nullptr;
    if (ch->tcp) ch->port->OnWsDisconnect = nullptr;
  }
}

void ZuqMeter::ApplyLine(platform::Port& port) const {
  port.SetDataBits(8);
  port.SetParity(parity_);
  port.SetStopBits(1);
  port.SetBaud(baud_);
}

void ZuqMeter::AttachRtu(platform::Port& port) {
  ApplyLine(port);
  auto ch = std::make_unique<Channel>();
  ch->port = &port;
  Channel* raw = ch.get();
  ch->replyTimer = platform_.CreateTimer();
  // Sends one queued reply per tick and re-arms while more are waiting, so replies keep the
  // answerDelayMs spacing between them.
  ch->replyTimer->OnTimer = [this, raw] {
    raw->replyTimer->SetEnabled(false);
    if (raw->pending.empty()) return;
    Reply r = std::move(raw->pending.front());
    raw->pending.pop_front();
    SendNow(*raw, std::move(r));
    if (!raw->pending.empty()) raw->replyTimer->SetEnabled(true);
  };
  ch->idleTimer = platform_.CreateTimer();
  // Fires only after a silence, because Received disarms and re-arms it on every arrival.
  ch->idleTimer->OnTimer = [raw] {
    raw->idleTimer->SetEnabled(false);
    raw->buffer.clear();
  };
  port.OnTriggerAvail = [this, raw](std::size_t) { Received(*raw); };
  channels_.push_back(std::move(ch));
}

void ZuqMeter::AttachTcp(platform::Port& port) {
  AttachRtu(port);
  Channel& ch = *channels_.back();
  ch.tcp = true;
  // The server side may drop the port after a disconnect: forget it then.
  port.OnWsDisconnect = [&ch] {
    ch.buffer.clear();
    ch.pending.clear();
    ch.port = nullptr;
  };
}

void ZuqMeter::Detach(platform::Port& port) {
  // Only the first channel on that port is removed. Erasing it destroys its timers, so nothing
  // queued for it is sent.
  auto it = std::find_if(channels_.begin(), channels_.end(), [&port](const auto& c) { return c->port == &port; });
  if (it == channels_.end()) return;
  port.OnTriggerAvail = nullptr;
  if ((*it)->tcp) port.OnWsDisconnect = nullptr;
  channels_.erase(it);
}

void ZuqMeter::SetLine(std::uint32_t baud, platform::Parity parity) {
  baud_ = baud;
  parity_ = parity;
  // TCP ports and ports forgotten after a disconnect keep their settings.
  for (auto& ch : channels_)
    if (!ch->tcp && ch->port) ApplyLine(*ch->port);
}

void ZuqMeter::SetIdentification(std::uint16_t typeCode, std::uint32_t serial) {
  // The serial is split into a high word and a low word, in registers 2 and 3.
  SetInputRegisters(1, {typeCode, static_cast<std::uint16_t>(serial >> 16), static_cast<std::uint16_t>(serial & 0xFFFF)});
}

void ZuqMeter::SetInputRegisters(std::uint16_t first, const std::vector<std::uint16_t>& words) {
  // Words that would fall beyond register 65535 are dropped silently rather than wrapping around.
  for (std::size_t i = 0; i < words.size() && first + i < input_.size(); ++i) {
    input_[first + i] = words[i];
    present_[first + i] = true;
  }
}

void ZuqMeter::SetInputBytes(std::uint16_t first, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint16_t> words;
  for (std::size_t i = 0; i < bytes.size(); i += 2)
    words.push_back(static_cast<std::uint16_t>(bytes[i] << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0)));
  SetInputRegisters(first, words);
}

std::uint16_t ZuqMeter::InputRegister(std::uint16_t number) const { return InputValue(number); }

void ZuqMeter::SetClock(std::uint32_t seconds) {
  SetInputRegisters(kClockReg, {static_cast<std::uint16_t>(seconds >> 16), static_cast<std::uint16_t>(seconds & 0xFFFF)});
}

std::uint32_t ZuqMeter::Clock() const {
  return static_cast<std::uint32_t>(input_[kClockReg]) << 16 | input_[kClockReg + 1];
}

void ZuqMeter::SetProfileIndex(std::uint16_t index) { SetInputRegisters(kProfileIndexReg, {index}); }
std::uint16_t ZuqMeter::ProfileIndex() const { return input_[kProfileIndexReg]; }

void ZuqMeter::SetProfileRecord(int ringIndex, const ProfileRecord& record) {
  ring_.at(static_cast<std::size_t>(ringIndex)) = record;
}

const ZuqMeter::ProfileRecord& ZuqMeter::GetProfileRecord(int ringIndex) const {
  return ring_.at(static_cast<std::size_t>(ringIndex));
}

std::uint16_t ZuqMeter::HoldingRegister(std::uint16_t number) const {
  // Reads outside the nine stored words answer 0. Index 0 is never written by a command.
  return number < holding_.size() ? holding_[number] : 0;
}

bool ZuqMeter::InputPresent(std::uint16_t number) const { return present_[number]; }

std::uint16_t ZuqMeter::InputValue(std::uint16_t number) const {
  // Registers outside 5001..6000 come straight from the map. Inside that range the value is
  // computed from the ring on every read.
  if (number < kRecentFirst || number > kRecentLast) return input_[number];
  // Recent profile: record k (0 = newest) counts back from the ring's newest.
  const int k = (number - kRecentFirst) / kRecordWords;
  const int w = (number - kRecentFirst) % kRecordWords;
  // The double modulo keeps the index non-negative. With ProfileIndex 1, register 5017 gives k = 2
  // and w = 0, and index ((1 - 2) % 33600 + 33600) % 33600 = 33599, the record before ring slot 0.
  const int index = ((ProfileIndex() - k) % kRingSize + kRingSize) % kRingSize;
  const ProfileRecord& r = ring_[static_cast<std::size_t>(index)];
  if (w == 0) return static_cast<std::uint16_t>(r.stamp >> 16);
  if (w == 1) return static_cast<std::uint16_t>(r.stamp & 0xFFFF);
  // Words 2..6 hold the five channels and word 7 always reads 0.
  if (w <= 6) return r.channels[static_cast<std::size_t>(w - 2)];
  return 0;
}

// --- receiving ---------------------------------------------------------------

void ZuqMeter::Received(Channel& ch) {
  if (!ch.port) return;
  ch.buffer += ch.port->GetAll();
  std::string frame;
  // Every complete frame is recorded in requests_, even frames for another unit, before the unit
  // is checked.
  while (ch.tcp ? TakeTcpFrame(ch, frame) : TakeRtuFrame(ch, frame)) {
    requests_.push_back(frame);
    // In TCP the unit byte follows the 6-byte MBAP header. In RTU it is the first byte.
    const std::uint8_t unit = At(frame, ch.tcp ? 6 : 0);
    if (unit != unit_) continue;
    // The RTU PDU drops the unit byte and the two CRC bytes.
    const std::string pdu = ch.tcp ? frame.substr(7) : frame.substr(1, frame.size() - 3);
    if (OnRequest) OnRequest(pdu);
    Reply reply;
    // Serve may fill reply.after with a deferred command. That command travels with the reply so
    // it runs only once the reply is sent.
    const std::string answer = Serve(pdu, reply.after);
    if (ch.tcp) {
      const auto length = static_cast<std::uint16_t>(answer.size() + 1);
      // The reply reuses the request's transaction id, sets protocol id 0, and gives a length that
      // counts the unit byte plus the PDU.
      reply.bytes = frame.substr(0, 2) + Word(0) + Word(length) + static_cast<char>(unit_) + answer;
    } else {
      reply.bytes = WithModbusCrc(std::string(1, static_cast<char>(unit_)) + answer);
    }
    Answer(ch, std::move(reply));
  }
  // A partial frame is dropped after a silence of a few character times.
  ch.idleTimer->SetEnabled(false);
  if (!ch.buffer.empty()) {
    const auto charMs = platform::CharTimeMicros(ch.port->Baud(), 8, ch.port->GetParity(), 1) / 1000;
    // Ten character times, but never under 50 ms. A 1 ms character time gives 10 ms, so the 50 ms
    // floor applies.
    ch.idleTimer->SetInterval(static_cast<std::uint32_t>(std::max<std::uint64_t>(50, 10 * charMs)));
    ch.idleTimer->SetEnabled(true);
  }
}

// An RTU request is complete by its function's length rule; a frame whose CRC
// fails is line noise: the first byte is dropped and the rest searched again.
bool ZuqMeter::TakeRtuFrame(Channel& ch, std::string& frame) {
  std::string& b = ch.buffer;
  while (b.size() >= 2) {
    std::size_t need = 0;
    // Byte 1 is the function. An unknown function cannot be sized, so one byte is dropped and the
    // search starts over from the next byte.
    switch (At(b, 1)) {
      case 1: case 2: case 3: case 4: case 5: case 6: need = 8; break;
      case 15: case 16:
        if (b.size() < 7) return false;
        // Unit, function, address, count and byte count take 7 bytes, then come the data bytes and
        // the CRC. A byte count of 4 needs 13 bytes.
        need = 9u + At(b, 6);
        break;
      case 20:
        if (b.size() < 3) return false;
        // Unit, function, byte count, data, then the CRC.
        need = 5u + At(b, 2);
        break;
      default: b.erase(0, 1); continue;
    }
    if (b.size() < need) return false;
    // The CRC is sent low byte first.
    const auto crc = static_cast<std::uint16_t>(At(b, need - 2) | At(b, need - 1) << 8);
    // Frames over 256 bytes, possible for function 15 or 16 with a large byte count, never pass
    // and are resynchronised like noise.
    if (need <= 256 && ModbusCrc16(b.substr(0, need - 2)) == crc) {
      frame = b.substr(0, need);
      b.erase(0, need);
      return true;
    }
    b.erase(0, 1);
  }
  return false;
}

bool ZuqMeter::TakeTcpFrame(Channel& ch, std::string& frame) {
  std::string& b = ch.buffer;
  // Eight bytes are the MBAP header plus the function byte, the least a request can have.
  if (b.size() < 8) return false;
  const std::uint16_t length = WordAt(b, 4);
  // The protocol id must be 0. The length counts the unit byte and the PDU, so it runs from 2 to
  // 254.
  if (WordAt(b, 2) != 0 || length < 2 || length > 254) {
    b.clear();  // not Modbus: nothing to resynchronise on
    return false;
  }
  // A length of 6 needs 12 bytes in total: the 6 header bytes before the length field ends, plus 6
  // more.
  if (b.size() < 6u + length) return false;
  frame = b.substr(0, 6u + length);
  b.erase(0, 6u + length);
  return true;
}

// --- serving -------------------------------------------------------------------

std::string ZuqMeter::Serve(const std::string& pdu, std::function<void()>& after) {
  const std::uint8_t function = At(pdu, 0);
  switch (function) {
    case 4:
      if (pdu.size() != 5) return Exception(function, kIllegalValue);
      // Adding one turns the 0-based protocol address into a register number. Address 65535 wraps
      // to 0, which ReadInput rejects.
      return ReadInput(static_cast<std::uint16_t>(WordAt(pdu, 1) + 1), WordAt(pdu, 3));
    case 20: return ReadFile(pdu);
    case 16: return WriteMulti(pdu, after);
    default: return Exception(function, kIllegalFunction);
  }
}

std::string ZuqMeter::ReadInput(std::uint16_t first, std::uint16_t count) {
  // A count of 125 gives 250 data bytes, the most that still fits the one-byte count in the reply.
  if (count < 1 || count > 125) return Exception(4, kIllegalValue);
  if (first == 0 || first + count - 1 > 65535) return Exception(4, kIllegalAddress);
  std::string data;
  for (int r = first; r < first + count; ++r) {
    const auto n = static_cast<std::uint16_t>(r);
    // A single missing register anywhere in the range fails the whole read, so a read may not span
    // a gap between blocks.
    if (!InputPresent(n)) return Exception(4, kIllegalAddress);
    data += Word(InputValue(n));
  }
  return std::string{4, static_cast<char>(data.size())} + data;
}

// One sub-request: byte count 7, reference type 6, file, record, length.
std::string ZuqMeter::ReadFile(const std::string& pdu) {
  // The PDU must be exactly one sub-request: function, byte count 7, and seven bytes.
  if (pdu.size() < 2 || At(pdu, 1) != 7 || pdu.size() != 9) return Exception(20, kIllegalValue);
  if (At(pdu, 2) != 6) return Exception(20, kIllegalAddress);
  const int file = WordAt(pdu, 3), record = WordAt(pdu, 5), length = WordAt(pdu, 7);
  // Whole records only, from 1 to 15, that is 8 to 120 registers.
  if (length < kRecordWords || length > 15 * kRecordWords || length % kRecordWords != 0)
    return Exception(20, kIllegalValue);
  const int count = length / kRecordWords;
  // File 2, record 5 gives index 10005. Only files 1..4 reach into the 33600-record ring, file 4
  // up to record 3599.
  const int index = (file - 1) * kRecordsPerFile + record;
  // A read may not run past the ring's end. It does not wrap around to slot 0.
  if (file < 1 || record >= kRecordsPerFile || index + count > kRingSize) return Exception(20, kIllegalAddress);
  std::string data;
  for (int i = index; i < index + count; ++i) {
    const ProfileRecord& r = ring_[static_cast<std::size_t>(i)];
    data += Word(static_cast<std::uint16_t>(r.stamp >> 16)) + Word(static_cast<std::uint16_t>(r.stamp & 0xFFFF));
    for (std::uint16_t c : r.channels) data += Word(c);
    data += Word(0);
  }
  // Fifteen records give 240 data bytes. The reply then carries 242 as the total length and 241 as
  // the sub-response length, which counts the reference-type byte; both fit in one byte.
  return std::string{20, static_cast<char>(data.size() + 2), static_cast<char>(data.size() + 1), 6} + data;
}

// The three command blocks; each must be written whole with its guard word.
std::string ZuqMeter::WriteMulti(const std::string& pdu, std::function<void()>& after) {
  if (pdu.size() < 6) return Exception(16, kIllegalValue);
  // This is the first holding register as a 1-based number. Only 1, 4 and 6 are accepted below.
  const std::uint16_t first = static_cast<std::uint16_t>(WordAt(pdu, 1) + 1);
  const std::uint16_t count = WordAt(pdu, 3);
  // The byte count and the PDU size must both agree with the register count.
  if (count < 1 || count > 123 || At(pdu, 5) != 2 * count || pdu.size() != 6u + 2 * count)
    return Exception(16, kIllegalValue);
  std::vector<std::uint16_t> v;
  for (std::size_t i = 0; i < count; ++i) v.push_back(WordAt(pdu, 6 + 2 * i));

  static constexpr std::uint32_t kBauds[] = {300, 600, 1200, 2400, 4800, 9600, 19200};
  static constexpr platform::Parity kParities[] = {platform::Parity::Even, platform::Parity::Odd,
                                                   platform::Parity::Mark, platform::Parity::Space};
  std::function<void()> apply;
  // A block is accepted only when its start and its length match exactly; a partial or offset
  // write is an address error.
  if (first == 1 && count == 3) {
    if (v[0] != 0x3D71) return Exception(16, kIllegalValue);
    const std::uint32_t seconds = static_cast<std::uint32_t>(v[1]) << 16 | v[2];
    apply = [this, seconds] {
      if (seconds != 0) SetClock(seconds);  // 0: synchronise, the clock stays
    };
  } else if (first == 4 && count == 2) {
    if (v[0] != 0x5E24 || v[1] < 1 || v[1] > 247) return Exception(16, kIllegalValue);
    apply = [this, unit = v[1]] { unit_ = static_cast<std::uint8_t>(unit); };
  } else if (first == 6 && count == 3) {
    // The indexes select from kBauds (0..6) and kParities (0..3), and are checked against those
    // bounds before lookup.
    if (v[0] != 0x6A93 || v[1] > 6 || v[2] > 3) return Exception(16, kIllegalValue);
    apply = [this, baud = kBauds[v[1]], parity = kParities[v[2]]] { SetLine(baud, parity); };
  } else {
    return Exception(16, kIllegalAddress);
  }
  // Values are stored and applied only inside `after`, so a rejected write leaves holding
  // registers and settings unchanged.
  after = [this, first, v, apply] {
    for (std::size_t i = 0; i < v.size(); ++i) holding_[first + i] = v[i];
    apply();
    ++commands_;
    if (OnCommand) OnCommand(first);
  };
  // The echo repeats the function, the address and the count.
  return pdu.substr(0, 5);
}

// --- answering -------------------------------------------------------------------

void ZuqMeter::Answer(Channel& ch, Reply reply) {
  if (faults.silent) return;
  // A value of 0 means silent and a negative value means no limit. The count drops when an answer
  // is accepted, even if it is only queued.
  if (faults.answersBeforeSilence == 0) return;
  if (faults.answersBeforeSilence > 0) --faults.answersBeforeSilence;
  reply.bytes = Damage(std::move(reply.bytes), !ch.tcp);
  // Sent at once only when there is no delay and nothing is already queued, so a later reply
  // cannot overtake a delayed one.
  if (answerDelayMs == 0 && ch.pending.empty()) {
    SendNow(ch, std::move(reply));
    return;
  }
  ch.pending.push_back(std::move(reply));
  if (!ch.replyTimer->Enabled()) {
    // A delay of 0 with a queue still uses a 1 ms tick.
    ch.replyTimer->SetInterval(std::max<std::uint32_t>(answerDelayMs, 1));
    ch.replyTimer->SetEnabled(true);
  }
}

void ZuqMeter::SendNow(Channel& ch, Reply reply) {
  if (!ch.port) return;
  ch.port->PutBlock(reply.bytes);
  ++answers_;
  // Commands take effect after the echo: a new unit address or line setting
  // must not change the answer to the write itself.
  if (reply.after) reply.after();
}

std::string ZuqMeter::Damage(std::string frame, bool rtu) const {
  // The byte after the RTU unit and function, or after the TCP header, unit and function.
  const std::size_t dataAt = rtu ? 2 : 8;
  // For RTU the frame must be longer than this offset plus the CRC, so the changed byte is never a
  // CRC byte.
  if (faults.corruptData && frame.size() > dataAt + (rtu ? 2 : 0)) {
    frame[dataAt] = static_cast<char>(frame[dataAt] ^ 0x5A);
    if (rtu) frame = WithModbusCrc(frame.substr(0, frame.size() - 2));
  }
  if (faults.corruptCrc && rtu && !frame.empty()) frame.back() = static_cast<char>(frame.back() ^ 0xFF);
  // Truncating by at least the frame's length leaves it empty.
  if (faults.truncateBy > 0) frame.resize(frame.size() > faults.truncateBy ? frame.size() - faults.truncateBy : 0);
  return frame;
}

}  // namespace sim
