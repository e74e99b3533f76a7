/*
 * Simulates a GTu module answering for one or more meters over an upstream port. Input is split
 * into CRLF-terminated lines and dispatched by phase: an AT dialogue when the module drives a
 * modem itself, password entry, text commands, or a tunnel that passes lines to the meter. A
 * session starts in the first constructor, on a carrier rise, via Serve, or on a listening port's
 * next client, and resets per-session state; fault counters such as busyLeft_ or spoilPackets_ are
 * not reset there and are used up one at a time. Every answer is queued and written by the reply
 * timer, and readouts are IEC frames with an XOR checksum.
 */
#include "tests/sim/gtu_module.h"

#include <cmath>
#include <cstdio>

#include "platform/datetime.h"

namespace corvant::sim {

namespace {

constexpr char kSoh = '\x01', kStx = '\x02', kEtx = '\x03';
constexpr std::size_t kMaxLine = 4096;
const std::string kEnd = "\r\nendm.\r\n";
constexpr int kCycleBase = 3361;  // DAI: this minus the cycles, in decimal, then the cycles in hex

char Xor(const std::string& s) {
  unsigned char x = 0;
  for (unsigned char c : s) x ^= c;
  return static_cast<char>(x);
}

bool AllDigits(const std::string& s) {
  // The six-digit cap keeps std::stoi within int range for its callers.
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Only uppercase hex is accepted, which holds since commands are uppercased first; an empty string
// fails.
bool HexDigits(const std::string& s, int& value) {
  value = 0;
  for (char c : s) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    value = value * 16 + d;
  }
  return !s.empty();
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

const char* TunnelText(TunnelAnswer a) {
  switch (a) {
    case TunnelAnswer::Status0: return "STATUS 0\r\n";
    case TunnelAnswer::Status6: return "STATUS 6\r\n";
    case TunnelAnswer::Status7: return "STATUS 7\r\n";
    case TunnelAnswer::Error0: return "ERROR 0\r\n";
    case TunnelAnswer::Error1: return "ERROR 1\r\n";
    case TunnelAnswer::Silent: return "";
  }
  return "";
}

// The last queued answer sticks: the front is popped only while more than one remains, and an
// empty queue answers Status0.
TunnelAnswer Next(std::deque<TunnelAnswer>& q) {
  const TunnelAnswer a = q.empty() ? TunnelAnswer::Status0 : q.front();
  if (q.size() > 1) q.pop_front();
  return a;
}

}  // namespace

// Frame: ident, CRLF, STX, body, "!", CRLF, ETX, then the XOR of everything after STX through ETX.
std::string IecReadout(const std::string& ident, const std::string& body) {
  const std::string framed = body + "!\r\n" + kEtx;
  return ident + "\r\n" + kStx + framed + Xor(framed);
}

GtuModule::GtuModule(platform::Platform& platform, platform::Port& up, platform::Port* meter, GtuModuleConfig config)
    : GtuModule(platform, meter, std::move(config)) {
  Bind(up);
  carrier_ = up.DCD();
  // Starts at once unless sessions wait for a carrier that is not yet up.
  if (!config_.startOnCarrier || carrier_) StartSession();
}

// Binds no port and starts no session: Serve binds and starts at once, Listen binds and waits for
// a client.
GtuModule::GtuModule(platform::Platform& platform, platform::Port* meter, GtuModuleConfig config)
    : platform_(platform), meter_(meter), config_(std::move(config)), replyTimer_(platform), closeTimer_(platform),
      atTimer_(platform) {
  if (meter_) meter_->OnTriggerAvail = [this](std::size_t) { OnMeter(); };
}

GtuModule::~GtuModule() {
  if (up_) {
    up_->OnTriggerAvail = nullptr;
    up_->OnModemLines = nullptr;
    up_->OnWsConnect = nullptr;
  }
  if (meter_) meter_->OnTriggerAvail = nullptr;
}

void GtuModule::Bind(platform::Port& up) {
  if (up_ && up_ != &up) {
    up_->OnTriggerAvail = nullptr;
    up_->OnModemLines = nullptr;
    up_->OnWsConnect = nullptr;
  }
  up_ = &up;
  up_->OnTriggerAvail = [this](std::size_t) { OnUp(); };
  up_->OnModemLines = [this] { OnLines(); };
  up_->OnWsConnect = [this] { StartSession(); };  // a listening port's next client
}

void GtuModule::Serve(platform::Port& up) {
  Bind(up);
  StartSession();
}

void GtuModule::Listen(platform::Port& up) { Bind(up); }

void GtuModule::OnLines() {
  const bool dcd = up_->DCD();
  // Only changes matter; the carrier is tracked even when sessions do not follow it, and when they
  // do, a drop moves to Idle, where all input is ignored.
  if (dcd == carrier_) return;
  carrier_ = dcd;
  if (!config_.startOnCarrier) return;
  if (dcd) StartSession();
  else phase_ = Phase::Idle;
}

void GtuModule::StartSession() {
  ++sessions_;
  rx_.clear();
  pending_.clear();
  replyTimer_.Stop();
  closeTimer_.Stop();
  atTimer_.Stop();
  packetMode_ = false;
  packets_.clear();
  passwordTries_ = 0;
  atStep_ = 0;
  rings_ = 0;
  sSeen_ = 0;
  // A scripted busy session answers with the chosen refusal and closes without greeting.
  if (busyLeft_ > 0) {
    --busyLeft_;
    phase_ = Phase::Closed;
    Reply(busyKind_ == BusyKind::TooManyUsers ? "\r\nTOO MANY USERS\r\n" : "\r\nEND.\r\n");
    CloseSoon();
    return;
  }
  // In calling mode the module drives its own modem with AT commands before greeting.
  if (config_.callsOut) {
    phase_ = Phase::Calling;
    SendAt("ATH");
    return;
  }
  phase_ = Phase::Idle;
  atTimer_.Start(config_.greetingDelayMs, [this] { Greet(); });
}

void GtuModule::Greet() {
  if (config_.password.empty()) {
    phase_ = Phase::Commands;
    Reply("\r\nGTu-2sm\r\nGTu>");
  } else {
    phase_ = Phase::Password;
    Reply("\r\nGTu-2sm\r\nHaslo: ");
  }
}

// --- the calling side of a modem dialogue --------------------------------------------

void GtuModule::SendAt(const std::string& line) {
  atSent_.push_back(line);
  Reply(line + "\r\n");
  // Once the setup commands are done (step 3 and beyond) the wait for RING or CONNECT is at least
  // 7000 ms; any timeout restarts from ATH.
  const std::uint32_t wait = atStep_ >= 3 ? std::max<std::uint32_t>(config_.atTimeoutMs, 7000) : config_.atTimeoutMs;
  atTimer_.Start(wait, [this] {  // no answer: start over
    atStep_ = 0;
    rings_ = 0;
    SendAt("ATH");
  });
}

void GtuModule::CallingLine(const std::string& text) {
  static const char* const kSteps[] = {"ATH", "AT", "ATS0=0"};
  // ATH, AT and ATS0=0 each need an OK (atStep_ 0 to 3), then RING lines are counted up to
  // ringsBeforeAnswer, ATA is sent (step 4), and a line starting with CONNECT schedules the
  // greeting; any other line is ignored.
  if (atStep_ < 3 && text == "OK") {
    ++atStep_;
    if (atStep_ < 3) SendAt(kSteps[atStep_]);
    else atTimer_.Start(std::max<std::uint32_t>(config_.atTimeoutMs, 7000), [this] {
        atStep_ = 0;
        SendAt("ATH");
      });
  } else if (atStep_ == 3 && text == "RING") {
    if (++rings_ >= config_.ringsBeforeAnswer) {
      atStep_ = 4;
      SendAt("ATA");
    } else {
      atTimer_.Start(std::max<std::uint32_t>(config_.atTimeoutMs, 7000), [this] {
        atStep_ = 0;
        rings_ = 0;
        SendAt("ATH");
      });
    }
  } else if (atStep_ == 4 && text.rfind("CONNECT", 0) == 0) {
    atTimer_.Stop();
    phase_ = Phase::Idle;
    atTimer_.Start(config_.greetingDelayMs, [this] { Greet(); });
  }
}

// --- input -----------------------------------------------------------------------------

void GtuModule::OnUp() {
  rx_ += up_->GetAll();
  for (std::size_t end; (end = rx_.find("\r\n")) != std::string::npos;) {
    const std::string line = rx_.substr(0, end);
    rx_.erase(0, end + 2);
    Line(line);
  }
  if (rx_.size() > kMaxLine) rx_.clear();
}

void GtuModule::Line(const std::string& line) {
  switch (phase_) {
    case Phase::Calling:
      if (!line.empty()) CallingLine(line);
      break;
    case Phase::Password:
      // Each entered line is recorded even when silent; silent means no answer and no phase
      // change.
      passwords_.push_back(line);
      if (silent_) break;
      if (line == config_.password) {
        phase_ = Phase::Commands;
        Reply("\r\nPolecenie: ");
      } else if (++passwordTries_ >= config_.maxPasswordTries) {
        phase_ = Phase::Closed;
        Reply("\r\nZle haslo\r\n");
        CloseSoon();
      } else {
        Reply("\r\nZle haslo\r\nHaslo: ");
      }
      break;
    case Phase::Commands:
      if (!line.empty()) Command(line);
      break;
    case Phase::Tunnel:
      Tunnel(line);
      break;
    case Phase::Idle:
    case Phase::Closed:
      break;
  }
}

void GtuModule::Tunnel(const std::string& line) {
  // Prefixes are matched case-sensitively on the raw line; the X forms append CRLF and the Y forms
  // send the rest as is, so "/X/?!" sends "/?!" CRLF. Other lines go to Command, so /R, /S and /B
  // still work here.
  for (const char* prefix : {"/X", "/Y", "EXTX", "EXTY"}) {
    const std::string p = prefix;
    if (line.compare(0, p.size(), p) != 0) continue;
    const bool addLineEnd = p.back() == 'X';
    const std::string text = line.substr(p.size()) + (addLineEnd ? "\r\n" : "");
    commands_.push_back(line);
    toMeter_ += text;
    if (meter_) Put(*meter_, text);
    return;
  }
  if (!line.empty()) Command(line);
}

void GtuModule::OnMeter() {
  const std::string bytes = meter_->GetAll();
  if (phase_ == Phase::Tunnel && up_ && up_->IsOpen()) Put(*up_, bytes);
}

// --- commands --------------------------------------------------------------------------

void GtuModule::Command(const std::string& line) {
  // Commands are recorded as typed but matched uppercased, so they are case-insensitive.
  commands_.push_back(line);
  if (silent_) return;
  const std::string u = Upper(line);
  if (TunnelCommand(u)) return;
  if (u == "LIST") {
    std::string list = "LIST\r\n";
    for (const GtuMeter& m : config_.meters) list += m.no485 + " [" + std::to_string(m.index) + "]\r\n";
    Reply(list + "ENDLIST\r\n");
  } else if (u == "PACK") {
    packetMode_ = true;
    Reply("PACKET TRANSMISSION\r\n");
  } else if (u == "ISOK" || u == "ISER") {
    if (packets_.empty()) {
      Reply("???\r\n");
      return;
    }
    if (u == "ISOK" && repeatPackets_ > 0) --repeatPackets_;  // sends the same one again
    else if (u == "ISOK") ++packetIndex_;
    if (startOverAfter_ > 0 && packetIndex_ >= static_cast<std::size_t>(startOverAfter_)) packetIndex_ = 0;
    // The update notice replaces this packet, but the index has already moved, so a following ISER
    // sends the packet at the new index.
    if (u == "ISOK" && updatesLeft_ > 0 && packetIndex_ == static_cast<std::size_t>(updateAfter_)) {
      --updatesLeft_;
      Reply("Aktualizacja danych\r\n");
      return;
    }
    if (packetIndex_ < packets_.size()) SendPacket();
  } else if (u.size() > 3 && (u.rfind("DAT", 0) == 0 || u.rfind("ONL", 0) == 0 || u.rfind("ONC", 0) == 0 ||
                              u.rfind("DAP", 0) == 0)) {
    DataCommand(u.substr(0, 3), u.substr(3));
  } else if (u.rfind("DAD", 0) == 0) {
    DayCommand(u.substr(3));
  } else if (u.rfind("DAI", 0) == 0) {
    CyclesCommand(u.substr(3));
  } else {
    Reply("???\r\n");
  }
}

// /S answers STATUS 1 until sSeen_ exceeds sBeforeReady_, then STATUS 3 (with a limit of 2, the
// third /S is ready); a negative limit never becomes ready. /R resets that count, and only a /B
// answered with Status0 or Status6 opens the tunnel.
bool GtuModule::TunnelCommand(const std::string& u) {
  char what = 0;
  if (u == "/R" || u == "EXTR") what = 'R';
  if (u == "/S" || u == "EXTS") what = 'S';
  if (u == "/B" || u == "EXTB") what = 'B';
  if (!what) return false;
  if (what == 'R') {
    sSeen_ = 0;
    Reply(TunnelText(Next(rAnswers_)));
  } else if (what == 'S') {
    ++sSeen_;
    Reply(sBeforeReady_ >= 0 && sSeen_ > sBeforeReady_ ? "STATUS 3\r\n" : "STATUS 1\r\n");
  } else {
    const TunnelAnswer a = Next(bAnswers_);
    Reply(TunnelText(a));
    if (a == TunnelAnswer::Status0 || a == TunnelAnswer::Status6) phase_ = Phase::Tunnel;
  }
  return true;
}

const GtuMeter* GtuModule::MeterAt(const std::string& digits) const {
  if (!AllDigits(digits)) return nullptr;
  const int index = std::stoi(digits);
  for (const GtuMeter& m : config_.meters)
    if (m.index == index) return &m;
  return nullptr;
}

// Checks run in order: unknown meter, scripted update notice, then for DAT and DAP the no-data
// flag; ONL and ONC ignore that flag.
void GtuModule::DataCommand(const std::string& what, const std::string& rest) {
  const GtuMeter* m = MeterAt(rest);
  if (!m) {
    Reply("???\r\n");
    return;
  }
  if (updatingLeft_ > 0) {
    --updatingLeft_;
    Reply("Aktualizacja danych\r\n");
    return;
  }
  if (what == "ONL" || what == "ONC") {
    const std::string empty = std::string("???") + kEtx;
    Reply(onlineEmpty_ ? std::string(1, kStx) + empty + Xor(empty) + kEnd : Online(*m) + kEnd);
    return;
  }
  if (noData_) {
    Reply("Brak danych\r\n");
    return;
  }
  if (what == "DAP") {
    Reply(Profile(*m, 96) + kEnd);
  } else if (!packetMode_) {
    Reply(Readout(*m) + kEnd);
  } else {
    packets_ = Packets(Readout(*m));
    packetIndex_ = 0;
    SendPacket();
  }
}

// With packetSize 4, ten bytes split into 4, 4 and 2 bytes, the last gaining ENDDAT to become 8;
// each packet is STX, the four-digit piece length, SOH, the piece, ETX and the XOR of the piece
// alone. Empty text still yields one packet holding ENDDAT.
std::vector<std::string> GtuModule::Packets(const std::string& text) const {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < text.size(); i += config_.packetSize) pieces.push_back(text.substr(i, config_.packetSize));
  if (pieces.empty()) pieces.emplace_back();
  pieces.back() += "ENDDAT";  // the end mark whole in the last packet, never cut in two
  std::vector<std::string> out;
  for (const std::string& piece : pieces) {
    char len[8];
    std::snprintf(len, sizeof len, "%04u", static_cast<unsigned>(piece.size()));
    out.push_back(std::string(1, kStx) + len + kSoh + piece + kEtx + Xor(piece));
  }
  return out;
}

void GtuModule::SendPacket() {
  // Works on a copy so a resend carries the intact packet. A spoiled packet has its checksum byte
  // flipped; a wrong-length one has its last length digit (packet[4], after STX) raised by one, 9
  // wrapping to 0. At most one fault applies per packet.
  std::string packet = packets_[packetIndex_];
  if (spoilPackets_ > 0) {
    --spoilPackets_;
    packet.back() = static_cast<char>(packet.back() ^ 0x55);
  } else if (wrongLength_ > 0) {
    --wrongLength_;
    packet[4] = packet[4] == '9' ? '0' : static_cast<char>(packet[4] + 1);
  }
  ++packetsSent_;
  Reply(packet);
}

void GtuModule::DayCommand(const std::string& rest) {
  // Two day digits then the meter index: "DAD0312" asks for day 3 of meter 12.
  const GtuMeter* m = rest.size() > 2 && AllDigits(rest.substr(0, 2)) ? MeterAt(rest.substr(2)) : nullptr;
  if (!m) {
    Reply("???\r\n");
    return;
  }
  const int day = std::stoi(rest.substr(0, 2));
  days_.push_back(day);
  if (updatingLeft_ > 0) {
    --updatingLeft_;
    Reply("Aktualizacja danych\r\n");
  } else if (noData_ || day < 1 || day > config_.storedDays || emptyDays_.count(day)) {
    Reply("Brak danych\r\n");
  } else {
    Reply(IecReadout(Ident(*m), Day(day)) + kEnd);
  }
}

// "DAI", 3361 - cycles in decimal, cycles in hex (two or more digits), index.
void GtuModule::CyclesCommand(const std::string& rest) {
  // Tries each split of up to four decimal and two to four hex digits that leaves at least one
  // index character. For 96 cycles, "DAI3265601" gives 3265 + 0x60 = 3361 and meter 1.
  for (std::size_t d = 1; d <= 4 && d < rest.size(); ++d) {
    if (!AllDigits(rest.substr(0, d))) break;
    const int dec = std::stoi(rest.substr(0, d));
    for (std::size_t h = 2; h <= 4 && d + h < rest.size(); ++h) {
      int cycles = 0;
      if (!HexDigits(rest.substr(d, h), cycles) || dec + cycles != kCycleBase) continue;
      const GtuMeter* m = MeterAt(rest.substr(d + h));
      if (!m) continue;
      cyclesAsked_ = cycles;
      if (noData_) Reply("Brak danych\r\n");
      else Reply(Profile(*m, cycles) + kEnd);
      return;
    }
  }
  Reply("???\r\n");
}

void GtuModule::Reply(const std::string& text) {
  // Empty texts, such as the Silent tunnel answer, send nothing; texts queued while the timer runs
  // go out together at its first deadline.
  if (text.empty()) return;
  pending_ += text;
  if (replyTimer_.Active()) return;
  replyTimer_.Start(config_.replyDelayMs, [this] {
    if (up_) Put(*up_, pending_);
    pending_.clear();
  });
}

void GtuModule::CloseSoon() {
  // Closes 20 ms after the reply delay so a final reply queued just before is written first.
  closeTimer_.Start(config_.replyDelayMs + 20, [this] {
    phase_ = Phase::Closed;
    if (up_) up_->Close();
  });
}

// --- the module's stored data -----------------------------------------------------------

std::string GtuModule::Ident(const GtuMeter& m) const {
  return m.ident.empty() ? "/QVN5zUQ-" + m.no485 + "-VP03.06" : m.ident;
}

std::string GtuModule::Readout(const GtuMeter& m) const {
  if (!m.readout.empty()) return m.readout;
  std::string body = "0.0.0(" + m.no485 + ")\r\n";
  for (int tariff = 0; tariff <= 4; ++tariff)
    for (int kind : {1, 2, 5, 6, 7, 8}) {
      char line[64];
      // Thirty registers, five tariffs times six kinds; kind 2, tariff 1 gives
      // "2.8.1(002037.015*kWh)".
      std::snprintf(line, sizeof line, "%d.8.%d(%06d.%03d*kWh)\r\n", kind, tariff, 1000 * kind + tariff * 37,
                    (kind * 7 + tariff) % 1000);
      body += line;
    }
  return IecReadout(Ident(m), body);
}

std::string GtuModule::Online(const GtuMeter& m) const {
  if (!m.online.empty()) return m.online;
  const std::string now = platform::FormatDateTime("yy-mm-dd", platform_.Now());
  return IecReadout(Ident(m), "0.9.2(" + now + ")\r\n32.7(230.1*V)\r\n52.7(229.8*V)\r\n72.7(231.0*V)\r\n"
                              "31.7(1.25*A)\r\n51.7(0.98*A)\r\n71.7(1.10*A)\r\n1.7.0(0.812*kW)\r\n");
}

std::string GtuModule::Profile(const GtuMeter& m, int cycles) const {
  // A stored profile is used only when 96 cycles are asked; otherwise the values run 0.100, 0.101
  // and so on, wrapping after 0.999.
  if (!m.profile.empty() && cycles == 96) return m.profile;
  std::string body = "P.01(" + platform::FormatDateTime("yymmdd0000", platform_.Now()) + ")(00)(15)(1)(1.5)(kW)\r\n";
  for (int i = 0; i < cycles; ++i) body += "(0." + std::to_string(100 + i % 900) + ")\r\n";
  return IecReadout(Ident(m), body);
}

std::string GtuModule::Day(int day) const {
  // Whole days are taken off the date part of now, so day 1 is today; the four values are the day
  // followed by .011, .022, .033 and .044, e.g. 2.033 for day 2.
  const platform::TDateTime date = std::floor(platform_.Now()) - (day - 1);
  const std::string stamp = platform::FormatDateTime("yymmdd", date);
  std::string body = config_.obisProfile ? "P.01(" + stamp + "0000)(00)(15)(1)(1.5)(kW)\r\n" : "";
  for (int q = 1; q <= 4; ++q) {
    char value[16];
    std::snprintf(value, sizeof value, "%d.%03d", day, q * 11);
    body += config_.obisProfile ? std::string("(") + value + ")\r\n"
                                : "1.4.0.1(" + stamp + "0" + std::to_string(q) + "15)(" + value + ")\r\n";
  }
  return body;
}

}  // namespace corvant::sim
