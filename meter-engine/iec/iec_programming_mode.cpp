// Programming mode: "E2_SETENA(1)" opens the meter for writes (states 34 and
// 35) and "E2_SETENA(0)" closes it again on the way out (state 92, after the
// disconnect state has sent it once itself).
#include "meter-engine/custom_lzqj.h"

namespace {
const char* const kSetenaOn = "E2_SETENA(1)";
}  // namespace

// ---- state 34 ----------------------------------------------------------------------------

void TCustomLZQJ::ms_SendSetena() {
  ActualSETENA = 0;
  SendIECCommand(kSetenaOn);
  LastCommand = "SETENA(1)";
  FirstOffSetena = true;
  Timer = Now();
  MachineState = 35;
}

// ---- state 35 ----------------------------------------------------------------------------

void TCustomLZQJ::ms_WaitForAcceptSetena() {
  const std::string tag = "ms_WaitForAcceptSetena";
  if (platform::TicksSince(Now(), Timer) > 3000 || GotNAK) {
    ++ActualSETENA;
    if (ActualSETENA < 5) {
      // The answer to the last send is used up: a NAK counts as one try only.
      ResetAnswerFlags();
      SendIECCommand(kSetenaOn);
      LastCommand = "SETENA(1)";
      FirstOffSetena = true;
      Timer = Now();
      return;
    }
    DebugLog("Status: Zbyt wiele prób wysłania S [" + tag + "]");
    MachineState = 254;
    if (LinkKeepsCarrier()) BreakOnlyMeter = true;
    ReportError(leTooManyTries, tag);
    ReportError(leDisconnect, tag);
    return;
  }
  if (GotACK && LastCommand == "SETENA(1)" && (FLZQJMode == lcmRRW || FLZQJMode == lcmS)) {
    StepResult = lrDefault;
    GoIdle();
  }
}

// ---- state 92 ----------------------------------------------------------------------------

void TCustomLZQJ::ms_ExitSetena() {
  SendIECCommand("E2_SETENA(0)");
  LastCommand = "SETENA(0)";
  FirstOffSetena = false;
  FCommandList.clear();
  Timer = Now();
  StepResult = leDisconnect;
  MachineState = 254;
}
