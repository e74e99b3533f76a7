// Acceptance of the passwords sent by the password request: P2 (state 42)
// and P1 (state 43). An ACK completes the connection and leads to the idle
// state, a profile or the meter-number query; no ACK within the time limit
// sends the password again, five times in all.
#include <initializer_list>

#include "meter-engine/custom_lzqj.h"
#include "platform/text.h"

namespace {


}  // namespace

void TCustomLZQJ::GoIdle() {
  MachineState = 1;
  IdleStart = Now();
}

// The number query of the maker's OBIS meters: "R1L()", answered in state 49.
void TCustomLZQJ::AskForMeterNumber(bool stampTimer) {
  SBuffer.clear();
  if (stampTimer) Timer = Now();
  ActualVDEWNumber = 1;
  LastCommand = "R1L()";
  SendIECCommand(LastCommand);
  MachineState = 49;
}

void TCustomLZQJ::ContinueAfterPassword(bool dynamic) {
  const bool oldUQ = (typek == "UQR" || typek == "ZRW") && StaryUQR;
  if (oldUQ && !trybuqra.empty()) {
    MachineState = 45;
  } else if (oldUQ && !QVN_OBIS) {
    Timer = Now();
    if (dynamic && FLZQJMode == lcm24)
      MachineState = 47;
    else
      GoIdle();
  } else if (oldUQ) {
    AskForMeterNumber(false);
  } else if (IsMakerType() && !QVN_OBIS) {
    if (dynamic) DebugLog(".");
    Timer = Now();
    if (FLZQJMode == lcm24)
      MachineState = 47;
    else
      GoIdle();
  } else if (ABB && !QVN_OBIS) {
    SBuffer.clear();
    Timer = Now();
    ActualVDEWNumber = 0;  // five waits for the number, whatever the last connection left
    LastCommand = "R5C.1.0()";
    SendIECCommand(LastCommand);
    MachineState = 49;
  } else if (IsMakerType() || ABB) {
    AskForMeterNumber(!dynamic);
  }
}

// ---- state 42 ----------------------------------------------------------------------------

void TCustomLZQJ::ms_WaitForAcceptDynamicPass() {
  const std::string tag = "ms_WaitForAcceptDynamicPass";
  if (platform::Holds(LastCommand, "P2(") && GotACK) {
    if (!QVN_OBIS) CompleteConnection(tag, "13");
    if (!FWithGPRS && !FWithRadio && MainTimer) MainTimer->SetInterval(5);
    DelayWithMessages(500);
    ContinueAfterPassword(true);
    return;
  }
  if (platform::TicksSince(Now(), Timer) <= 3000) return;
  Timer = Now();
  ++ActualP2;
  if (ActualP2 < 5) {
    SendIECCommand(LastCommand);
    DelayWithMessages(350);
    return;
  }
  if (LinkKeepsCarrier()) BreakOnlyMeter = true;
  ReportError(lePasswordRejected, tag);
  MachineState = 254;
}

// ---- state 43 ----------------------------------------------------------------------------

void TCustomLZQJ::ms_WaitForAcceptStaticPass() {
  const std::string tag = "ms_WaitForAcceptStaticPass";
  if (platform::Holds(LastCommand, "P1(") && GotACK) {
    if (!QVN_OBIS && !ABB) CompleteConnection(tag, "14");
    if (!FWithGPRS && !FWithRadio && MainTimer) MainTimer->SetInterval(5);
    ContinueAfterPassword(false);
    return;
  }
  // The stamp is not renewed: after the first 6000 ms the further sends
  // follow one per step.
  if (platform::TicksSince(Now(), Timer) <= 6000) return;
  ++ActualP1;
  if (ActualP1 < 5) {
    SendIECCommand(LastCommand);
    DelayWithMessages(500);
    if (FWithGPRS || FWithRadio) DelayWithMessages(1000);
    return;
  }
  if (LinkKeepsCarrier()) BreakOnlyMeter = true;
  ReportError(leSPasswordRejected, tag);
  MachineState = 254;
}
