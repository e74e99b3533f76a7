#pragma once
// A simulated GTu module: the add-on box that collects the readouts of the
// meters on its bus and serves them, reached over TCP (a simulated socket, or
// meter-sim's Qt server) or behind a modem call (a PortPipe end whose carrier
// starts the session, `startOnCarrier`).
//
// Session: optionally the calling side of a modem dialogue first (`callsOut`:
// "ATH", "AT", "ATS0=0", each awaiting "OK"; then "ATA" after the RINGs and
// the session once "CONNECT" came), or a busy answer ("TOO MANY USERS" or
// "END.") and the link closed. Then the banner: "GTu-2sm" with "Haslo: " (a
// password line follows; "Polecenie: " when right, "Zle haslo" and "Haslo: "
// again when wrong, the link closed after three), or with the prompt "GTu>".
//
// Commands (lines ending CR LF; n is a meter's index on the list):
//   LIST            "LIST", one line per meter: its number, " [", index, "]"; "ENDLIST"
//   DATn            the meter's readout, then CR LF "endm." CR LF; after PACK in
//                   packets: STX, 4-digit length L, SOH, L data characters, ETX,
//                   XOR of the data; "ISOK" asks for the next, "ISER" for the same
//                   again; the last packet's data end with "ENDDAT" (whole, so
//                   that packet may be up to 6 characters longer than the rest)
//   PACK            "PACKET TRANSMISSION"
//   ONLn, ONCn      online values (STX..ETX, check, "endm."); STX "???" ETX when none
//   DAPn            the load profile; DAIxxxxHHn the last HH (hex) cycles, xxxx =
//                   3361 - HH in decimal; DADddn day dd back (01 = today), "Brak
//                   danych" for a day without data or older than the days kept
//   /R /S /B        (and EXTR EXTS EXTB) open a transparent tunnel to the meter
//                   behind (`meter`): R "STATUS 0", S "STATUS 1" until ready then
//                   "STATUS 3", B "STATUS 0"; the answers are switches. Then
//                   "/X" text CR LF (or EXTX) sends text CR LF to the meter, "/Y"
//                   text CR LF (or EXTY) sends text alone; the meter's bytes come
//                   back as they are.
// Anything else, or an unknown index: "???". Faults on demand: busy answers,
// silence, "Brak danych", "Aktualizacja danych", spoiled, repeated or
// wrong-length packets, a packet readout that starts over or is updated in
// the middle, days without data.
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/port.h"
#include "tests/sim/peer_kit.h"

namespace corvant::sim {

// A meter as the module keeps it.
struct GtuMeter {
  std::string no485 = "001.0000001";  // the text the module lists it by
  int index = 0;
  std::string ident;    // identification line without CR LF; made from no485 when empty
  std::string readout;  // whole IEC readout (ident line, STX .. ETX, check); made up when empty
  std::string online;   // likewise for the online values
  std::string profile;  // likewise for the load profile
};

// An IEC readout: ident CR LF, STX, body, "!" CR LF, ETX and the XOR of
// everything after STX through ETX.
std::string IecReadout(const std::string& ident, const std::string& body);

enum class BusyKind { TooManyUsers, End };
enum class TunnelAnswer { Status0, Status6, Status7, Error0, Error1, Silent };

struct GtuModuleConfig {
  std::string password;              // empty: the prompt at once
  std::vector<GtuMeter> meters = {GtuMeter{}};
  std::uint32_t greetingDelayMs = 300;
  std::uint32_t replyDelayMs = 50;
  std::size_t packetSize = 64;       // data characters per packet
  int storedDays = 35;               // days of profile kept
  bool obisProfile = false;          // day lines "P.01(" instead of "1.4.0.1("
  bool startOnCarrier = false;       // behind a modem: the session starts with DCD
  bool callsOut = false;             // the calling modem's dialogue first
  int ringsBeforeAnswer = 2;
  std::uint32_t atTimeoutMs = 3000;  // a modem answer missing this long: start over with ATH
  int maxPasswordTries = 3;
};

class GtuModule {
 public:
  // On a connection that stands (or, with startOnCarrier, a line that waits for one).
  GtuModule(platform::Platform& platform, platform::Port& up, platform::Port* meter, GtuModuleConfig config = {});
  // Without a connection yet: Serve() each one as it comes.
  GtuModule(platform::Platform& platform, platform::Port* meter, GtuModuleConfig config = {});
  ~GtuModule();
  GtuModule(const GtuModule&) = delete;
  GtuModule& operator=(const GtuModule&) = delete;

  void Serve(platform::Port& up);   // a new connection: a new session on it
  void Listen(platform::Port& up);  // a listening port: a session per client that connects

  // --- switches -----------------------------------------------------------------
  void SetBusy(int sessions, BusyKind kind) { busyLeft_ = sessions; busyKind_ = kind; }
  void SetSilent(bool on) { silent_ = on; }
  void SetNoData(bool on) { noData_ = on; }
  void SetUpdating(int answers) { updatingLeft_ = answers; }
  void SpoilPackets(int n) { spoilPackets_ = n; }
  void RepeatPackets(int n) { repeatPackets_ = n; }
  // After the n-th packet of a readout is taken, the readout starts over at its first packet.
  void StartPacketsOverAfter(int n) { startOverAfter_ = n; }
  // The next `times` times the n-th packet of a readout is taken, the module
  // answers that it is updating its data (a DAT then starts the readout over).
  void SetUpdatingAfterPackets(int n, int times) { updateAfter_ = n; updatesLeft_ = times; }
  void WrongLengthPackets(int n) { wrongLength_ = n; }
  void SetDaysWithoutData(std::set<int> days) { emptyDays_ = std::move(days); }
  void SetOnlineEmpty(bool on) { onlineEmpty_ = on; }
  void SetRAnswers(std::deque<TunnelAnswer> a) { rAnswers_ = std::move(a); }  // the last one repeats
  void SetBAnswers(std::deque<TunnelAnswer> a) { bAnswers_ = std::move(a); }
  void SetReadyAfterS(int n) { sBeforeReady_ = n; }  // S answers before STATUS 3; -1 never

  // --- what it saw --------------------------------------------------------------
  int Sessions() const { return sessions_; }
  bool LoggedIn() const { return phase_ == Phase::Commands || phase_ == Phase::Tunnel; }
  bool TunnelOpen() const { return phase_ == Phase::Tunnel; }
  const std::vector<std::string>& Commands() const { return commands_; }
  const std::vector<std::string>& Passwords() const { return passwords_; }
  const std::vector<std::string>& AtLinesSent() const { return atSent_; }
  const std::vector<int>& DaysRequested() const { return days_; }
  int PacketsSent() const { return packetsSent_; }
  int CyclesAsked() const { return cyclesAsked_; }
  const std::string& ToMeter() const { return toMeter_; }
  // The packets of a readout as the module would send them now.
  std::vector<std::string> Packets(const std::string& text) const;
  // The profile lines the module keeps for day `day` back (1 = today).
  std::string Day(int day) const;
  const GtuModuleConfig& Config() const { return config_; }

 private:
  enum class Phase { Idle, Calling, Password, Commands, Tunnel, Closed };

  void Bind(platform::Port& up);
  void StartSession();
  void Greet();
  void OnUp();
  void OnMeter();
  void OnLines();
  void Line(const std::string& line);
  void CallingLine(const std::string& text);
  void SendAt(const std::string& line);
  void Command(const std::string& line);
  void Tunnel(const std::string& line);
  bool TunnelCommand(const std::string& line);
  void DataCommand(const std::string& what, const std::string& rest);
  void SendPacket();
  void DayCommand(const std::string& rest);
  void CyclesCommand(const std::string& rest);
  const GtuMeter* MeterAt(const std::string& digits) const;
  void Reply(const std::string& text);
  void CloseSoon();
  std::string Ident(const GtuMeter& m) const;
  std::string Readout(const GtuMeter& m) const;
  std::string Online(const GtuMeter& m) const;
  std::string Profile(const GtuMeter& m, int cycles) const;

  platform::Platform& platform_;
  platform::Port* up_ = nullptr;
  platform::Port* meter_;
  GtuModuleConfig config_;
  OneShot replyTimer_, closeTimer_, atTimer_;

  Phase phase_ = Phase::Idle;
  std::string rx_;
  std::string pending_;
  bool carrier_ = false;

  // Calling side of the modem dialogue.
  int atStep_ = 0;
  int rings_ = 0;
  std::vector<std::string> atSent_;

  int passwordTries_ = 0;
  bool packetMode_ = false;
  std::vector<std::string> packets_;
  std::size_t packetIndex_ = 0;

  int busyLeft_ = 0;
  BusyKind busyKind_ = BusyKind::TooManyUsers;
  bool silent_ = false, noData_ = false, onlineEmpty_ = false;
  int updatingLeft_ = 0, spoilPackets_ = 0, repeatPackets_ = 0, wrongLength_ = 0, startOverAfter_ = 0;
  int updateAfter_ = 0, updatesLeft_ = 0;
  std::set<int> emptyDays_;
  std::deque<TunnelAnswer> rAnswers_{TunnelAnswer::Status0}, bAnswers_{TunnelAnswer::Status0};
  int sBeforeReady_ = 1;
  int sSeen_ = 0;

  int sessions_ = 0, packetsSent_ = 0, cyclesAsked_ = -1;
  std::vector<std::string> commands_, passwords_;
  std::vector<int> days_;
  std::string toMeter_;
};

}  // namespace corvant::sim
