// The DRW adapter behind a modem call: its banner (state 8) and the answer to
// the password (state 9). A password request wins over a ready prompt seen in
// the same answer: the link counts as ready only once the password is taken.
#include "meter-engine/custom_lzqj.h"
#include "meter-engine/links/modem_connected.h"
#include "meter-engine/links/adapter_login.h"

namespace {
// The password message goes between these; its logged form has the password starred.
const char* const kDrwPasswordBefore = "\x01" "0100PI";
const char* const kDrwPasswordAfter = "\x04";
TSecretText DrwPasswordMessage(const std::string& password) {
  return TSecretText::Around(kDrwPasswordBefore, password, kDrwPasswordAfter);
}
}  // namespace

// The adapter or module accepted the link.
void TCustomLZQJ::LinkReady(const std::string& word, const std::string& tag, std::int32_t result) {
  DebugLog("Status: " + word + " Says READY [" + tag + "]");
  Timer = Now();
  MachineState = 1;
  IdleStart = Now();
  links::AnnounceModemConnected(*this, tag);
  StepResult = result;
}

void TCustomLZQJ::ms_WaitForDRW() {
  const std::string tag = "ms_WaitForDRW";
  if (!GotDRWPassword && !GotDRWOK && !platform::TimeUp(Now(), Timer, FDRWDelay + 1) && !breaking) return;
  if (!GotDRWPassword && !GotDRWOK) {
    DebugLog("Status: Brak połączenia z przystawką DRW [" + tag + "]");
    ReportError(leDRWNotRespond, tag);
    MachineState = 254;
    return;
  }
  if (!GotDRWPassword) {
    LinkReady("DRW", tag, 8);
    return;
  }
  DebugLog("Status: Chcemy hasełka! No to masz [" + tag + "]");
  Timer = Now();
  SBuffer.clear();
  Counter = 1;
  GotDRWOK = GotDRWPassword = DRWPassAccepted = DRWPassRejected = false;
  WriteToPort(WrapForTransport(DrwPasswordMessage(FDRWPassword)));
  MachineState = 9;
}

void TCustomLZQJ::ms_WaitForDRWLogging() {
  links::WaitForAdapterLogin(*this, "ms_WaitForDRWLogging",
                             {GotDRWPassword, GotDRWOK, DRWPassRejected, DRWPassAccepted, "DRW", "DRW",
                              leDRWNotRespond, leDRWBadPassword, "DRW", 8, kDrwPasswordBefore, kDrwPasswordAfter});
}
