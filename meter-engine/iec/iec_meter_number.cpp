// The meter-number wait (state 49): VDEW, Landis and ABB meters and the
// maker's OBIS meters deliver their number in an answer of its own; it
// completes the connection, or leads to the daily profile of Landis and ABB
// meters. Five waits without it end the connection.
#include "meter-engine/custom_lzqj.h"
#include "meter-engine/profiles/landis_time.h"

void TCustomLZQJ::ConnectWithNumber(const std::string& connectedTag, std::uint32_t interval) {
  CompleteConnection("ms_WaitForMeterNumber", connectedTag);
  if (MainTimer) MainTimer->SetInterval(interval);
  Timer = Now();
}

void TCustomLZQJ::ms_WaitForMeterNumber() {
  const std::string tag = "ms_WaitForMeterNumber";
  DelayWithMessages(2000);
  if (!GotVDEWNumber) {
    ++ActualVDEWNumber;
    if (ActualVDEWNumber < 5) {
      SendIECCommand(LastCommand);
      DelayWithMessages(1000);
      return;
    }
    if (LinkKeepsCarrier()) BreakOnlyMeter = true;
    ReportError(leNoNumber, tag);
    MachineState = 254;
    return;
  }
  const bool dailyProfile = (ZMD || ABB) && FLZQJMode == lcm24;
  if (VDEW) {
    ConnectWithNumber("15", 5);
    GoIdle();
  }
  if (dailyProfile) {
    FActualDate = FDateFrom;
    if (ZMDState == 2) {
      ConnectWithNumber("16", 5);
      FirstBlock = true;
      MachineState = 51;
    } else {
      profiles::AskLandisTime(*this);
    }
  } else if (!QVN_OBIS && !VDEW) {  // a VDEW meter is connected once, above
    ConnectWithNumber("17", 50);
    GoIdle();
  }
  if (QVN_OBIS) {
    ConnectWithNumber("18", 50);
    if (FLZQJMode == lcm24)
      MachineState = 53;
    else if (FLZQJMode == lcmTabU1OBIS || FLZQJMode == lcmTabU2OBIS || FLZQJMode == lcmTabSOBIS)
      MachineState = 55;
    else
      GoIdle();
  }
}
