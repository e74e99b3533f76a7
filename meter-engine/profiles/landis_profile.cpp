// Landis ZMD family and ABB profiles: the meter's time (and date), then one
// day block per request from the evening before to the morning after.
#include <cmath>
#include <string>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/profiles/landis_time.h"
#include "meter-engine/profiles/profile_parsers.h"
#include "platform/text.h"

namespace {

const std::string kDayTag = "ms_WaitForDobowyZMD";


// "0" yymmdd hhmm.
std::string DayMark(platform::TDateTime day, const char* hhmm) {
  return "0" + platform::FormatDateTime("yymmdd", day) + hhmm;
}

// The meter answered its time (and date): the link counts as connected.
void AnnounceConnected(TCustomLZQJ& c, const std::string& tag, const char* step) {
  c.FireNotify(c.OnConnect);
  c.FConnected = true;
  c.DebugLog("Status: FConnected=True [" + tag + "]");
  c.ConnectionDangerState = false;
  c.DebugLog("Status: ConnectionDangerState=False [" + tag + "]");
  c.DebugLog("Status: " + std::string(step) + " [" + tag + "]");
}

// On to the day blocks, the first one from the evening before.
void StartDayBlocks(TCustomLZQJ& c) {
  if (c.MainTimer) c.MainTimer->SetInterval(5);
  c.Timer = c.Now();
  c.FirstBlock = true;
  c.MachineState = 51;
}

// No time or date yet: ask again, up to five tries, then the reading ends
// with leNoNumber.
void AskAgainOrGiveUp(TCustomLZQJ& c, const std::string& tag) {
  c.ActualVDEWNumber += 1;
  if (c.ActualVDEWNumber >= 5) {
    if (c.LinkKeepsCarrier()) c.BreakOnlyMeter = true;
    c.ReportError(leNoNumber, tag);
    c.MachineState = 254;
    return;
  }
  c.WriteToPort(c.WrapForTransport(c.MakeIECCommand(c.LastCommand)));
  c.DelayWithMessages(3000);
}

}  // namespace

void profiles::AskLandisTime(TCustomLZQJ& c) {
  c.MachineState = 83;
  c.Timer = c.Now();
  c.SBuffer.clear();
  c.ZMDTIME.clear();
  c.GotZMDTime = false;
  c.ActualVDEWNumber = 1;
  if (c.typek == "ZMD" || c.typek == "ZFD" || c.ABB) {
    c.LastCommand = "R50.9.1()";
    c.SendIECCommand(c.LastCommand);
  } else if (c.typek == "ZMG" || c.typek == "ZFG") {
    c.LastCommand = "R2C001()";
    c.SendIECCommand(c.LastCommand);
  }
}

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
      AnnounceConnected(*this, tag, "Connected19A");
      StartDayBlocks(*this);
    }
    return;
  }
  AskAgainOrGiveUp(*this, tag);
}

void TCustomLZQJ::ms_GetZMDDate() {
  const std::string tag = "ms_GetZMDDate";
  DelayWithMessages(2000);
  if (GotZMDDate) {
    if (!FConnected) {
      AnnounceConnected(*this, tag, "Connected19B");
    }
    StartDayBlocks(*this);
    return;
  }
  AskAgainOrGiveUp(*this, tag);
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
  const bool error = platform::Holds(SBuffer, "ERROR");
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
