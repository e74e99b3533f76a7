#pragma once
// A simulated IEC 62056-21 meter (mode C), speaking as a meter on an optical
// head, a current loop or an RS-485 bus does: 7 data bits, even parity, one
// stop bit, starting at 300 Bd.
//
//  - sign-on: "/?!" CR LF and "/?" address "!" CR LF (only its own address or
//    none), "/C!" CR LF, and the maker's addressed sign-on "/A" address CR LF
//    (answered "/g" address CR LF; EMH meters take "/A" address "!" CR LF and
//    answer "/g" address "!" CR LF). The identification line is "/", the
//    three-letter maker code, the baud character and the type text, CR LF.
//  - option select ACK 0 Z Y CR LF: the meter moves to the rate of Z once the
//    message has arrived; Y "0" sends the data readout (STX, data lines,
//    "!" CR LF, ETX, BCC) and ends the session, Y "1" or "2" opens programming
//    mode with SOH "P0" STX "(" seed ")" ETX BCC; a Y with a table readout set
//    (SetTableReadout) sends that table.
//  - programming mode: P1/P2 passwords, R1/R2/R3/R5 reads answered with
//    STX data ETX BCC, W and E commands with ACK or NAK, "E2_SETENA(1)"/"(0)",
//    B0 ends the session (back to 300 Bd and the sign-on).
//  - the block check is the XOR of the bytes after the first SOH or STX up to
//    and including ETX; a request with a wrong one is answered NAK.
//  - after 120 s without a valid message the meter drops the session.
// Built only on a platform and a port, so it runs on the simulation backend
// (SimLine::B()) and on a real port (meter-sim) alike.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/event_loop.h"
#include "platform/port.h"

namespace corvant::sim {

// The families whose dialogues differ.
enum class IecFamily {
  Maker,      // the maker's meters ("/QVN", zUQ, UQR, ZRW ...): P0 seed, P1/P2, R1/R3 come without BCC
  MakerObis,  // the maker's OBIS meters (UQHN, ZOHN, UQR/ZRW from 04.00 ...): as Maker, plus "R1L()"
  Lzqj,       // EMH LZQJ/LZQM: no password; "E2_SETENA(1)" opens writes
  Lzm,        // EMH LZM: as Lzqj, answers a test command of its own generation only
  Vdew,       // EMH meters answering in the VDEW manner ("\@" in the line): "R5C.1.0()"
  Landis,     // "/LGZ" ZMD/ZFD/ZMG/ZFG: "R2D110()", clock without separators
  Abb,        // "/ABB": P1 with its password, "R5C.1.0()"
};

// How the meter closes its framed answers.
enum class IecBccStyle {
  Xor,            // ETX and the XOR block check
  BlankForZero,   // blanks count as 0 in the XOR; a check of 0 goes out as a blank (older LZM firmware)
  EtxWithoutBcc,  // ETX, no block check
  NoEtx,          // neither ETX nor block check (LZM answers without BCC)
};

// What a wrong password gets.
enum class IecReject { Nak, Silence };

struct IecMeterConfig {
  IecFamily family = IecFamily::Maker;
  std::string maker = "QVN";                       // three letters after "/"
  char baudChar = '5';                             // highest rate offered, "0".."9" or a letter
  std::string type = "zUQ-12345678-VP03.12";       // the rest of the identification line
  std::string address;                             // device address on a bus; empty: answers only without one
  std::string meterNumber = "12345678";
  std::string seed = "1A2B";                       // the password request's seed ("4826": no dynamic password)
  std::string password;                            // P1 password granting writes (blanks around it ignored)
  std::string readPassword = "4826";               // the maker's P2 for reading; empty: none
  std::uint32_t seedOffset = 0;                    // P2 for writing: hex(seed) + offset mod modulus, in hex
  std::uint32_t seedModulus = 0;                   // 0: no converted password is accepted
  std::uint32_t letterBaud = 19200;                // the rate of a letter baud character
  std::uint32_t signOnBaud = 300;                  // the rate of the sign-on, and after a session (a bus meter: the bus rate)
  int lzmGeneration = 6;                           // 1..6 (LZM only): which test command it accepts
  IecBccStyle bcc = IecBccStyle::Xor;
  IecReject rejectPassword = IecReject::Nak;
  std::uint32_t signOnDelayMs = 200;               // reaction time to the sign-on and option select
  std::uint32_t replyDelayMs = 20;                 // reaction time in programming mode
  std::uint32_t idleTimeoutMs = 120000;            // session dropped after this long without a valid message
  std::uint32_t interCharTimeoutMs = 1500;         // a message with a longer gap inside is dropped
  std::string readout;                             // data lines of the readout (CR LF each); empty: built-in
};

// A configuration with the identification line and the habits of a family.
IecMeterConfig IecPreset(IecFamily family);
// The password the maker's meters expect in P2 for writing: the seed read as
// hexadecimal, plus offset, modulo modulus, in upper-case hexadecimal of at
// least four digits. Empty when the seed is not hexadecimal or modulus is 0.
std::string IecConvertSeed(const std::string& seed, std::uint32_t offset, std::uint32_t modulus);
// XOR block check of the bytes of `s` from `from` to its end.
std::uint8_t IecBcc(const std::string& s, std::size_t from = 0);

class IecMeter {
 public:
  static constexpr char kSoh = 0x01, kStx = 0x02, kEtx = 0x03, kEot = 0x04, kAck = 0x06, kNak = 0x15;
  enum class Phase { SignOn, Identified, ProgrammingMode };
  enum class Access { None, Read, Write };

  IecMeter(platform::Platform& platform, platform::Port& port, IecMeterConfig config = {});
  ~IecMeter();
  IecMeter(const IecMeter&) = delete;
  IecMeter& operator=(const IecMeter&) = delete;

  // --- answers ------------------------------------------------------------------
  // Answer text (between STX and ETX) of a command, keyed by its plain form
  // ("R1T()", "R5C.1.0()"). kAck or kNak alone as the answer go out unframed.
  void SetAnswer(const std::string& command, std::string answer);
  void ClearAnswers();
  // Asked before the table with the plain command; an answer as for SetAnswer.
  std::function<std::optional<std::string>(const std::string& command)> OnCommand;
  // Data lines of a table readout for the mode character Y of the option select.
  void SetTableReadout(char y, std::string lines);
  // The value a W1 command wrote last at an address (empty when none).
  std::string Written(const std::string& address) const;

  // --- switches -----------------------------------------------------------------
  void SetSilent(bool on) { silent_ = on; }
  // Every received byte goes straight back (the echo of a current loop or a
  // half-duplex RS-485 converter).
  void SetEcho(bool on) { echo_ = on; }
  void SetReplyDelay(std::uint32_t ms);
  void SetBccStyle(IecBccStyle style) { config_.bcc = style; }
  // The next `count` framed answers carry a wrong block check; -1: all until 0.
  void SetBadBcc(int count) { badBcc_ = count; }
  // The next `count` programming-mode requests get NAK instead of their answer; -1: all.
  void SetNakReplies(int count) { nakReplies_ = count; }
  // Garbage put on the line before the next `count` answers; -1: before every one.
  void SetDebris(std::string bytes, int count = 1);
  // The next answer is not sent (once).
  void LoseNextAnswer() { loseNext_ = true; }
  void SetRejectPassword(IecReject r) { config_.rejectPassword = r; }
  void SetLzmGeneration(int g) { config_.lzmGeneration = g; }
  void SetPassword(const std::string& p) { config_.password = p; }
  // Puts bytes on the line now, outside any dialogue (chatter of another device).
  void SendRaw(const std::string& bytes);

  // --- state ----------------------------------------------------------------------
  const IecMeterConfig& Config() const { return config_; }
  Phase GetPhase() const { return phase_; }
  Access GetAccess() const { return access_; }
  bool Selected() const { return selected_; }  // addressed by the maker's "/A" sign-on
  std::uint32_t Baud() const { return port_.Baud(); }
  platform::TDateTime Clock();
  void SetClock(platform::TDateTime t);
  // The identification line as sent (with CR LF).
  std::string Identification() const;
  // The password P2 must carry for writes ("" when none is accepted).
  std::string WritePassword() const;

  // --- for tests ------------------------------------------------------------------
  // Every complete message received (as its bytes), and every answer sent.
  const std::vector<std::string>& Requests() const { return requests_; }
  const std::vector<std::string>& Replies() const { return replies_; }
  int RequestsTaken() const { return static_cast<int>(requests_.size()); }
  int RepliesSent() const { return static_cast<int>(replies_.size()); }
  int BadRequests() const { return badRequests_; }  // requests with a wrong block check
  int LineErrors() const { return lineErrors_; }    // chunks with parity or framing errors
  int SignOns() const { return signOns_; }          // identification lines sent
  int Sessions() const { return sessions_; }        // option selects taken
  void ClearLogs();
  std::function<void(const std::string&)> OnRequest;
  std::function<void(const std::string&)> OnReply;

 private:
  void OnData();
  void Parse();
  void Record(const std::string& message);
  bool TakeSignOn();
  bool TakeOptionSelect();
  bool TakeFrame();
  void HandleSignOn(const std::string& address, bool maker, bool emhForm);
  void HandleOptionSelect(char z, char y);
  void HandleCommand(const std::string& letters, const std::string& data);
  void HandlePassword(const std::string& letters, const std::string& data);
  void HandleRead(const std::string& command, const std::string& data);
  void HandleWrite(const std::string& command, const std::string& letters, const std::string& data);
  std::optional<std::string> AnswerOf(const std::string& command);
  void Reply(const std::string& answer);
  std::optional<std::string> BuiltIn(const std::string& address, bool noBrackets);
  std::optional<bool> LzmTest(const std::string& command);
  std::string ReadoutLines();
  std::string Frame(char start, const std::string& body);
  void Answer(std::string bytes, std::uint32_t delayMs, std::function<void()> after = {});
  void AnswerFramed(const std::string& body, std::function<void()> after = {});
  void AnswerByte(char c, std::function<void()> after = {});
  void Transmit();
  void EndSession();
  void CancelBaudSwitch();
  void Touch();

  platform::Platform& platform_;
  platform::Port& port_;
  IecMeterConfig config_;
  std::unique_ptr<platform::Timer> replyTimer_;
  std::unique_ptr<platform::Timer> idleTimer_;
  std::unique_ptr<platform::Timer> baudTimer_;
  std::uint32_t pendingBaud_ = 0;
  platform::Tick sendingUntil_ = 0;  // when the last answer has left the line

  std::string rx_;
  platform::Tick lastRx_ = 0;

  Phase phase_ = Phase::SignOn;
  Access access_ = Access::None;
  bool selected_ = false;       // the maker's "/A" sign-on chose this meter
  bool otherSelected_ = false;  // it chose another one: stay quiet until a break
  bool writesOpen_ = false;     // "E2_SETENA(1)" taken
  std::map<std::string, std::string> answers_;
  std::map<char, std::string> tables_;
  std::map<std::string, std::string> written_;

  bool silent_ = false;
  bool echo_ = false;
  int badBcc_ = 0;
  int nakReplies_ = 0;
  std::string debris_;
  int debrisCount_ = 0;
  bool loseNext_ = false;

  std::string pending_;
  std::function<void()> pendingAfter_;

  platform::TDateTime clockBase_ = 0;
  platform::Tick clockTick_ = 0;

  std::vector<std::string> requests_;
  std::vector<std::string> replies_;
  int badRequests_ = 0;
  int lineErrors_ = 0;
  int signOns_ = 0;
  int sessions_ = 0;
};

}  // namespace corvant::sim
