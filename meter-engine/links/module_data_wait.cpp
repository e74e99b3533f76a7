// State 2 when the answer comes through the GTu module (its readouts, profile
// and cycles, and the IEC answers through its modem tunnel): the module's
// "no data" and "updating" answers, resends counted against the connection's
// tries, and the answer taken from the meter's identification line on.
#include "meter-engine/custom_lzqj.h"
#include "meter-engine/iec/iec_answer_text.h"
#include "platform/text.h"

namespace {

bool Holds(const std::string& s, const std::string& x) { return s.find(x) != std::string::npos; }
bool OneOf(const std::string& s, std::initializer_list<const char*> list) {
  for (const char* x : list)
    if (s == x) return true;
  return false;
}
bool RegisterMode(TLZQJMode m) { return m == lcmRRW || m == lcmRR || m == lcmS; }
bool ReadoutMode(TLZQJMode m) { return (m >= lcmFR && m <= lcm05CFR) || (m >= lcmTabU1 && m <= lcmLog); }
// The modes that restart the dialogue when no answer comes.
bool RestartMode(TLZQJMode m) { return ReadoutMode(m) || m == lcmSimpleIEC; }
// The modes whose data answer ends the reading (with the module's day mode).
bool ReadingEndsMode(TLZQJMode m) {
  return ReadoutMode(m) || m == lcmGTuProfile || m == lcmGTuFR || m == lcmSimpleIEC || m == lcmGTu24;
}
bool WaitingMode(TLZQJMode m) {
  return ReadoutMode(m) || (m >= lcmGTuProfile && m <= lcmGTuFR) || m == lcmSimpleIEC;
}
constexpr std::int32_t kMaxUpdatingAnswers = 50;

}  // namespace

void TCustomLZQJ::FireMeterReading(std::int32_t counter, std::int32_t limit) {
  if (!OnOnMeterReading) return;
  try {
    OnOnMeterReading(*this, counter, limit);
  } catch (...) {
  }
}

void TCustomLZQJ::ms_WaitForDataGTu() {
  const std::string tag = "ms_WaitForData";
  ModuleConnectEventOnce(tag);
  if (!FConnected && (VDEW || ZMD || QVN_OBIS) && GotVDEWNumber) CompleteConnection(tag, "11");
  if (DataArrived) {
    DataArrived = false;
    Timer = Now();
    FireMeterReading(RecievedCounter, DataLimit);
  }
  if (!GotSTX && (FWithGPRS || FWithRadio || FWithModem) && !RegisterMode(FLZQJMode)) {
    const std::uint32_t since = platform::TicksSince(Now(), Timer);
    if (((FWithGPRS || FWithRadio) && since > 10000) || (FWithModem && since > 6000)) {
      DebugLog("Status: Autoponowienie [" + tag + "]");
      GotAnswer = false;
      if (FLZQJMode == lcmSimpleIEC) {
        MachineState = 25;
      } else {
        Counter = 1;
        ReadByModem();
      }
    }
    return;
  }
  if (platform::TimeUp(Now(), Timer, FWatchDogInterval + 1)) {
    StepBackOff(true);
    Timer = Now();
    DebugLog("Status: Brak odpowiedzi na polecenie " + MaskedCommand(LastCommand) + " " +
             platform::IntToStr(FWatchDogInterval) + " [" + tag + "]");
    DebugLog(SBuffer);
    Command = LastCommand;
    // The module's resends count against the connection's tries.
    if (++Counter > FConnectTries) {
      MachineState = 254;
      BreakOnlyMeter = true;
      ReportError(leTooManyTries, tag);
      return;
    }
    SendLinkText(LastCommand);
    Timer = Now();
    if (RestartMode(FLZQJMode)) {
      try {
        if (CommandCounter >= 3) {
          CommandCounter = 0;
          MachineState = 254;
          ReportError(leNoConnect, tag);
        } else {
          ++CommandCounter;
          if (FWithModem) {
            ReadByModem();
            DebugLog("Status: Ponowienie dane nie idą (1) [" + tag + "]");
          } else {
            InitClear();
            Command.clear();
            FCommandList.clear();
            MachineState = 22;
            DebugLog("Status: Ponowienie dane nie idą (2) [" + tag + "]");
          }
        }
      } catch (...) {
      }
      if (LinkKeepsCarrier()) BreakOnlyMeter = true;
    }
    return;
  }
  if (WaitingMode(FLZQJMode)) {
    if (typek == "LZM" && GotEndData && !Holds(SBuffer, "\x03"))
      MachineState = 65;
    else if (MainTimer && MainTimer->Interval() != 1000)
      MainTimer->SetInterval(1000);
  }
  if (GotNoData) {
    DebugLog("Status: Przystawka zwróciła brak danych [" + tag + "]");
    BreakOnlyMeter = true;
    ReportError(leNoDataAtGTU, tag);
    MachineState = 254;
    return;
  }
  if (GotDataActualization) {
    if (++Counter <= kMaxUpdatingAnswers) {
      SBuffer.clear();
      GotDataActualization = false;
      Timer = Now();
      SendLinkText(LastCommand);
      DebugLog("Status: Wysylam: " + LastCommand + " [" + tag + "]");
    } else {
      DebugLog("Status: TRWA AKTUALIZACJA DANYCH W PRZYSTAWCE [" + tag + "]");
      MachineState = 254;
      BreakOnlyMeter = true;
      ReportError(leGTUActualization, tag);
    }
    return;
  }
  if (!GotETX && !GotEOT) return;

  const bool anyCheck = Holds(LastCommand, "==G");
  std::string S = anyCheck ? SBuffer : iec::FromFirstStx(SBuffer, GotSTX);
  const bool checked = CheckCRC(S);
  if (checked || anyCheck) {
    // A meter's answer through the module's tunnel joins an online reading in
    // the form it was checked in, from its STX on, as on a direct link.
    const std::string answer = S;
    S = SBuffer;
    for (const char* maker : {"/QVN", "/EMH", "/LGZ", "/ABB"}) {
      const auto p = S.find(maker);
      if (p != std::string::npos) S.erase(0, p);
    }
    const auto endm = S.find("endm.");
    if (endm != std::string::npos) S.erase(endm);
    FDataList.push_back(S);
    CollectOnlineAnswer(answer, tag);
    if (ZMDState == 1) {
      const auto end = S.find("!\r\n\x03");
      ZMDBuff = end == std::string::npos ? std::string() : S.substr(1, end - 1);
    }
    DebugLog("Status: Odpowiedź: " + S + " [" + tag + "]");
    if (ReadingEndsMode(FLZQJMode)) {
      MachineState = 254;
      const bool outsideMeterPhase = ZMDState != 0 && OneOf(typek, {"ZMD", "ZFD", "ZMG", "ZFG", "ELSTER"});
      if (OnMeterReaded && !outsideMeterPhase) OnMeterReaded(*this, DataListText(), true);
      if (LinkKeepsCarrier()) BreakOnlyMeter = true;
    } else if (RegisterMode(FLZQJMode)) {
      MachineState = 1;
      IdleStart = Now();
    }
    if (OnCommandCompleted) {
      try {
        OnCommandCompleted(*this, LastCommand);
      } catch (...) {
      }
    }
  } else {
    DebugLog("*******************************");
    DebugLog("*  CRC ERROR [" + tag + "] *");
    DebugLog("*******************************");
    if (ReadingEndsMode(FLZQJMode)) {
      FDataList.push_back(S);
      if (LinkKeepsCarrier()) BreakOnlyMeter = true;
      ReportError(leDataCRCFailed, tag);
      if (OnMeterReaded) OnMeterReaded(*this, DataListText(), false);
      StepResult = leDataCRCFailed;
      MachineState = 254;
    } else if (RegisterMode(FLZQJMode)) {
      Command = LastCommand;
      MachineState = 3;
      StepResult = leDataCRCFailed;
    }
  }
  Timer = Now();
  ResetAnswerFlags();
}
