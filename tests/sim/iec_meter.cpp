/*
 * Simulates an IEC 62056-21 style meter on a port for tests, with presets for several makers'
 * families. Incoming bytes flow OnData → Parse, which cuts the buffer into sign-on, option-select
 * and command frames; these drive a phase machine (SignOn, Identified, ProgrammingMode) through
 * HandleSignOn, HandleOptionSelect and HandleCommand, with access_ gating reads and writes. Every
 * reply goes through Answer, which holds a single pending reply and sends it from replyTimer_
 * after a delay, then runs an optional follow-up such as EndSession. idleTimer_ ends an idle
 * session, and baudTimer_ restores the sign-on baud only after the last reply has left the wire.
 */
#include "tests/sim/iec_meter.h"

#include <algorithm>
#include <cstdio>

#include "tests/sim/peer_kit.h"

namespace corvant::sim {

namespace {

// A sign-on with no CR LF yet is waited for until the buffer exceeds this size; then its '/' is
// dropped so parsing can resynchronise.
constexpr std::size_t kLongestSignOn = 64;   // "/?" + a 32-character address + "!" CR LF, with room
constexpr std::size_t kLongestFrame = 1024;  // a request longer than this is line noise

// Mode C baud characters "0".."9".
constexpr std::uint32_t kDigitBaud[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Wire time of one character at the port's current baud, data bits, parity and stop bits; Transmit
// uses it to know when a reply has finished sending.
std::uint32_t CharMicros(const platform::Port& p) {
  return static_cast<std::uint32_t>(platform::CharTimeMicros(p.Baud(), p.DataBits(), p.GetParity(), p.StopBits()));
}

// Strips spaces only, at both ends; an all-space or empty string gives "".
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool IsMakerFamily(IecFamily f) { return f == IecFamily::Maker || f == IecFamily::MakerObis; }
bool IsEmhFamily(IecFamily f) { return f == IecFamily::Lzqj || f == IecFamily::Lzm || f == IecFamily::Vdew; }

// "000.0000000" and the like: the maker's address that every meter on the bus takes.
bool IsWildcardAddress(const std::string& a) {
  // "000.0000000" matches; "." alone does not (no '0'), and neither does the empty string.
  return !a.empty() && a.find_first_not_of("0.") == std::string::npos && a.find('0') != std::string::npos;
}

// Only the last two digits are kept, so a year of 2024 prints as "24".
std::string Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v % 100);
  return b;
}

// The text between the first "(" and the last ")" of a command's data.
std::optional<std::string> Bracketed(const std::string& data) {
  const auto open = data.find('(');
  const auto close = data.rfind(')');
  // No bracket, or a ")" before the "(", gives nullopt; "x(a)(b)" gives "a)(b" since the first "("
  // and last ")" are used.
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  return data.substr(open + 1, close - open - 1);
}

struct LzmTestCommand {
  const char* command;
  int generation;
};
// Each firmware generation of the LZM knows one of these as its own.
constexpr LzmTestCommand kLzmTests[] = {{"R1_REG13()", 6}, {"E2_SETENA(1)", 5}, {"R1_sommer()", 4},
                                        {"R1_sync()", 3},  {"R1_mrtime()", 2},  {"R1_tim()", 1}};

}  // namespace

// XOR of every byte from `from` to the end, e.g. 'A' (0x41) ^ 'B' (0x42) = 0x03.
std::uint8_t IecBcc(const std::string& s, std::size_t from) {
  std::uint8_t x = 0;
  for (std::size_t i = from; i < s.size(); ++i) x ^= static_cast<std::uint8_t>(s[i]);
  return x;
}

std::string IecConvertSeed(const std::string& seed, std::uint32_t offset, std::uint32_t modulus) {
  // The seed is read as at most 8 hex digits into 32 bits; an empty seed, a longer one, a zero
  // modulus or a non-hex character gives "".
  if (modulus == 0 || seed.empty() || seed.size() > 8) return "";
  std::uint32_t v = 0;
  for (char c : seed) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return "";
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  // Signed 32-bit arithmetic, as the meter's firmware does it.
  const auto sum = static_cast<std::int32_t>(v + offset);
  // Example: seed "1A" is 26; with offset 6 and modulus 10 the sum is 32 and the remainder 2,
  // printed "0002". A sum at or above 0x80000000 reads as negative, and a negative remainder
  // prints as eight hex digits.
  const std::int32_t rest = sum % static_cast<std::int32_t>(modulus);
  char b[16];
  std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(rest));
  return b;
}

// Starts from the config's defaults and overrides only the fields each family differs in; Maker
// keeps the defaults unchanged.
IecMeterConfig IecPreset(IecFamily family) {
  IecMeterConfig c;
  c.family = family;
  switch (family) {
    case IecFamily::Maker:
      break;
    case IecFamily::MakerObis:
      c.type = "UQHN-12345678-VP04.05";
      break;
    case IecFamily::Lzqj:
      c.maker = "EMH";
      c.type = "LZQJ-12345678-V3.10";
      c.seed = "";
      break;
    case IecFamily::Lzm:
      c.maker = "EMH";
      c.baudChar = '4';
      c.type = "LZM-12345678";
      c.seed = "";
      break;
    case IecFamily::Vdew:
      c.maker = "EMH";
      c.type = "\\@LZQJC-12345678";
      c.seed = "";
      break;
    case IecFamily::Landis:
      c.maker = "LGZ";
      c.baudChar = '4';
      c.type = "ZMD4104407.B35";
      c.seed = "";
      break;
    case IecFamily::Abb:
      c.maker = "ABB";
      c.type = "A1700";
      c.seed = "";
      c.password = "73159248";
      break;
  }
  return c;
}

IecMeter::IecMeter(platform::Platform& platform, platform::Port& port, IecMeterConfig config)
    : platform_(platform), port_(port), config_(std::move(config)) {
  // The baud timer applies a deferred rate change set by EndSession, then clears it so it is
  // applied once.
  replyTimer_ = SelfStoppingTimer(platform_, [this] { Transmit(); });
  baudTimer_ = SelfStoppingTimer(platform_, [this] {
    if (pendingBaud_ != 0) port_.SetBaud(pendingBaud_);
    pendingBaud_ = 0;
  });
  idleTimer_ = SelfStoppingTimer(platform_, [this] { EndSession(); });
  // Sign-on always begins at 7E1 with one stop bit and the configured sign-on rate.
  port_.SetDataBits(7);
  port_.SetParity(platform::Parity::Even);
  port_.SetStopBits(1);
  port_.SetBaud(config_.signOnBaud);
  port_.OnTriggerAvail = [this](std::size_t) { OnData(); };
  // A character with a parity or framing error spoils the message it belongs to.
  port_.OnLineError = [this](platform::LineError) {
    ++lineErrors_;
    if (echo_) port_.PutBlock(port_.GetAll());
    port_.FlushIn();
    rx_.clear();
  };
  // The clock is a base date plus the ticks elapsed since it was set.
  clockBase_ = platform_.Now();
  clockTick_ = platform_.TickCount();
}

IecMeter::~IecMeter() {
  port_.OnTriggerAvail = nullptr;
  port_.OnLineError = nullptr;
}

// ---- settings and state -------------------------------------------------------

void IecMeter::SetAnswer(const std::string& command, std::string answer) { answers_[command] = std::move(answer); }
void IecMeter::ClearAnswers() { answers_.clear(); }
void IecMeter::SetTableReadout(char y, std::string lines) { tables_[y] = std::move(lines); }

std::string IecMeter::Written(const std::string& address) const {
  const auto it = written_.find(address);
  return it == written_.end() ? "" : it->second;
}

void IecMeter::SetReplyDelay(std::uint32_t ms) {
  config_.replyDelayMs = ms;
  config_.signOnDelayMs = ms;
}

void IecMeter::SetDebris(std::string bytes, int count) {
  debris_ = std::move(bytes);
  debrisCount_ = count;
}

void IecMeter::SendRaw(const std::string& bytes) { port_.PutBlock(bytes); }

platform::TDateTime IecMeter::Clock() {
  // Elapsed milliseconds divided by milliseconds per day give the fraction of a day added to the
  // base.
  return clockBase_ + platform::TicksSince(platform_.TickCount(), clockTick_) / platform::kMsecPerDay;
}

void IecMeter::SetClock(platform::TDateTime t) {
  clockBase_ = t;
  clockTick_ = platform_.TickCount();
}

std::string IecMeter::Identification() const {
  // Example: maker "EMH", baud character '4', type "LZM-12345678" give "/EMH4LZM-12345678\r\n".
  return "/" + config_.maker + std::string(1, config_.baudChar) + config_.type + "\r\n";
}

std::string IecMeter::WritePassword() const {
  return IecConvertSeed(config_.seed, config_.seedOffset, config_.seedModulus);
}

void IecMeter::ClearLogs() {
  requests_.clear();
  replies_.clear();
  badRequests_ = 0;
  lineErrors_ = 0;
}

// ---- receiving -------------------------------------------------------------------

void IecMeter::OnData() {
  const std::string chunk = port_.GetAll();
  if (chunk.empty()) return;
  // Echo comes before the silent check, so a silent meter still echoes what it hears.
  if (echo_) port_.PutBlock(chunk);
  if (silent_) return;
  const platform::Tick now = platform_.TickCount();
  // A partial message older than the inter-character timeout is discarded before the new chunk is
  // added.
  if (!rx_.empty() && platform::TimeUp(now, lastRx_, config_.interCharTimeoutMs)) rx_.clear();
  lastRx_ = now;
  rx_ += chunk;
  Parse();
}

// Takes every complete message from the buffer; a byte that cannot start one
// is dropped, so the meter finds the next message after noise.
void IecMeter::Parse() {
  while (!rx_.empty()) {
    bool progress = false;
    const char first = rx_[0];
    // Each Take method returns false only when its message is still incomplete, which ends the
    // loop until more bytes arrive.
    if (first == '/') progress = TakeSignOn();
    else if (first == kAck) progress = TakeOptionSelect();
    else if (first == kSoh || first == kStx) progress = TakeFrame();
    else {
      rx_.erase(0, 1);
      continue;
    }
    if (!progress) return;  // waiting for the rest
  }
}

void IecMeter::Record(const std::string& message) {
  requests_.push_back(message);
  if (OnRequest) OnRequest(message);
}

// "/?" [address] "!" CR LF, "/C!" CR LF, "/A" address [!] CR LF.
bool IecMeter::TakeSignOn() {
  const auto end = rx_.find("\r\n");
  // A SOH or '/' after the first byte and before the CR LF means a new message started; everything
  // before it is dropped.
  const auto restart = rx_.find_first_of(std::string{kSoh, '/'}, 1);
  if (restart != std::string::npos && (end == std::string::npos || restart < end)) {
    rx_.erase(0, restart);  // a message began before this one was complete
    return true;
  }
  if (end == std::string::npos) {
    if (rx_.size() <= kLongestSignOn) return false;
    rx_.erase(0, 1);
    return true;
  }
  const std::string message = rx_.substr(0, end + 2);
  rx_.erase(0, end + 2);
  const std::string body = message.substr(0, end);  // without CR LF
  // A body that is only "/" is dropped without being recorded.
  if (body.size() < 2) return true;
  const char kind = body[1];
  Record(message);
  // "/?12345678!" gives address "12345678" and "/?!" gives "". For "/A" the address is the maker
  // form; a trailing '!' marks the EMH variant and is cut off the address.
  if (kind == '?' && body.size() >= 3 && body.back() == '!') {
    HandleSignOn(body.substr(2, body.size() - 3), false, false);
  } else if (kind == 'C' && body == "/C!") {
    HandleSignOn("", false, false);
  } else if (kind == 'A' && body.size() > 2) {
    const bool emhForm = body.back() == '!';
    HandleSignOn(body.substr(2, body.size() - 2 - (emhForm ? 1 : 0)), true, emhForm);
  }
  Touch();
  return true;
}

// ACK V Z Y CR LF, V "0" (normal protocol procedure).
bool IecMeter::TakeOptionSelect() {
  // The protocol character V must be '0'; otherwise the ACK alone is dropped and parsing moves on.
  if (rx_.size() >= 2 && rx_[1] != '0') {
    rx_.erase(0, 1);
    return true;
  }
  // The message is exactly ACK V Z Y CR LF, so Z is byte 2 and Y byte 3.
  if (rx_.size() < 6) return false;
  if (rx_[4] != '\r' || rx_[5] != '\n') {
    rx_.erase(0, 1);
    return true;
  }
  const std::string message = rx_.substr(0, 6);
  rx_.erase(0, 6);
  Record(message);
  // Outside the Identified phase the option select is recorded but has no effect.
  if (phase_ == Phase::Identified) HandleOptionSelect(message[2], message[3]);
  Touch();
  return true;
}

// SOH letters [STX data] ETX BCC, or the raw form SOH xxx STX data EOT.
bool IecMeter::TakeFrame() {
  // A start character inside means the earlier message was cut off.
  const auto again = rx_.find(kSoh, 1);
  // A frame ends at the first ETX or EOT, whichever comes first.
  const auto end = rx_.find_first_of(std::string{kEtx, kEot});
  if (again != std::string::npos && (end == std::string::npos || again < end)) {
    rx_.erase(0, again);
    return true;
  }
  if (end == std::string::npos) {
    if (rx_.size() <= kLongestFrame) return false;
    rx_.erase(0, 1);
    return true;
  }
  const bool fromStx = rx_[0] == kStx;
  const std::size_t letters = 1;
  if (rx_[end] == kEot) {  // raw form: no block check, nothing a meter acts on
    Record(rx_.substr(0, end + 1));
    rx_.erase(0, end + 1);
    return true;
  }
  // Example: SOH "R1" STX "1.8.0()" ETX BCC gives head "R1" and data "1.8.0()"; a frame with no
  // STX before the end has empty data.
  const auto stx = rx_.find(kStx, letters);
  const std::string head = rx_.substr(letters, (stx != std::string::npos && stx < end ? stx : end) - letters);
  const std::string data = stx != std::string::npos && stx < end ? rx_.substr(stx + 1, end - stx - 1) : "";
  // The maker's meters take their own reads (R1, R3) without a block check.
  const bool noBcc = config_.family == IecFamily::Maker && !fromStx && (head == "R1" || head == "R3");
  // Without the BCC exemption the byte after ETX must also have arrived, so the message is end + 2
  // bytes long.
  if (!noBcc && rx_.size() < end + 2) return false;  // the block check is still on its way
  const std::size_t length = noBcc ? end + 1 : end + 2;
  const std::string message = rx_.substr(0, length);
  rx_.erase(0, length);
  Record(message);
  // The check covers the bytes after the start character up to and including ETX, which is what
  // substr(1, end) takes.
  if (!noBcc && IecBcc(message.substr(1, end)) != static_cast<std::uint8_t>(message[end + 1])) {
    ++badRequests_;
    // A bad block check is answered with NAK only in programming mode; otherwise it is just
    // counted.
    if (phase_ == Phase::ProgrammingMode) AnswerByte(kNak);
    return true;
  }
  if (fromStx) return true;  // the simple request of other systems: not spoken here
  // B0 ends the session in any phase, once its block check has passed.
  if (head == "B0") {
    EndSession();
    return true;
  }
  if (phase_ == Phase::ProgrammingMode) HandleCommand(head, data);
  Touch();
  return true;
}

// ---- dialogue ----------------------------------------------------------------------

void IecMeter::HandleSignOn(const std::string& address, bool maker, bool emhForm) {
  // A new sign-on during programming mode ends the current session first.
  if (phase_ == Phase::ProgrammingMode) EndSession();
  if (maker) {
    // A maker-form sign-on to another address marks this meter as not chosen and it stays quiet.
    if (address != config_.address && !IsWildcardAddress(address)) {
      selected_ = false;
      otherSelected_ = true;  // another meter was chosen: stay quiet until a break
      return;
    }
    selected_ = true;
    otherSelected_ = false;
    Answer("/g" + config_.address + (emhForm ? "!" : "") + "\r\n", config_.signOnDelayMs);
    return;
  }
  // A request for another meter (or while another one is chosen) leaves this
  // one at the start, whatever it was doing.
  if ((!address.empty() && address != config_.address) || (address.empty() && otherSelected_)) {
    phase_ = Phase::SignOn;
    return;
  }
  phase_ = Phase::Identified;
  ++signOns_;
  Answer(Identification(), config_.signOnDelayMs);
}

void IecMeter::HandleOptionSelect(char z, char y) {
  std::uint32_t baud = 0;
  // A digit always takes the table (e.g. '5' is 9600 Bd), so letterBaud applies only when baudChar
  // is not a digit; any other Z ends the session.
  if (z >= '0' && z <= '9') baud = kDigitBaud[z - '0'];
  else if (z == config_.baudChar) baud = config_.letterBaud;
  if (baud == 0) {
    EndSession();
    return;
  }
  // The message has arrived whole: the meter moves to the new rate now.
  CancelBaudSwitch();
  // The rate changes before the answer is queued, so the reply goes out at the new rate.
  port_.SetBaud(baud);
  ++sessions_;
  // Y '0' gives the standard readout and a Y with a configured table gives that table; either is
  // sent in one STX frame ending "!\r\n", after which the session ends.
  if (y == '0' || tables_.count(y)) {
    const std::string lines = y == '0' ? ReadoutLines() : tables_[y];
    phase_ = Phase::SignOn;
    Answer(Frame(kStx, lines + "!\r\n"), config_.signOnDelayMs, [this] { EndSession(); });
    return;
  }
  if (y != '1' && y != '2') {
    EndSession();
    return;
  }
  phase_ = Phase::ProgrammingMode;
  // Maker and Abb meters start with no access until a password is given; the other families may
  // read at once.
  access_ = IsMakerFamily(config_.family) || config_.family == IecFamily::Abb ? Access::None : Access::Read;
  writesOpen_ = false;
  const std::string seed = "(" + config_.seed + ")";
  // The P0 answer carries the seed in brackets, e.g. "P0()" for an empty seed, framed according to
  // the configured BCC style.
  if (config_.bcc == IecBccStyle::NoEtx) Answer(std::string(1, kSoh) + "P0" + seed, config_.signOnDelayMs);
  else Answer(Frame(kSoh, "P0" + std::string(1, kStx) + seed), config_.signOnDelayMs);
}

void IecMeter::HandleCommand(const std::string& letters, const std::string& data) {
  // A positive count NAKs that many commands and counts down; a negative count NAKs every command.
  if (nakReplies_ != 0) {
    if (nakReplies_ > 0) --nakReplies_;
    AnswerByte(kNak);
    return;
  }
  // The command key is letters plus data, e.g. "R1" + "1.8.0()" gives "R1" "1.8.0()" joined.
  const std::string command = letters + data;
  if (letters == "P1" || letters == "P2") return HandlePassword(letters, data);
  if (letters.size() == 2 && letters[0] == 'R') return HandleRead(command, data);
  if (letters.size() == 2 && (letters[0] == 'W' || letters[0] == 'E')) return HandleWrite(command, letters, data);
  AnswerByte(kNak);
}

void IecMeter::HandlePassword(const std::string& letters, const std::string& data) {
  const auto given = Bracketed(data);
  Access granted = Access::None;
  if (given) {
    const std::string pw = Trim(*given);
    const bool maker = IsMakerFamily(config_.family);
    if (letters == "P1") {
      // P1 compares trimmed passwords; an empty P1 gives read access for maker families or when no
      // password is configured.
      if (!pw.empty() && pw == Trim(config_.password)) granted = Access::Write;
      else if (pw.empty() && (maker || Trim(config_.password).empty())) granted = Access::Read;
    } else if (maker) {
      // P2 applies only to maker families and compares the untrimmed bracket text with the
      // converted seed (write) or the read password (read).
      if (!WritePassword().empty() && *given == WritePassword()) granted = Access::Write;
      else if (!config_.readPassword.empty() && *given == config_.readPassword) granted = Access::Read;
    }
  }
  if (granted == Access::None) {
    // A wrong password is NAKed or ignored, as rejectPassword sets.
    if (config_.rejectPassword == IecReject::Nak) AnswerByte(kNak);
    return;
  }
  // Keeps the greater of the two as the enum orders them, so a later password never lowers
  // access_.
  access_ = std::max(access_, granted);
  AnswerByte(kAck);
}

std::optional<std::string> IecMeter::AnswerOf(const std::string& command) {
  // The OnCommand hook is asked before the answers_ table, so it can override a stored answer.
  if (OnCommand)
    if (auto a = OnCommand(command)) return a;
  const auto it = answers_.find(command);
  if (it != answers_.end()) return it->second;
  return std::nullopt;
}

void IecMeter::Reply(const std::string& answer) {
  // A lone ACK or NAK is sent bare; anything else goes in an STX frame.
  if (answer.size() == 1 && (answer[0] == kAck || answer[0] == kNak)) AnswerByte(answer[0]);
  else AnswerFramed(answer);
}

void IecMeter::HandleRead(const std::string& command, const std::string& data) {
  if (access_ == Access::None) return AnswerByte(kNak);
  if (auto a = AnswerOf(command)) return Reply(*a);
  // On an LZM a known test command of another generation is NAKed; one of its own generation falls
  // through to the built-in registers.
  if (auto accepted = LzmTest(command)) {
    if (!*accepted) return AnswerByte(kNak);
  }
  const auto open = data.find('(');
  // The register address is the data before "("; data without brackets makes BuiltIn give nullopt,
  // hence NAK.
  if (auto a = BuiltIn(data.substr(0, open), open == std::string::npos)) return AnswerFramed(*a);
  AnswerByte(kNak);
}

void IecMeter::HandleWrite(const std::string& command, const std::string& letters, const std::string& data) {
  if (auto a = AnswerOf(command)) return Reply(*a);
  const bool setena = command == "E2_SETENA(1)" || command == "E2_SETENA(0)";
  if (setena) {
    // SETENA is known only to EMH families, and on an LZM only from generation 5; it opens or
    // closes writes without needing write access.
    const bool knows = IsEmhFamily(config_.family) &&
                       (config_.family != IecFamily::Lzm || config_.lzmGeneration >= 5);
    if (!knows) return AnswerByte(kNak);
    writesOpen_ = command == "E2_SETENA(1)";
    return AnswerByte(kAck);
  }
  // Writes need write access or SETENA(1); a W command stores the bracketed value under its
  // address, while an E command is acknowledged without being stored.
  const bool allowed = access_ == Access::Write || writesOpen_;
  const auto value = Bracketed(data);
  if (!allowed || !value) return AnswerByte(kNak);
  if (letters[0] == 'W') written_[data.substr(0, data.find('('))] = *value;
  AnswerByte(kAck);
}

// Whether an LZM of the configured generation accepts a test command
// (nullopt: not a test command, or not an LZM).
std::optional<bool> IecMeter::LzmTest(const std::string& command) {
  // Example: generation 4 accepts "R1_sommer()" but NAKs "R1_tim()".
  if (config_.family != IecFamily::Lzm) return std::nullopt;
  for (const LzmTestCommand& t : kLzmTests)
    if (command == t.command) return t.generation == config_.lzmGeneration;
  return std::nullopt;
}

// The registers every meter here knows: its number, its clock, the LZM test
// registers, and whatever a write put there.
std::optional<std::string> IecMeter::BuiltIn(const std::string& address, bool noBrackets) {
  if (noBrackets) return std::nullopt;
  const platform::DateTimeParts t = platform::DecodeDateTime(Clock());
  const bool landis = config_.family == IecFamily::Landis;
  // Landis drops the separators: "240315" instead of "24-03-15", and likewise for the time.
  const std::string date = Two(t.year) + (landis ? "" : "-") + Two(t.month) + (landis ? "" : "-") + Two(t.day);
  const std::string time = Two(t.hour) + (landis ? "" : ":") + Two(t.minute) + (landis ? "" : ":") + Two(t.second);
  const auto it = written_.find(address);
  // A written value shadows any built-in register of the same address.
  if (it != written_.end()) return address + "(" + it->second + ")";
  if (address == "C.1.0" || address == "0.0.0" || address == "D110") return address + "(" + config_.meterNumber + ")";
  if (address == "0.9.1") return address + "(" + time + ")";
  if (address == "0.9.2") return address + "(" + date + ")";
  if (address == "C001") return address + "(" + Two(t.year) + Two(t.month) + Two(t.day) + Two(t.hour) +
                                Two(t.minute) + Two(t.second) + ")";
  if (address == "L" && config_.family == IecFamily::MakerObis)
    return "C.1.0(" + config_.meterNumber + ")\r\n0.0.0(" + config_.meterNumber + ")\r\n";
  if (config_.family == IecFamily::Lzm) {
    if (address == "_REG13") return "_REG13(00000000)";
    if (address == "_sommer") return "_sommer(1)";
    if (address == "_sync") return "_sync(" + Two(t.year) + "-" + Two(t.month) + "-" + Two(t.day) + " " + Two(t.hour) +
                                   ":" + Two(t.minute) + ")";  // 14 characters
    if (address == "_mrtime") return "_mrtime(" + Two(t.hour) + ":" + Two(t.minute) + ")";
    if (address == "_tim") return "_tim(" + Two(t.hour) + ":" + Two(t.minute) + ":" + Two(t.second) + ")";
  }
  return std::nullopt;
}

std::string IecMeter::ReadoutLines() {
  // A configured readout replaces the built-in one, which is the four built-in registers plus a
  // fixed energy line.
  if (!config_.readout.empty()) return config_.readout;
  std::string lines;
  for (const char* a : {"C.1.0", "0.0.0", "0.9.1", "0.9.2"}) lines += *BuiltIn(a, false) + "\r\n";
  return lines + "1.8.0(001234.567*kWh)\r\n";
}

// ---- sending ----------------------------------------------------------------------

std::string IecMeter::Frame(char start, const std::string& body) {
  std::string f(1, start);
  f += body;
  // NoEtx returns start plus body; EtxWithoutBcc adds only ETX; otherwise the BCC covers
  // everything after the start character, ETX included.
  if (config_.bcc == IecBccStyle::NoEtx) return f;
  f += kEtx;
  if (config_.bcc == IecBccStyle::EtxWithoutBcc) return f;
  std::uint8_t bcc = 0;
  for (std::size_t i = 1; i < f.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(f[i]);
    // In the BlankForZero style spaces are left out of the XOR and a zero result is sent as a
    // space.
    bcc ^= config_.bcc == IecBccStyle::BlankForZero && c == ' ' ? 0 : c;
  }
  if (config_.bcc == IecBccStyle::BlankForZero && bcc == 0) bcc = ' ';
  // A positive count corrupts that many BCCs by flipping the lowest bit; a negative count corrupts
  // every one.
  if (badBcc_ != 0) {
    if (badBcc_ > 0) --badBcc_;
    bcc ^= 0x01;
  }
  f += static_cast<char>(bcc);
  return f;
}

void IecMeter::AnswerFramed(const std::string& body, std::function<void()> after) {
  Answer(Frame(kStx, body), config_.replyDelayMs, std::move(after));
}

void IecMeter::AnswerByte(char c, std::function<void()> after) {
  Answer(std::string(1, c), config_.replyDelayMs, std::move(after));
}

void IecMeter::Answer(std::string bytes, std::uint32_t delayMs, std::function<void()> after) {
  // Debris is put in front of that many answers; a negative count prepends it to every answer.
  if (debrisCount_ != 0 && !debris_.empty()) {
    if (debrisCount_ > 0) --debrisCount_;
    bytes = debris_ + bytes;
  }
  // Only one reply is held: a new Answer replaces one still waiting on the timer, follow-up
  // included.
  pending_ = std::move(bytes);
  pendingAfter_ = std::move(after);
  if (delayMs == 0) {
    Transmit();
    return;
  }
  replyTimer_->SetInterval(delayMs);
  replyTimer_->SetEnabled(true);
}

void IecMeter::Transmit() {
  // Pending and follow-up are moved out before sending so the follow-up may queue a fresh answer
  // without it being overwritten.
  if (pending_.empty()) return;
  const std::string bytes = std::move(pending_);
  pending_.clear();
  std::function<void()> after = std::move(pendingAfter_);
  pendingAfter_ = nullptr;
  // A lost reply is not sent or logged, but its follow-up still runs.
  if (loseNext_) {
    loseNext_ = false;
  } else if (port_.IsOpen()) {
    port_.PutBlock(bytes);
    replies_.push_back(bytes);
    if (OnReply) OnReply(bytes);
    const std::uint64_t wireMicros = static_cast<std::uint64_t>(bytes.size()) * CharMicros(port_);
    // Example: if CharMicros gives 33333 µs per character, 10 bytes take 333333 µs, so sending
    // ends 333 + 1 ms from now.
    sendingUntil_ = platform_.TickCount() + static_cast<platform::Tick>(wireMicros / 1000 + 1);
  }
  if (after) after();
}

// ---- session ----------------------------------------------------------------------

void IecMeter::Touch() {
  idleTimer_->SetInterval(config_.idleTimeoutMs);
  // The idle timer runs unless the meter is back at sign-on with no maker-form selection in force.
  idleTimer_->SetEnabled(phase_ != Phase::SignOn || selected_ || otherSelected_);
}

void IecMeter::CancelBaudSwitch() {
  baudTimer_->SetEnabled(false);
  pendingBaud_ = 0;
}

// Back to the sign-on rate (300 Bd on an optical head); an answer still on the line leaves at the
// rate it began with.
void IecMeter::EndSession() {
  phase_ = Phase::SignOn;
  access_ = Access::None;
  writesOpen_ = false;
  selected_ = false;
  otherSelected_ = false;
  idleTimer_->SetEnabled(false);
  if (port_.Baud() == config_.signOnBaud) return;
  // Signed difference, so a sendingUntil_ already passed gives zero or less and the rate changes
  // at once.
  const auto left = static_cast<std::int32_t>(sendingUntil_ - platform_.TickCount());
  if (left <= 0) {
    CancelBaudSwitch();
    port_.SetBaud(config_.signOnBaud);
    return;
  }
  // A reply still on the wire keeps its rate; the baud timer applies the sign-on rate 1 ms after
  // it has left.
  pendingBaud_ = config_.signOnBaud;
  baudTimer_->SetInterval(static_cast<std::uint32_t>(left) + 1);
  baudTimer_->SetEnabled(true);
}

}  // namespace corvant::sim
