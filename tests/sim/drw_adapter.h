#pragma once
// A simulated DRW adapter: the box at the far end of a modem call that stands
// in front of a meter. When the call comes up (carrier detect rises on its
// line, or CarrierUp() is called) it announces itself: a ready prompt
// ("DRW 2.10" and "DRW>"), a password request ("DRW 2.10" and "HASLO:"), or
// both in one go. The password comes as SOH "0100PI" password EOT and is
// answered SOH "0100T" EOT (accepted) or SOH "0100N" EOT (rejected; or the
// text "DRW: BRAK DOSTEPU" when `deniedText` is set). Once ready it passes
// bytes transparently to the meter behind it (`meter`) and back.
//
//   PortPipe call(p);  SimLine meterLine(p);
//   HayesModem modem(p, line.B(), &call.A());
//   DrwAdapter drw(p, call.B(), &meterLine.A(), {.password = "1234"});
#include <cstdint>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/port.h"
#include "tests/sim/peer_kit.h"

namespace corvant::sim {

struct DrwAdapterConfig {
  std::string password;                 // empty: no password, the ready prompt at once
  std::string version = "2.10";
  std::uint32_t greetingDelayMs = 500;  // from the carrier to the greeting
  std::uint32_t replyDelayMs = 50;
  bool greetBoth = false;               // password request and ready prompt together
  bool deniedText = false;              // reject with the text form
};

class DrwAdapter {
 public:
  DrwAdapter(platform::Platform& platform, platform::Port& up, platform::Port* meter, DrwAdapterConfig config = {});
  ~DrwAdapter();
  DrwAdapter(const DrwAdapter&) = delete;
  DrwAdapter& operator=(const DrwAdapter&) = delete;

  void CarrierUp();    // the call stands: greet
  void CarrierDown();  // the call ended: back to waiting
  void SetSilent(bool on) { silent_ = on; }  // greets and answers nothing

  bool Transparent() const { return transparent_; }
  const std::vector<std::string>& Passwords() const { return passwords_; }  // as received
  int Greetings() const { return greetings_; }

 private:
  void OnUp();
  void OnMeter();
  void OnLines();
  void Reply(const std::string& text);

  platform::Port& up_;
  platform::Port* meter_;
  DrwAdapterConfig config_;
  OneShot greetTimer_, replyTimer_;
  std::string pending_;
  bool carrier_ = false;
  bool silent_ = false;
  bool transparent_ = false;
  std::string rx_;
  std::vector<std::string> passwords_;
  int greetings_ = 0;
};

}  // namespace corvant::sim
