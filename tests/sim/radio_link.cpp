/*
 * Plays the link's side of the framed radio protocol over a socket port. Socket bytes gather in
 * rx_ until a start and a stop byte enclose a frame. Take unstuffs and checks that frame, and
 * Handle answers registrations, records poll answers and forwards data frames to the far port.
 * Every outgoing frame passes through Send, EncodeRadioFrame, Emit and Queue, then waits in
 * outbox_ until WriteDue writes it when its tick is due, so chunking changes how frames are cut or
 * merged but not their order. Far-port bytes gather in meterBytes_ until FlushMeter frames them.
 */
#include "tests/sim/radio_link.h"

namespace corvant::sim {

namespace {

constexpr std::uint8_t kStart = 0xF1, kStop = 0xF2, kEscape = 0xF0;
constexpr std::uint8_t kRegistration = 0, kData = 3, kError = 5, kPoll = 8;
constexpr std::size_t kMaxBuffer = 4096;  // a link keeps no more of a frame that never ends

std::uint8_t U8(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }
// Writes w low byte first, as every two-byte field of a frame is sent.
void Word(std::string& s, std::uint16_t w) {
  s.push_back(static_cast<char>(w & 0xFF));
  s.push_back(static_cast<char>(w >> 8));
}

}  // namespace

// Bitwise reflected form: each byte is folded into the low end and shifted right eight times,
// applying 0x8408, the bit-reversed 0x1021, whenever a one bit drops out.
std::uint16_t RadioCrc(const std::string& bytes) {
  std::uint16_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : static_cast<std::uint16_t>(crc >> 1);
  }
  return crc;
}

std::string EncodeRadioFrame(const RadioFrame& f, bool spoilCrc) {
  std::string body(1, static_cast<char>(f.type));
  Word(body, f.receiver);
  Word(body, f.sender);
  Word(body, static_cast<std::uint16_t>(f.data.size()));
  body += f.data;
  // The check value covers the whole body built so far. Spoiling flips the lowest bit of both its
  // bytes.
  Word(body, static_cast<std::uint16_t>(RadioCrc(body) ^ (spoilCrc ? 0x0101 : 0)));
  std::string wire(1, static_cast<char>(kStart));
  for (unsigned char b : body) {
    // A marker byte inside the body becomes the escape byte plus its low nibble, so F1 goes out as
    // F0 01; Take restores it by adding the escape byte back.
    if (b == kEscape || b == kStart || b == kStop) {
      wire.push_back(static_cast<char>(kEscape));
      wire.push_back(static_cast<char>(b & 0x0F));
    } else {
      wire.push_back(static_cast<char>(b));
    }
  }
  wire.push_back(static_cast<char>(kStop));
  return wire;
}

RadioLink::RadioLink(platform::Platform& platform, platform::Port& socket, platform::Port* far, RadioLinkConfig config)
    : platform_(platform), socket_(socket), far_(far), config_(std::move(config)),
      pollTimer_(platform), meterTimer_(platform), writeTimer_(platform) {
  socket_.OnTriggerAvail = [this](std::size_t) { OnSocket(); };
  socket_.OnWsConnect = [this] {  // a listening port's next client registers anew
    // Leftovers from the previous client are neither parsed nor written to the new one.
    rx_.clear();
    outbox_.clear();
    registered_ = 0;
    pollTimer_.Stop();
  };
  if (far_) far_->OnTriggerAvail = [this](std::size_t) { OnFar(); };
}

RadioLink::~RadioLink() {
  // The port holds lambdas that capture this; clearing them keeps a later event from calling into
  // a destroyed link.
  socket_.OnTriggerAvail = nullptr;
  socket_.OnWsConnect = nullptr;
  if (far_) far_->OnTriggerAvail = nullptr;
}

// Cuts complete frames out of rx_ one by one. Bytes before a start byte are discarded, and a frame
// still lacking its stop byte is kept from its start byte on. Example: rx_ = 00 F1 03 F2 F1 05
// calls Take(03) and leaves F1 05.
void RadioLink::OnSocket() {
  rx_ += socket_.GetAll();
  for (;;) {
    const std::size_t start = rx_.find(static_cast<char>(kStart));
    if (start == std::string::npos) {
      rx_.clear();
      return;
    }
    const std::size_t stop = rx_.find(static_cast<char>(kStop), start + 1);
    if (stop == std::string::npos) {
      rx_.erase(0, start);
      if (rx_.size() > kMaxBuffer) rx_.clear();
      return;
    }
    Take(rx_.substr(start + 1, stop - start - 1));
    rx_.erase(0, stop + 1);
  }
}

// `raw` is what lay between the start and the stop byte.
void RadioLink::Take(const std::string& raw) {
  // An escape byte followed by another byte becomes their sum; an escape byte as the last byte
  // stays as it is.
  std::string u;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (U8(raw, i) == kEscape && i + 1 < raw.size()) {
      u.push_back(static_cast<char>(kEscape + U8(raw, ++i)));
    } else {
      u.push_back(raw[i]);
    }
  }
  // Nine bytes is the minimum: seven header bytes and two check bytes, with no data.
  if (u.size() < 9) {
    ++badFrames_;
    return;
  }
  const std::size_t size = U8(u, 5) | (U8(u, 6) << 8);
  const std::uint16_t crc = static_cast<std::uint16_t>(U8(u, u.size() - 2) | (U8(u, u.size() - 1) << 8));
  // The size field must equal the bytes between header and check value (12 unstuffed bytes allow
  // only size 3), and the check value must match one computed over everything before it.
  if (size != u.size() - 9 || crc != RadioCrc(u.substr(0, u.size() - 2))) {
    ++badFrames_;
    return;
  }
  RadioFrame f;
  f.type = U8(u, 0);
  f.receiver = static_cast<std::uint16_t>(U8(u, 1) | (U8(u, 2) << 8));
  f.sender = static_cast<std::uint16_t>(U8(u, 3) | (U8(u, 4) << 8));
  f.data = u.substr(7, size);
  received_.push_back(f);
  Handle(f);
}

void RadioLink::Handle(const RadioFrame& f) {
  // Only four-byte data starting 01 counts, with n as its second byte. In Right mode registered_
  // rises only for the next expected n (3, 4, then 5), so out-of-order or repeated frames never
  // reach Registered(). In Wrong mode the answer names n+1 and registered_ never rises.
  if (f.type == kRegistration && f.data.size() == 4 && U8(f.data, 0) == 0x01) {
    const int n = U8(f.data, 1);
    registrations_.push_back(n);
    if (config_.ack == RegistrationAck::None) return;
    const int acked = config_.ack == RegistrationAck::Right ? n : n + 1;
    if (config_.ack == RegistrationAck::Right && n == registered_ + 3) ++registered_;
    Send({kRegistration, 0, 0, std::string{'\x41', static_cast<char>(acked)} + config_.ackExtra});
    if (Registered() && config_.pollIntervalMs > 0 && !pollTimer_.Active())
      pollTimer_.Start(config_.pollIntervalMs, [this] { Poll(); });
    return;
  }
  if (f.type == kPoll) {
    // A good answer has data 01, counter, zero high byte, and a counter one above the previous one
    // modulo 256; the first answer always counts as next. Malformed data records counter -1.
    const bool shaped = f.data.size() == 3 && U8(f.data, 0) == 0x01 && U8(f.data, 2) == 0;
    const int counter = f.data.size() == 3 ? U8(f.data, 1) | (U8(f.data, 2) << 8) : -1;
    const bool next = pollCounters_.empty() || counter == ((pollCounters_.back() + 1) & 0xFF);
    pollCounters_.push_back(counter);
    (shaped && next ? pollGood_ : pollBad_)++;
    return;
  }
  if (f.type == kData) {
    toMeter_ += f.data;
    if (far_) Put(*far_, f.data);
  }
}

void RadioLink::Poll() {
  ++pollsSent_;
  Send({kPoll, 0, config_.address, std::string(1, '\0')});
  // Each poll arms the next one only while polling is periodic and the link is registered.
  if (config_.pollIntervalMs > 0 && Registered()) pollTimer_.Start(config_.pollIntervalMs, [this] { Poll(); });
}

void RadioLink::SendError(const std::string& data) { Send({kError, 0, config_.address, data}); }

void RadioLink::Send(const RadioFrame& f, bool spoilCrc) {
  // A pending SpoilNextCrcs count overrides the caller's flag, one frame at a time.
  if (spoilCrcs_ > 0) {
    --spoilCrcs_;
    spoilCrc = true;
  }
  Emit(EncodeRadioFrame(f, spoilCrc));
}

void RadioLink::Emit(std::string wire) {
  switch (config_.chunking) {
    case Chunking::Whole:
      Queue(config_.replyDelayMs, std::move(wire));
      break;
    case Chunking::Split: {
      const std::size_t cut = wire.size() / 2;
      Queue(config_.replyDelayMs, wire.substr(0, cut));
      Queue(config_.replyDelayMs + config_.chunkGapMs, wire.substr(cut));
      break;
    }
    case Chunking::Joined:
      // Later frames append to the newest outbox entry while joining is open. The frame that opens
      // a group is also held back by the chunk gap, so others can join it before it is written.
      if (joinOpen_ && !outbox_.empty()) {
        outbox_.back().second += wire;
      } else {
        Queue(config_.replyDelayMs + config_.chunkGapMs, std::move(wire));
        // Set after Queue, because Queue clears the flag on every call.
        joinOpen_ = true;
      }
      break;
  }
}

void RadioLink::Queue(std::uint32_t delayMs, std::string bytes) {
  joinOpen_ = false;
  platform::Tick due = platform_.TickCount() + delayMs;
  // Never before a write queued earlier: the order of the frames holds.
  if (!outbox_.empty() && static_cast<std::int32_t>(due - outbox_.back().first) < 0) due = outbox_.back().first;
  outbox_.emplace_back(due, std::move(bytes));
  // The timer tracks only the head entry, so it is started only when the queue was empty; WriteDue
  // re-arms it for each new head.
  if (outbox_.size() == 1) writeTimer_.Start(delayMs, [this] { WriteDue(); });
}

void RadioLink::WriteDue() {
  const platform::Tick now = platform_.TickCount();
  // Ticks are compared by signed difference, so a wrap of the tick counter keeps the order.
  while (!outbox_.empty() && static_cast<std::int32_t>(outbox_.front().first - now) <= 0) {
    Put(socket_, outbox_.front().second);
    outbox_.pop_front();
  }
  if (outbox_.empty()) {
    joinOpen_ = false;
    return;
  }
  writeTimer_.Start(outbox_.front().first - now, [this] { WriteDue(); });
}

void RadioLink::OnFar() {
  meterBytes_ += far_->GetAll();
  if (meterBytes_.size() >= config_.maxFrameData) FlushMeter();
  else meterTimer_.Start(config_.meterGatherMs, [this] { FlushMeter(); });
}

void RadioLink::FlushMeter() {
  meterTimer_.Stop();
  // Example: 450 gathered bytes with maxFrameData 200 give frames of 200, 200 and 50.
  for (std::size_t i = 0; i < meterBytes_.size(); i += config_.maxFrameData)
    Send({config_.meterDataType, 0, config_.address, meterBytes_.substr(i, config_.maxFrameData)});
  meterBytes_.clear();
}

}  // namespace corvant::sim
