// Landis ZMD family and ABB profiles: the meter's time (and date), then one
// day block per request from the evening before to the morning after.
#include <cmath>
#include <string>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/profiles/profile_parsers.h"
#include "platform/text.h"

namespace {

const std::string kDayTag = "ms_WaitForDobowyZMD";

bool Holds(const std::string& s, const std::string& x) { return s.find(x) != std::string::npos; }

// "0" yymmdd hhmm.
std::string DayMark(platform::TDateTime day, const char* hhmm) {
  return "0" + platform::FormatDateTime("yymmdd", day) + hhmm;
}

}  // namespace

void TCustomLZQJ::ms_GetZMDTime() {
  const std::string tag = "ms_GetZMDTime";
  DelayWithMessages(2000);
  if (GotZMDTime) {
    if (typek != "ZMG" && typek != "ZFG") {
      MachineState = 84;
      Timer = Now();
      SBuffer.clear();
      ZMDDATE.clear();
      GotZMDDate = false;
      LastCommand = "R50.9.2()";
      WriteToPort(WrapForTransport(MakeIECCommand(LastCommand)));
    } else {
      FireNotify(OnConnect);
      FConnected = true;
      DebugLog("Status: FConnected=True [" + tag + "]");
      ConnectionDangerState = false;
      DebugLog("Status: ConnectionDangerState=False [" + tag + "]");
      DebugLog("Status: Connected19A [" + tag + "]");
      if (MainTimer) MainTimer->SetInterval(5);
      Timer = Now();
      FirstBlock = true;
      MachineState = 51;
    }
    return;
  }
  ActualVDEWNumber += 1;
  if (ActualVDEWNumber >= 5) {
    if (LinkKeepsCarrier()) BreakOnlyMeter = true;
    ReportError(leNoNumber, tag);
    MachineState = 254;
    return;
  }
  WriteToPort(WrapForTransport(MakeIECCommand(LastCommand)));
  DelayWithMessages(3000);
}

void TCustomLZQJ::ms_GetZMDDate() {
  const std::string tag = "ms_GetZMDDate";
  DelayWithMessages(2000);
  if (GotZMDDate) {
    if (!FConnected) {
      FireNotify(OnConnect);
      FConnected = true;
      DebugLog("Status: FConnected=True [" + tag + "]");
      ConnectionDangerState = false;
      DebugLog("Status: ConnectionDangerState=False [" + tag + "]");
      DebugLog("Status: Connected19B [" + tag + "]");
    }
    if (MainTimer) MainTimer->SetInterval(5);
    Timer = Now();
    FirstBlock = true;
    MachineState = 51;
    return;
  }
  ActualVDEWNumber += 1;
  if (ActualVDEWNumber >= 5) {
    if (LinkKeepsCarrier()) BreakOnlyMeter = true;
    ReportError(leNoNumber, tag);
    MachineState = 254;
    return;
  }
  WriteToPort(WrapForTransport(MakeIECCommand(LastCommand)));
  DelayWithMessages(3000);
}

void TCustomLZQJ::ms_GetZMDBlock() {
  std::string from;
  if (FirstBlock) {
    from = DayMark(FActualDate - 1, "2359");
    FirstBlock = false;
  } else {
    from = DayMark(FActualDate, "0014");
  }
  QueueProfileCommands({"R5P.01(" + from + ";" + DayMark(FActualDate + 1, "0001") + ")"});
}

void TCustomLZQJ::ms_WaitForDobowyZMD() {
  if (DataArrived) {
    DataArrived = false;
    Timer = Now();
    FireMeterReading(RecievedCounter, DataLimit);
  }
  const bool error = Holds(SBuffer, "ERROR");
  const bool before = std::trunc(FActualDate) < std::trunc(FDateTo);
  auto header = [&] { return ZMDNR + "\r\n" + ZMDTIME + "\r\n" + ZMDDATE + "\r\n"; };
  if (platform::TicksSince(Now(), Timer) > FWatchDogInterval || GotNAK || error) {
    Timer = Now();
    DebugLog("Status: Brak odpowiedzi na polecenie " + LastCommand + " [" + kDayTag + "]");
    if (!error && CommandCounter < FMaxTries) {
      Command = LastCommand;
      MachineState = 3;
    } else if (error && before) {
      // No data that day: on to the next.
      DebugLog("Status: Inkrementuję o 1 [" + kDayTag + "]");
      FActualDate += 1;
      MachineState = 51;
    } else if (error && ZMDState == 2) {
      CloseProfileReading(ZMDBuff);
      ZMDState = 0;
    } else if (error) {
      UQRbuff = header() + UQRbuff;
      CloseProfileReading(UQRbuff);
    } else {
      if (LinkKeepsCarrier()) BreakOnlyMeter = true;
      ReportError(leNoResponse, kDayTag);
      MachineState = 254;
    }
    ResetAnswerFlags();
    return;
  }
  std::string answer;
  if (ProfileAnswerWait(kDayTag, {}, answer) != ProfileWait::Answer) return;
  const auto from = answer.find("P.01");
  if (from == std::string::npos) throw profiles::MalformedAnswer("a day block without P.01");
  const std::string s = answer.substr(from, answer.find('\x03', from) - from);
  // Step on while the day is before the last one asked, so that a span
  // ending before it starts ends too.
  if (ZMDState == 2) {
    if (before) {
      ZMDBuff += s;
      DebugLog("Status: Doczytuję odbieram i inkrementuję [" + kDayTag + "]");
      FActualDate += 1;
      MachineState = 51;
    } else {
      ZMDBuff += s;
      CloseProfileReading(ZMDBuff);
      ZMDState = 0;
    }
  } else if (before) {
    UQRbuff += s;
    DebugLog("Status: Odbieram i inkrementuje [" + kDayTag + "]");
    FActualDate += 1;
    MachineState = 51;
  } else {
    UQRbuff = header() + UQRbuff + s;
    CloseProfileReading(UQRbuff);
  }
  Timer = Now();
  ResetAnswerFlags();
}
