#pragma once
// A simulated Hayes/GSM modem as ITU-T V.250 describes one, for tests and
// meter-sim. It sits on the computer's line (`dte`: the far end of a SimLine,
// a pseudo-terminal, ...) and, once a call stands, passes bytes transparently
// to and from `far`, the port of whatever answers the call (a meter, an
// adapter, a module), and raises carrier detect on both sides.
//
// Command mode: "AT" lines ended by CR, echo as E sets it, verbose or numeric
// result codes (V), quiet mode (Q), S registers, &F/Z reset; a command it does
// not know gets ERROR. ATD/ATDT/ATDP dial and end as `dialOutcome` says
// (CONNECT after `connectDelayMs`, BUSY, NO DIALTONE, NO CARRIER, or nothing
// at all). In a call, "+++" between two guard times of silence returns to
// command mode with the call kept (ATO goes back, ATH hangs up). A DTR drop
// hangs up (&D2, the default). DropCarrier() loses the call: "NO CARRIER".
// IncomingCall() rings the computer ("RING" every `ringIntervalMs`) until
// ATA, or S0's count of rings when auto-answer is on.
//
//   SimLine line(p);  PortPipe behind(p);
//   HayesModem modem(p, line.B(), &behind.A());
//   MBusMeter meter(p, behind.B());
//   ... the engine opens line.A(), sends "ATDT123\r", reads "CONNECT" ...
#include <cstdint>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/port.h"
#include "tests/sim/peer_kit.h"

namespace corvant::sim {

enum class DialOutcome { Connect, Busy, NoDialtone, NoCarrier, Silence };
enum class ModemFormat { k8N1, k7E1 };

struct HayesModemConfig {
  std::uint32_t baud = 9600;
  ModemFormat format = ModemFormat::k8N1;  // the computer side's character format
  DialOutcome dialOutcome = DialOutcome::Connect;
  std::uint32_t connectDelayMs = 3000;     // from the dial command to CONNECT
  std::uint32_t failDelayMs = 2000;        // to BUSY, NO DIALTONE, NO CARRIER
  std::string connectText = "CONNECT";     // e.g. "CONNECT 9600"
  std::uint32_t guardTimeMs = 1000;        // escape guard time (S12 = 50)
  std::uint32_t ringIntervalMs = 6000;
  int maxRings = 10;                       // an unanswered incoming call ends after these
  bool followDtr = true;                   // off where the line has no DTR (a pseudo-terminal)
};

class HayesModem {
 public:
  HayesModem(platform::Platform& platform, platform::Port& dte, platform::Port* far, HayesModemConfig config = {});
  ~HayesModem();
  HayesModem(const HayesModem&) = delete;
  HayesModem& operator=(const HayesModem&) = delete;

  // --- switches ---------------------------------------------------------------
  void SetDialOutcome(DialOutcome o) { config_.dialOutcome = o; }
  void SetConnectDelay(std::uint32_t ms) { config_.connectDelayMs = ms; }
  void SetDead(bool on) { dead_ = on; }  // answers nothing, not even an echo
  void DropCarrier();                    // the remote side is lost: NO CARRIER
  void IncomingCall();                   // someone calls: RING to the computer

  // --- state and counters ---------------------------------------------------------
  bool InCall() const { return inCall_; }
  bool DataMode() const { return inCall_ && !onlineCommand_; }
  bool Echo() const { return echo_; }
  const std::vector<std::string>& CommandLines() const { return lines_; }  // without "AT"
  const std::string& LastDialled() const { return lastDialled_; }
  char LastDialMode() const { return lastDialMode_; }  // 'T', 'P' or ' ' (none given)
  int Dials() const { return dials_; }
  int Hangups() const { return hangups_; }
  int Escapes() const { return escapes_; }
  int RingsSent() const { return ringsSent_; }
  int SRegister(int n) const { return n >= 0 && n < 64 ? s_[n] : 0; }
  const std::string& ToFar() const { return toFar_; }      // everything passed to the far side
  const std::string& FromFar() const { return fromFar_; }  // everything passed back

 private:
  void OnDte(std::size_t count);
  void OnFar(std::size_t count);
  void OnLines();
  void CommandByte(char c);
  void DataByte(char c);
  void Execute(const std::string& line);
  bool RunCommands(const std::string& body);
  void Dial(const std::string& rest);
  void Answer();
  void Connected();
  void HangUp();
  void Result(const char* verbose);
  void Reset();
  void Ring();

  platform::Platform& platform_;
  platform::Port& dte_;
  platform::Port* far_;
  HayesModemConfig config_;
  OneShot callTimer_;
  OneShot escapeTimer_;
  OneShot ringTimer_;

  std::string cmd_;
  bool dead_ = false;
  bool echo_ = true;
  bool verbose_ = true;
  bool quiet_ = false;
  int s_[64] = {};
  bool inCall_ = false;
  bool onlineCommand_ = false;
  bool dialling_ = false;
  bool ringing_ = false;
  int ringsThisCall_ = 0;
  bool lastDtr_ = true;

  platform::Tick lastDataByte_ = 0;
  int pluses_ = 0;

  std::vector<std::string> lines_;
  std::string lastDialled_;
  char lastDialMode_ = ' ';
  int dials_ = 0, hangups_ = 0, escapes_ = 0, ringsSent_ = 0;
  std::string toFar_, fromFar_;
};

}  // namespace corvant::sim
