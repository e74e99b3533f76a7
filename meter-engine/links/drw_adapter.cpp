// The DRW adapter behind a modem call: its banner (state 8) and the answer to
// the password (state 9). A password request wins over a ready prompt seen in
// the same answer: the link counts as ready only once the password is taken.
#include "meter-engine/custom_lzqj.h"

namespace {
// The password message; its logged form has the password starred.
TSecretText DrwPasswordMessage(const std::string& password) {
  return TSecretText::Around("\x01" "0100PI", password, "\x04");
}
}  // namespace

// The adapter or module accepted the link.
void TCustomLZQJ::LinkReady(const std::string& word, const std::string& tag, std::int32_t result) {
  DebugLog("Status: " + word + " Says READY [" + tag + "]");
  Timer = Now();
  MachineState = 1;
  IdleStart = Now();
  if (OnModemConnect) OnModemConnect(*this);
  ModemConnected = true;
  DebugLog("Status: ModemConnected=True [" + tag + "]");
  ConnectionDangerState = false;
  DebugLog("Status: ConnectionDangerState=False [" + tag + "]");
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
  const std::string tag = "ms_WaitForDRWLogging";
  if (!GotDRWPassword && !GotDRWOK && !DRWPassRejected && !DRWPassAccepted &&
      !platform::TimeUp(Now(), Timer, 10001) && !breaking)
    return;
  if (!GotDRWPassword && !GotDRWOK && !DRWPassRejected && !DRWPassAccepted) {
    DebugLog("Status: Brak połączenia z przystawką DRW [" + tag + "]");
    ReportError(leDRWNotRespond, tag);
    MachineState = 254;
    return;
  }
  if (DRWPassRejected || GotDRWPassword) {
    if (Counter >= 3) {
      DebugLog("Status: Brak połączenia z przystawką DRW [" + tag + "]");
      ReportError(leDRWBadPassword, tag);
      MachineState = 254;
      return;
    }
    ++Counter;
    DebugLog("Status: Nie podobało się hasełko więc powtórka [" + tag + "]");
    Timer = Now();
    SBuffer.clear();
    GotDRWOK = GotDRWPassword = DRWPassAccepted = DRWPassRejected = false;
    WriteToPort(WrapForTransport(DrwPasswordMessage(FDRWPassword)));
    return;
  }
  LinkReady("DRW", tag, 8);
}
