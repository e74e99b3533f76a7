/*
 * Simulates a Hayes-style modem on a DTE port. In command mode the bytes are echoed and gathered
 * into lines, and a line containing AT is run command by command and answered with verbose or
 * numeric result codes. Dial() and Answer() arm callTimer_ for a connect or a failure; Connected()
 * sets inCall_ and raises DCD on both ports. While a call stands, bytes pass both ways between the
 * DTE and the far port. A "+++" framed by guard time returns the modem to online command mode. A
 * DTR drop with followDtr hangs up. IncomingCall() rings on ringTimer_ until S0 rings answer it or
 * maxRings is reached.
 */
#include "tests/sim/hayes_modem.h"

#include <cctype>
#include <cstring>

namespace corvant::sim {

namespace {

// Numeric forms of the result codes (V0).
struct ResultCode {
  const char* text;
  int number;
};
// Result() finds the number by prefix, and any text not listed gives 4.
constexpr ResultCode kResultCodes[] = {{"OK", 0},        {"CONNECT", 1}, {"RING", 2},   {"NO CARRIER", 3},
                                       {"ERROR", 4},     {"NO DIALTONE", 6}, {"BUSY", 7}, {"NO ANSWER", 8}};

// Extended commands the modem takes; a query answers with its line first.
struct Extended {
  const char* name;
  const char* query;  // answer to NAME? (nullptr: just OK)
};
// A command is matched by name prefix. Set forms and queries with no text get just OK.
constexpr Extended kExtended[] = {{"+CBST", "+CBST: 7,0,1"}, {"+CREG", "+CREG: 0,1"}, {"+CSQ", "+CSQ: 20,0"},
                                  {"+CPIN", "+CPIN: READY"}, {"+IPR", "+IPR: 0"},     {"+IFC", "+IFC: 0,0"},
                                  {"+ICF", "+ICF: 3"},       {"+CMEE", "+CMEE: 0"},   {"+CGMI", "Corvant"}};

// Reads a decimal run at i and moves i past it. Without a digit it returns fallback and leaves i
// alone. Example: "S7=3" read from the '7' returns 7 and stops at '='.
int Digits(const std::string& s, std::size_t& i, int fallback) {
  if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return fallback;
  int v = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) v = v * 10 + (s[i++] - '0');
  return v;
}

}  // namespace

HayesModem::HayesModem(platform::Platform& platform, platform::Port& dte, platform::Port* far, HayesModemConfig config)
    : platform_(platform),
      dte_(dte),
      far_(far),
      config_(std::move(config)),
      callTimer_(platform),
      escapeTimer_(platform),
      ringTimer_(platform) {
  // The registers are set before the port is configured and the handlers are attached.
  Reset();
  dte_.SetBaud(config_.baud);
  dte_.SetDataBits(config_.format == ModemFormat::k7E1 ? 7 : 8);
  dte_.SetParity(config_.format == ModemFormat::k7E1 ? platform::Parity::Even : platform::Parity::None);
  dte_.SetStopBits(1);
  dte_.SetDCD(false);
  dte_.OnTriggerAvail = [this](std::size_t n) { OnDte(n); };
  dte_.OnModemLines = [this] { OnLines(); };
  // The DTE's DTR is read through this end's DSR, as OnLines() reads it too.
  lastDtr_ = dte_.DSR();
  if (far_) far_->OnTriggerAvail = [this](std::size_t n) { OnFar(n); };
}

HayesModem::~HayesModem() {
  dte_.OnTriggerAvail = nullptr;
  dte_.OnModemLines = nullptr;
  if (far_) far_->OnTriggerAvail = nullptr;
}

void HayesModem::Reset() {
  echo_ = true;
  verbose_ = true;
  quiet_ = false;
  // Every register starts at zero, so S0 = 0 means no auto-answer until ATS0 sets it.
  std::memset(s_, 0, sizeof s_);
  s_[3] = 13;  // command line end
  s_[4] = 10;  // response formatting
  s_[5] = 8;   // backspace
  s_[7] = 50;  // seconds to wait for the carrier
  // S12 counts fiftieths of a second, so a guard time of 1000 ms gives 50.
  s_[12] = static_cast<int>(config_.guardTimeMs / 20);
}

void HayesModem::OnDte(std::size_t) {
  const std::string chunk = dte_.GetAll();
  // The bytes are taken off the port first, so a dead modem drops them.
  if (dead_) return;
  const platform::Tick now = platform_.TickCount();
  std::string data;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const char c = chunk[i];
    // DataMode() is checked for each byte, because a command byte such as the end of ATO can
    // change the mode in the middle of a chunk.
    if (!DataMode()) {
      CommandByte(c);
      continue;
    }
    // Escape: guard time of silence, three '+' within the guard time each,
    // then the guard time again (checked by the timer).
    const std::uint32_t gap = i == 0 ? platform::TicksSince(now, lastDataByte_) : 0;
    // Any byte cancels a pending escape, because the trailing guard time must be silent.
    escapeTimer_.Stop();
    if (c == '+' && gap >= config_.guardTimeMs) pluses_ = 1;
    else if (c == '+' && pluses_ > 0 && pluses_ < 3) ++pluses_;
    else pluses_ = 0;
    // The pluses still go to the far end like any other data.
    data.push_back(c);
  }
  if (!data.empty()) {
    lastDataByte_ = now;
    toFar_ += data;
    if (far_) Put(*far_, data);
    // The timer is armed only when the chunk ends with exactly three pluses counted. A fourth '+'
    // resets the count to 0.
    if (pluses_ == 3)
      escapeTimer_.Start(config_.guardTimeMs, [this] {
        pluses_ = 0;
        // The call may have ended during the guard time.
        if (!DataMode()) return;
        onlineCommand_ = true;
        ++escapes_;
        Result("OK");
      });
  }
}

void HayesModem::OnFar(std::size_t) {
  const std::string bytes = far_->GetAll();
  if (!DataMode() || dead_) return;  // nothing stands, or the computer is in command mode
  fromFar_ += bytes;
  Put(dte_, bytes);
}

void HayesModem::OnLines() {
  const bool dtr = dte_.DSR();
  // Only a falling edge of DTR counts.
  const bool dropped = lastDtr_ && !dtr;
  lastDtr_ = dtr;
  if (!dropped || !config_.followDtr) return;
  cmd_.clear();
  // Under &D2 the call is cleared with no result code.
  if (inCall_ || dialling_) HangUp();  // &D2: clear the call, no result code
}

void HayesModem::CommandByte(char c) {
  if (echo_) Put(dte_, std::string(1, c));
  // The byte is echoed first, then it aborts the call with NO CARRIER and is not added to the
  // line.
  if (dialling_) {  // any character aborts a call being set up
    callTimer_.Stop();
    dialling_ = false;
    Result("NO CARRIER");
    return;
  }
  // S3 ends a line and S5 deletes a character, so ATS3= and ATS5= change them.
  if (c == static_cast<char>(s_[3])) {
    const std::string line = cmd_;
    cmd_.clear();
    Execute(line);
  } else if (c == static_cast<char>(s_[5])) {
    if (!cmd_.empty()) cmd_.pop_back();
  } else if (c != '\n' && cmd_.size() < 256) {
    cmd_.push_back(c);
  }
}

void HayesModem::Execute(const std::string& line) {
  std::size_t at = std::string::npos;
  // Finds the first "AT" in either case. Anything before it is dropped, so "xxATE0" runs "E0".
  for (std::size_t i = 0; i + 1 < line.size() && at == std::string::npos; ++i)
    if (std::toupper(static_cast<unsigned char>(line[i])) == 'A' && std::toupper(static_cast<unsigned char>(line[i + 1])) == 'T')
      at = i;
  if (at == std::string::npos) return;  // no command line: ignored
  std::string body = line.substr(at + 2);
  // The body is logged as typed, before it is uppercased.
  lines_.push_back(body);
  for (char& ch : body) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (RunCommands(body)) Result("OK");
}

// Returns true when the line ends with OK; false when it answered otherwise.
bool HayesModem::RunCommands(const std::string& body) {
  std::string info;
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i++];
    switch (c) {
      case ' ':
        break;
      case 'D':
        // D and A take over the rest of the line, and no OK follows them.
        Dial(body.substr(i));
        return false;
      case 'A':
        Answer();
        return false;
      case 'E': echo_ = Digits(body, i, 0) != 0; break;
      case 'V': verbose_ = Digits(body, i, 0) != 0; break;
      case 'Q': quiet_ = Digits(body, i, 0) != 0; break;
      case 'X': case 'L': case 'M': Digits(body, i, 0); break;
      case 'Z': Digits(body, i, 0); Reset(); break;
      case 'I': Digits(body, i, 0); info += "\r\nCorvant simulated modem\r\n"; break;
      case 'H':
        Digits(body, i, 0);
        if (inCall_) HangUp();
        break;
      case 'O':
        Digits(body, i, 0);
        if (!inCall_) {
          Result("NO CARRIER");
          return false;
        }
        onlineCommand_ = false;
        Result(config_.connectText.c_str());
        return false;
      case '&': {
        const char what = i < body.size() ? body[i++] : '\0';
        // strchr matches '\0' at the string's end, hence the explicit test for the end of the
        // line.
        if (!std::strchr("FCDKW", what) || what == '\0') {
          Result("ERROR");
          return false;
        }
        Digits(body, i, 0);
        if (what == 'F') Reset();
        break;
      }
      case 'S': {
        const int n = Digits(body, i, -1);
        // Registers go from 0 to 63, and a '?' or '=' must follow the number.
        if (n < 0 || n >= 64 || i >= body.size()) {
          Result("ERROR");
          return false;
        }
        if (body[i] == '?') {
          ++i;
          char buf[8];
          // The value is shown as three digits, so a register holding 2 reads "002".
          std::snprintf(buf, sizeof buf, "%03d", s_[n]);
          info += std::string("\r\n") + buf + "\r\n";
        } else if (body[i] == '=') {
          ++i;
          // Only the low byte of the value is stored.
          s_[n] = Digits(body, i, 0) & 0xFF;
        } else {
          Result("ERROR");
          return false;
        }
        break;
      }
      case '+': {
        // An extended command runs up to ';' or the end of the line. Only a form ending in '?'
        // adds its query line.
        std::size_t end = body.find(';', i);
        const std::string cmd = "+" + body.substr(i, end == std::string::npos ? std::string::npos : end - i);
        i = end == std::string::npos ? body.size() : end + 1;
        const Extended* known = nullptr;
        for (const Extended& e : kExtended)
          if (cmd.rfind(e.name, 0) == 0) known = &e;
        if (!known) {
          Result("ERROR");
          return false;
        }
        if (cmd.back() == '?' && known->query) info += std::string("\r\n") + known->query + "\r\n";
        break;
      }
      default:
        Result("ERROR");
        return false;
    }
  }
  // Info lines are held until the whole line has run, so a failing command loses them. Q1 hides
  // them.
  if (!info.empty() && !quiet_) Put(dte_, info);
  return true;
}

void HayesModem::Dial(const std::string& rest) {
  if (inCall_) {
    Result("ERROR");
    return;
  }
  std::size_t i = 0;
  lastDialMode_ = ' ';
  // A T or P right after D is kept as the dial mode. The number keeps everything but spaces up to
  // ';'.
  if (i < rest.size() && (rest[i] == 'T' || rest[i] == 'P')) lastDialMode_ = rest[i++];
  lastDialled_.clear();
  for (; i < rest.size() && rest[i] != ';'; ++i)
    if (rest[i] != ' ') lastDialled_.push_back(rest[i]);
  ++dials_;
  dialling_ = true;
  const char* failure = nullptr;
  // With Silence, dialling_ stays set with no timer, so only a DTE byte or a DTR drop ends it.
  switch (config_.dialOutcome) {
    case DialOutcome::Connect:
      callTimer_.Start(config_.connectDelayMs, [this] { Connected(); });
      return;
    case DialOutcome::Silence:
      return;  // the modem hangs: nothing comes back
    case DialOutcome::Busy: failure = "BUSY"; break;
    case DialOutcome::NoDialtone: failure = "NO DIALTONE"; break;
    case DialOutcome::NoCarrier: failure = "NO CARRIER"; break;
  }
  callTimer_.Start(config_.failDelayMs, [this, failure] {
    dialling_ = false;
    Result(failure);
  });
}

void HayesModem::Answer() {
  if (inCall_) {
    Result("ERROR");
    return;
  }
  dialling_ = true;
  // An answer with no call ringing fails after failDelayMs.
  if (ringing_) {
    ringing_ = false;
    ringTimer_.Stop();
    callTimer_.Start(config_.connectDelayMs, [this] { Connected(); });
  } else {
    callTimer_.Start(config_.failDelayMs, [this] {
      dialling_ = false;
      Result("NO CARRIER");
    });
  }
}

void HayesModem::Connected() {
  dialling_ = false;
  inCall_ = true;
  onlineCommand_ = false;
  pluses_ = 0;
  // The escape guard time is measured from the connect.
  lastDataByte_ = platform_.TickCount();
  Result(config_.connectText.c_str());
  dte_.SetDCD(true);
  if (far_) far_->SetDCD(true);
}

void HayesModem::HangUp() {
  callTimer_.Stop();
  escapeTimer_.Stop();
  dialling_ = false;
  // The timers stop even when no call stands, which ends a call still being set up.
  if (!inCall_) return;
  inCall_ = false;
  onlineCommand_ = false;
  ++hangups_;
  dte_.SetDCD(false);
  if (far_) far_->SetDCD(false);
}

void HayesModem::DropCarrier() {
  // Unlike HangUp(), this reports NO CARRIER, and it also ends a call still being set up.
  if (!inCall_ && !dialling_) return;
  HangUp();
  Result("NO CARRIER");
}

void HayesModem::IncomingCall() {
  if (inCall_ || dialling_) return;
  ringing_ = true;
  ringsThisCall_ = 0;
  Ring();
}

void HayesModem::Ring() {
  if (!ringing_) return;
  ++ringsThisCall_;
  ++ringsSent_;
  s_[1] = ringsThisCall_;
  Result("RING");
  // With ATS0=2, the second Ring() answers the call.
  if (s_[0] > 0 && ringsThisCall_ >= s_[0]) {
    Answer();
  } else if (ringsThisCall_ >= config_.maxRings) {
    ringing_ = false;  // the caller gives up
  } else {
    ringTimer_.Start(config_.ringIntervalMs, [this] { Ring(); });
  }
}

void HayesModem::Result(const char* verbose) {
  if (quiet_ || dead_) return;
  if (verbose_) {
    Put(dte_, std::string("\r\n") + verbose + "\r\n");
    return;
  }
  int number = 4;
  for (const ResultCode& r : kResultCodes)
    if (std::strncmp(verbose, r.text, std::strlen(r.text)) == 0) number = r.number;
  Put(dte_, std::to_string(number) + "\r");
}

}  // namespace corvant::sim
