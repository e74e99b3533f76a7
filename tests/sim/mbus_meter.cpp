/*
 * Simulates an M-Bus meter on a port. Incoming bytes are gathered in rx_ by OnData, which drops a
 * partial frame after a pause or a line error, and ParseBuffer cuts out checked short and long
 * frames for HandleShort and HandleLong. Every answer goes through Reply, which may corrupt or
 * suppress it and, after the reply delay, Transmit puts it on the port and only then runs an
 * attached action, such as applying SND_UD settings or switching baud. Readouts are split into
 * telegrams by BuildTelegramSet, walked by SendTelegram under the FCB rules and framed by
 * BuildRspUd; the clock is a base time plus elapsed ticks.
 */
#include "tests/sim/mbus_meter.h"

#include <algorithm>

#include "tests/sim/mbus_records.h"
#include "tests/sim/peer_kit.h"

namespace corvant::sim {

namespace {

constexpr std::uint8_t kAck = 0xE5;
constexpr std::uint8_t kShortStart = 0x10;
constexpr std::uint8_t kLongStart = 0x68;
constexpr std::uint8_t kStop = 0x16;
constexpr std::uint8_t kSelectedAddress = 0xFD;
constexpr std::uint8_t kTestAddress = 0xFE;  // point to point: any meter answers
constexpr std::uint8_t kBroadcast = 0xFF;    // everyone listens, nobody answers

constexpr std::uint8_t kSndNke = 0x40;
constexpr std::uint8_t kFcb = 0x20;
constexpr std::uint8_t kFcv = 0x10;
constexpr std::uint8_t kRspUd = 0x08;

constexpr std::uint8_t kCiAppReset = 0x50;
constexpr std::uint8_t kCiData = 0x51;
constexpr std::uint8_t kCiSelect = 0x52;
constexpr std::uint8_t kCiRspVariable = 0x72;

// Application-reset subcodes of the two online data sets (EN 13757-3).
constexpr int kSubcodeMultiTariff = 0x40;
constexpr int kSubcodeInstantaneous = 0x50;

// The RSP_UD header after the L field has 15 bytes (C, A, CI, 4 ID, 2 manufacturer, version,
// medium, access, status, 2 signature), so 15 + 239 + 1F marker = 255, the largest L.
constexpr std::size_t kMaxRecordBytes = 239;  // L = 255 with header and the 1F marker

// Baud-rate switch CI codes.
struct BaudCode {
  std::uint8_t ci;
  std::uint32_t baud;
};
// An addressed switch takes effect after the E5; a broadcast one takes effect at once.
constexpr BaudCode kBaudCodes[] = {{0xB8, 300}, {0xB9, 600}, {0xBA, 1200}, {0xBB, 2400}, {0xBC, 4800}, {0xBD, 9600}};

// Byte sum of [from, to) modulo 256, the M-Bus checksum.
std::uint8_t Sum(const std::string& s, std::size_t from, std::size_t to) {
  unsigned sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<std::uint8_t>(s[i]);
  return static_cast<std::uint8_t>(sum);
}

std::uint8_t U8(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

std::uint32_t CharMicros(std::uint32_t baud) { return static_cast<std::uint32_t>(platform::CharTimeMicros(baud, 8, platform::Parity::Even, 1)); }

// Data field length of a DIF (-1: variable length text, -2: not supported).
int DataLength(std::uint8_t dif) {
  // The low nibble of the DIF selects the length: 0x0C gives 4 BCD bytes, 0x02 gives 2, 0x0D gives
  // -1 (variable text).
  static const int lengths[16] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, -1, 6, -2};
  return lengths[dif & 0x0F];
}

// True when the BCD pattern (nibble F = any digit) matches the identification number.
bool IdMatches(const std::string& pattern, std::uint32_t id) {
  // Compares each nibble of each byte in the order Bcd4 produces them; a pattern nibble F matches
  // any digit.
  const std::string bcd = Bcd4(id);
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t p = U8(pattern, i), b = U8(bcd, i);
    if ((p & 0x0F) != 0x0F && (p & 0x0F) != (b & 0x0F)) return false;
    if ((p & 0xF0) != 0xF0 && (p & 0xF0) != (b & 0xF0)) return false;
  }
  return true;
}

std::uint32_t FromBcd(const std::string& bytes, bool& ok) {
  std::uint32_t v = 0;
  ok = true;
  // Byte 0 holds the lowest two digits, so 78 56 34 12 gives 12345678; a nibble above 9 clears ok
  // but the loop still finishes.
  for (int i = 3; i >= 0; --i) {
    const std::uint8_t b = U8(bytes, i);
    if ((b >> 4) > 9 || (b & 0x0F) > 9) ok = false;
    v = v * 100 + (b >> 4) * 10 + (b & 0x0F);
  }
  return v;
}

}  // namespace

MBusMeter::MBusMeter(platform::Platform& platform, platform::Port& port, MBusMeterConfig config)
    : platform_(platform), port_(port), config_(std::move(config)) {
  replyTimer_ = SelfStoppingTimer(platform_, [this] { Transmit(); });
  // The baud switch is applied once and then cleared.
  baudTimer_ = SelfStoppingTimer(platform_, [this] {
    if (pendingBaud_ != 0) port_.SetBaud(pendingBaud_);
    pendingBaud_ = 0;
  });
  port_.SetDataBits(8);
  port_.SetParity(platform::Parity::Even);
  port_.SetStopBits(1);
  port_.SetBaud(config_.baud);
  port_.OnTriggerAvail = [this](std::size_t count) { OnData(count); };
  // A character with a parity or framing error spoils the frame it belongs to.
  port_.OnLineError = [this](platform::LineError) {
    rx_.clear();
    port_.FlushIn();
  };
  // Clock() counts from this instant with the time the platform reports.
  clockBase_ = platform_.Now();
  clockTick_ = platform_.TickCount();
}

MBusMeter::~MBusMeter() {
  port_.OnTriggerAvail = nullptr;
  port_.OnLineError = nullptr;
}

platform::TDateTime MBusMeter::Clock() {
  // Elapsed milliseconds divided by milliseconds per day give the fraction of a day to add.
  return clockBase_ + platform::TicksSince(platform_.TickCount(), clockTick_) / platform::kMsecPerDay;
}

void MBusMeter::SetClock(platform::TDateTime t) {
  clockBase_ = t;
  clockTick_ = platform_.TickCount();
}

void MBusMeter::SetRecords(std::vector<std::string> records) { customRecords_ = std::move(records); }
void MBusMeter::ResetRecords() { customRecords_.reset(); }
// Clamped to 1 to 239, so 0 becomes 1 and 300 becomes 239.
void MBusMeter::SetRecordBytesPerTelegram(std::size_t n) { recordBytesPerTelegram_ = std::clamp<std::size_t>(n, 1, kMaxRecordBytes); }

std::vector<std::string> MBusMeter::OwnRecords() {
  MeterIdentity id;
  id.family = config_.family;
  id.meterNumber = config_.meterNumber;
  id.clock = Clock();
  id.billingPeriods = config_.billingPeriods;
  return ReadoutRecords(id);
}

std::size_t MBusMeter::TelegramCount() { return BuildTelegramSet().size(); }

// Packs whole records into telegrams; every telegram but the last ends with
// the marker 1F (more records follow). The two online data sets spread their
// records over two (instantaneous values) or four (with energies) telegrams.
std::vector<std::string> MBusMeter::BuildTelegramSet() {
  std::vector<std::string> records;
  // Own and custom readouts have no record-count limit per telegram, only the byte limit.
  std::size_t perTelegram = records.max_size();
  const bool instantaneous = lastResetSubcode_ == kSubcodeInstantaneous;
  if (customRecords_) {
    records = *customRecords_;
  } else if (instantaneous || lastResetSubcode_ == kSubcodeMultiTariff) {
    MeterIdentity id;
    id.family = config_.family;
    id.meterNumber = config_.meterNumber;
    id.clock = Clock();
    records = OnlineRecords(id, onlineValues_, !instantaneous);
    const std::size_t telegrams = instantaneous ? 2 : 4;
    // Rounds up: 10 records over 4 telegrams give 3 per telegram, sent as 3, 3, 3 and 1.
    perTelegram = (records.size() + telegrams - 1) / telegrams;
  } else {
    records = OwnRecords();
  }
  // Starts with one empty telegram, so an empty record list still yields one telegram with the
  // data header only.
  std::vector<std::string> set(1);
  std::size_t inTelegram = 0;
  for (const std::string& r : records) {
    // A new telegram starts only when the current one holds something, so a record above the byte
    // limit still goes out, alone and cut at 239 bytes.
    if (!set.back().empty() && (set.back().size() + r.size() > recordBytesPerTelegram_ || inTelegram == perTelegram)) {
      set.emplace_back();
      inTelegram = 0;
    }
    set.back() += r.substr(0, kMaxRecordBytes);
    ++inTelegram;
  }
  for (std::size_t i = 0; i + 1 < set.size(); ++i) set[i].push_back(0x1F);
  return set;
}

std::string MBusMeter::BuildRspUd(const std::string& records, std::uint8_t accessNumber) const {
  std::string body;
  body.push_back(static_cast<char>(kRspUd));
  body.push_back(static_cast<char>(config_.primaryAddress));
  body.push_back(static_cast<char>(kCiRspVariable));
  body += Bcd4(config_.secondaryAddress);
  body += LeBytes(config_.manufacturer, 2);
  // Family in the top two bits, versionMinor - 1 in the low six: family 0 and versionMinor 6 give
  // 0x05.
  body.push_back(static_cast<char>(((config_.family & 3) << 6) | ((config_.versionMinor - 1) & 0x3F)));
  body.push_back(static_cast<char>(config_.medium));
  body.push_back(static_cast<char>(accessNumber));
  body.push_back(0);  // status
  body += std::string(2, '\0');  // signature
  body += records;
  std::string frame;
  // L counts C through the last record byte; the checksum covers the same bytes.
  const char len = static_cast<char>(body.size());
  frame += static_cast<char>(kLongStart);
  frame += len;
  frame += len;
  frame += static_cast<char>(kLongStart);
  frame += body;
  frame += static_cast<char>(Sum(body, 0, body.size()));
  frame += static_cast<char>(kStop);
  return frame;
}

void MBusMeter::OnData(std::size_t) {
  std::string chunk = port_.GetAll();
  if (chunk.empty()) return;
  const platform::Tick now = platform_.TickCount();
  // A pause inside a frame ends it: what came before is dropped.
  const std::uint32_t gapMs = 50 + 20 * CharMicros(port_.Baud()) / 1000;
  if (!rx_.empty() && platform::TimeUp(now, lastRx_, gapMs)) rx_.clear();
  lastRx_ = now;
  rx_ += chunk;
  ParseBuffer();
}

// Takes every complete, valid frame from the buffer; a byte that cannot start
// one is dropped, so the parser finds the next frame after garbage.
void MBusMeter::ParseBuffer() {
  while (!rx_.empty()) {
    const std::uint8_t first = U8(rx_, 0);
    if (first == kShortStart) {
      if (rx_.size() < 5) return;
      // Short frame 10 C A CS 16, with CS the sum of C and A; a failed check falls through to
      // dropping the 10.
      if (U8(rx_, 4) == kStop && Sum(rx_, 1, 3) == U8(rx_, 3)) {
        const std::uint8_t c = U8(rx_, 1), a = U8(rx_, 2);
        rx_.erase(0, 5);
        HandleShort(c, a);
        continue;
      }
    } else if (first == kLongStart) {
      if (rx_.size() < 4) return;
      const std::size_t len = U8(rx_, 1);
      // Long frame 68 L L 68 C A CI data CS 16 is L + 6 bytes; L must cover at least C, A and CI.
      if (U8(rx_, 2) == len && U8(rx_, 3) == kLongStart && len >= 3) {
        if (rx_.size() < len + 6) return;
        if (U8(rx_, len + 5) == kStop && Sum(rx_, 4, 4 + len) == U8(rx_, 4 + len)) {
          const std::uint8_t c = U8(rx_, 4), a = U8(rx_, 5), ci = U8(rx_, 6);
          const std::string data = rx_.substr(7, len - 3);
          rx_.erase(0, len + 6);
          HandleLong(c, a, ci, data);
          continue;
        }
      }
    }
    // Drops one byte and rescans, so a real frame start hidden after garbage is still found.
    rx_.erase(0, 1);
  }
}

bool MBusMeter::Addressed(std::uint8_t a) const {
  // FD counts only while a selection is in force.
  return a == config_.primaryAddress || a == kTestAddress || (a == kSelectedAddress && selected_);
}

void MBusMeter::ResetLink() {
  // The next REQ_UD2 builds a fresh telegram set, and the next FCB is taken as new.
  telegramIndex_ = -1;
  lastFcb_.reset();
}

void MBusMeter::HandleShort(std::uint8_t c, std::uint8_t a) {
  if (c == kSndNke) {
    // A broadcast SND_NKE resets the link silently and is not counted.
    if (a == kBroadcast) {
      ResetLink();
      return;
    }
    if (!Addressed(a)) return;
    ++requestsTaken_;
    ResetLink();
    // SND_NKE to the selection address acknowledges and ends the selection.
    if (a == kSelectedAddress) selected_ = false;
    Reply(std::string(1, static_cast<char>(kAck)));
    return;
  }
  if (a == kBroadcast || !Addressed(a)) return;
  // The mask removes FCB (0x20) and FCV (0x10), so 5B and 7B are both REQ_UD2.
  switch (c & 0x4F) {
    case 0x4B:  // REQ_UD2
      ++requestsTaken_;
      SendTelegram(c);
      break;
    case 0x4A:  // REQ_UD1: no alarm data to report
      ++requestsTaken_;
      Reply(std::string(1, static_cast<char>(kAck)));
      break;
    default:
      break;
  }
}

// FCB: the same bit as the last request repeats the last telegram (its answer
// was lost); the other bit moves to the next one. After the last telegram the
// readout starts again with fresh values.
void MBusMeter::SendTelegram(std::uint8_t c) {
  const bool fcv = (c & kFcv) != 0;
  const bool fcb = (c & kFcb) != 0;
  if (startOver_) telegramIndex_ = -1;
  // A repeat needs FCV set, a remembered FCB equal to this one and a telegram sent since the last
  // reset.
  if (fcv && lastFcb_ && *lastFcb_ == fcb && telegramIndex_ >= 0) {
    Reply(lastTelegram_);
    return;
  }
  // After the last telegram, or with none sent, the readout is built anew with current values.
  if (telegramIndex_ < 0 || telegramIndex_ + 1 >= static_cast<int>(telegrams_.size())) {
    telegrams_ = BuildTelegramSet();
    telegramIndex_ = 0;
  } else {
    ++telegramIndex_;
  }
  if (fcv) lastFcb_ = fcb; else lastFcb_.reset();
  // The access number is 8 bits, so after 255 it wraps to 0.
  lastTelegram_ = BuildRspUd(telegrams_[static_cast<std::size_t>(telegramIndex_)], accessNumber_++);
  Reply(lastTelegram_);
}

void MBusMeter::HandleLong(std::uint8_t c, std::uint8_t a, std::uint8_t ci, const std::string& data) {
  // The mask maps 53 and 73 alike to 43.
  if ((c & 0x4F) != 0x43) return;  // only SND_UD is taken
  // A selection is taken before the address check, since FD is not yet addressed when it arrives.
  if (a == kSelectedAddress && ci == kCiSelect) {
    HandleSelect(data);
    return;
  }
  const bool broadcast = a == kBroadcast;
  if (!broadcast && !Addressed(a)) return;
  ++requestsTaken_;
  const std::string ack(1, static_cast<char>(kAck));

  if (ci == kCiAppReset) {
    lastResetSubcode_ = data.empty() ? -1 : U8(data, 0);
    ResetLink();
    if (!broadcast) Reply(ack);
    return;
  }
  if (ci == kCiData) {
    // The first pass only checks; settings change only in the pass after the E5 has left, or at
    // once for a broadcast, which gets no reply.
    if (!ApplyDataRecords(data, false)) return;  // a record it does not know: no acknowledgement
    if (broadcast) {
      ApplyDataRecords(data, true);
      return;
    }
    Reply(ack, [this, data] { ApplyDataRecords(data, true); });
    return;
  }
  for (const BaudCode& code : kBaudCodes) {
    // A baud code is taken only without data bytes.
    if (ci != code.ci || !data.empty()) continue;
    if (broadcast) {
      config_.baud = code.baud;
      port_.SetBaud(code.baud);
      return;
    }
    const std::uint32_t baud = code.baud;
    // One reply byte, the E5, must leave at the old speed before the switch.
    Reply(ack, [this, baud] { StartBaudSwitch(baud, 1); });
    return;
  }
}

void MBusMeter::HandleSelect(const std::string& data) {
  // Expects 4 BCD ID bytes, 2 manufacturer bytes, version and medium; FFFF and FF are wildcards.
  if (data.size() != 8) return;
  const std::uint16_t man = static_cast<std::uint16_t>(U8(data, 4) | U8(data, 5) << 8);
  const std::uint8_t version = static_cast<std::uint8_t>(((config_.family & 3) << 6) | ((config_.versionMinor - 1) & 0x3F));
  const bool match = IdMatches(data.substr(0, 4), config_.secondaryAddress) &&
                     (man == 0xFFFF || man == config_.manufacturer) &&
                     (U8(data, 6) == 0xFF || U8(data, 6) == version) &&
                     (U8(data, 7) == 0xFF || U8(data, 7) == config_.medium);
  // Selecting another meter ends this one's selection.
  selected_ = match;
  if (!match) return;
  ++requestsTaken_;
  ResetLink();
  Reply(std::string(1, static_cast<char>(kAck)));
}

// Walks the records of a SND_UD; with apply, takes the settings it knows:
// 01 7A primary address, 0C 79 secondary address, 02 6C date with 03 6D time.
bool MBusMeter::ApplyDataRecords(const std::string& data, bool apply) {
  std::size_t p = 0;
  std::optional<platform::DateTimeParts> date;
  std::optional<platform::DateTimeParts> time;
  // Each record is DIF, any DIFE bytes, VIF, any VIFE bytes, then data of the length the DIF
  // gives.
  while (p < data.size()) {
    const std::uint8_t dif = U8(data, p++);
    if (dif == 0x2F) continue;  // filler
    std::size_t q = p;
    if (dif & 0x80) {
      while (q < data.size() && (U8(data, q) & 0x80)) ++q;
      ++q;
    }
    // A record cut off before its VIF fails the whole telegram.
    if (q >= data.size()) return false;
    const std::uint8_t vif = U8(data, q++);
    if (vif & 0x80) {
      while (q < data.size() && (U8(data, q) & 0x80)) ++q;
      ++q;
    }
    const int len = DataLength(dif);
    if (len < 0 || q + static_cast<std::size_t>(len) > data.size()) return false;
    const std::string value = data.substr(q, static_cast<std::size_t>(len));
    p = q + static_cast<std::size_t>(len);
    if (dif == 0x01 && vif == 0x7A) {
      const std::uint8_t address = U8(value, 0);
      // Addresses above 250 are refused.
      if (address > 250) return false;
      if (apply) config_.primaryAddress = address;
    } else if (dif == 0x0C && vif == 0x79) {
      bool ok = false;
      const std::uint32_t id = FromBcd(value, ok);
      if (!ok) return false;
      if (apply) config_.secondaryAddress = id;
    } else if (dif == 0x02 && vif == 0x6C) {
      // Type G date: 6 March 2013 is the bytes A6 13, g = 0x13A6, giving day 6 from bits 0-4,
      // month 3 from bits 8-11, year bits 101 from bits 5-7 and 0001 from bits 12-15, so 13.
      const std::uint16_t g = static_cast<std::uint16_t>(U8(value, 0) | U8(value, 1) << 8);
      platform::DateTimeParts d;
      d.day = g & 0x1F;
      d.month = (g >> 8) & 0x0F;
      d.year = 2000 + (((g >> 5) & 7) | ((g >> 12) & 0x0F) << 3);
      if (!platform::IsValidDate(d.year, d.month, d.day)) return false;
      date = d;
    } else if (dif == 0x03 && vif == 0x6D) {
      platform::DateTimeParts t;
      // Seconds, minutes and hours are plain binary bytes.
      t.second = U8(value, 0);
      t.minute = U8(value, 1);
      t.hour = U8(value, 2);
      if (!platform::IsValidTime(t.hour, t.minute, t.second, 0)) return false;
      time = t;
    } else {
      // Any other record makes the whole SND_UD refused.
      return false;
    }
  }
  // A date alone keeps the clock's time of day; a time alone keeps its date.
  if (apply && date) {
    platform::DateTimeParts when = *date;
    const platform::DateTimeParts old = platform::DecodeDateTime(Clock());
    const platform::DateTimeParts& t = time ? *time : old;
    when.hour = t.hour, when.minute = t.minute, when.second = t.second;
    SetClock(platform::EncodeDateTime(when));
  } else if (apply && time) {
    platform::DateTimeParts when = platform::DecodeDateTime(Clock());
    when.hour = time->hour, when.minute = time->minute, when.second = time->second, when.msec = 0;
    SetClock(platform::EncodeDateTime(when));
  }
  return true;
}

void MBusMeter::Reply(std::string bytes, std::function<void()> after) {
  // A silent meter also drops the attached action, so SND_UD settings and baud switches are not
  // applied.
  if (silent_) return;
  if (corrupt_ != 0) {
    if (corrupt_ > 0) --corrupt_;
    // A one-byte reply becomes E6 in place of E5; a frame gets a wrong checksum, the byte before
    // the 16. A count of -1 is never used up.
    if (bytes.size() == 1) bytes[0] = static_cast<char>(kAck ^ 0x03);
    else bytes[bytes.size() - 2] = static_cast<char>(U8(bytes, bytes.size() - 2) ^ 0x5A);
  }
  // A Reply before the delay ends replaces the pending reply and its action.
  pendingReply_ = std::move(bytes);
  pendingAfter_ = std::move(after);
  if (config_.replyDelayMs == 0) {
    Transmit();
    return;
  }
  replyTimer_->SetInterval(config_.replyDelayMs);
  replyTimer_->SetEnabled(true);
}

void MBusMeter::Transmit() {
  if (pendingReply_.empty()) return;
  const std::string bytes = std::move(pendingReply_);
  pendingReply_.clear();
  std::function<void()> after = std::move(pendingAfter_);
  pendingAfter_ = nullptr;
  port_.PutBlock(bytes);
  ++repliesSent_;
  if (OnReply) OnReply(bytes);
  // The action runs only after the bytes are on the port.
  if (after) after();
}

// The new speed takes effect once the acknowledgement has left the line.
void MBusMeter::StartBaudSwitch(std::uint32_t baud, std::size_t replyBytes) {
  // Baud() reports the new speed at once, while the port switches only when the timer fires.
  config_.baud = baud;
  pendingBaud_ = baud;
  // Wire time rounded up to whole ms plus 2: one byte of about 4583 µs gives 5 ms, so the timer
  // runs 7 ms.
  const std::uint32_t wireMs = static_cast<std::uint32_t>((replyBytes * CharMicros(port_.Baud()) + 999) / 1000);
  baudTimer_->SetInterval(wireMs + 2);
  baudTimer_->SetEnabled(true);
}

}  // namespace corvant::sim
