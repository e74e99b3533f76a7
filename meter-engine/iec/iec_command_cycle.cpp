// The IEC command cycle: state 3 sends the command taken by the idle state,
// state 4 waits for ACK or NAK to writes and executes, state 2 collects data
// answers and checks their block check, state 65 collects LZM answers that
// carry none. Time-outs raise the pause before the next send.
#include <initializer_list>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/iec/iec_answer_text.h"
#include "meter-engine/iec/iec_data_answer.h"
#include "meter-engine/links/module_answer.h"
#include "platform/text.h"

namespace {

constexpr char SOH = '\x01', ETX = '\x03';

bool StartsWith(const std::string& s, const char* x) { return s.rfind(x, 0) == 0; }
bool StartsWithAny(const std::string& s, std::initializer_list<const char*> list) {
  for (const char* x : list)
    if (StartsWith(s, x)) return true;
  return false;
}
bool ObisTableMode(TLZQJMode m) { return m == lcmTabU1OBIS || m == lcmTabU2OBIS || m == lcmTabSOBIS; }
// lcmFR to lcm05CFR and lcmTabU1 to lcmLog.
bool ReadoutMode(TLZQJMode m) { return (m >= lcmFR && m <= lcm05CFR) || (m >= lcmTabU1 && m <= lcmLog); }

const std::string kBreakMark = std::string(1, SOH) + "B0";

}  // namespace

// One step of the pause before each send: 1, 110, 220, 495. The data wait
// keeps the pause at 110 on modem, GPRS and radio links.
void TCustomLZQJ::StepBackOff(bool dataWait) {
  const bool slow = dataWait && (FWithModem || FWithGPRS || FWithRadio);
  if (SendTimeOut == 1)
    SendTimeOut = 110;
  else if (SendTimeOut == 110 && !slow)
    SendTimeOut = 220;
  else if (SendTimeOut == 220 && !slow)
    SendTimeOut = 495;
}

std::string TCustomLZQJ::DataListText() const {
  std::string text;
  for (const auto& line : FDataList) text += line + "\r\n";
  return text;
}

// ---- state 3 -----------------------------------------------------------------------------

void TCustomLZQJ::ms_SendCommand() {
  const std::string tag = "ms_SendCommand";
  if (CommandCounter >= FMaxTries) {
    DebugLog("Status: Zbyt wiele prób wysłania polecenia: " + MaskedCommand(LastCommand) + " [" + tag + "]");
    Command.clear();
    MachineState = 254;
    if (LinkKeepsCarrier()) BreakOnlyMeter = true;
    Timer = Now();
    ReportError(leTooManyTries, tag);
    ReportError(leDisconnect, tag);
    return;
  }
  if (platform::Holds(Command, "E2TS()")) FDoIdle = false;
  ++CommandCounter;
  ResetAnswerFlags();
  DelayWithMessages(SendTimeOut);
  if (platform::Holds(LastCommand, kBreakMark)) {
    MachineState = 254;
    if (LinkKeepsCarrier()) BreakOnlyMeter = true;
    return;
  }
  if (IsMakerType() && platform::Holds(Command, "W1Z(") && !QVN_OBIS) {
    // These meters take the clock write only character by character; the
    // thread blocks between the characters, so nothing else runs meanwhile.
    for (char c : MakeIECCommand(Command)) {
      WriteCharToPort(static_cast<std::uint8_t>(c));
      Platform().Sleep(5);
    }
  } else {
    if (typek == "UQR" && platform::Holds(Command, "W1U()")) Command.insert(Command.find("W1U()") + 4, PassToU);
    SendIECCommand(Command);
  }
  DebugLog("Status: Wysyłam polecenie..." + MaskedCommand(Command) + " [" + tag + "]");
  LastCommand = Command;
  Command.clear();
  Timer = Now();
  StepResult = lrSending;
  if (StartsWithAny(LastCommand, {"W1", "W2", "W5", "E2", "==S"})) {
    MachineState = 4;
  } else if (StartsWithAny(LastCommand, {"R1", "R2", "R3", "R5", "==G"})) {
    if (isbcc) {
      if (FLZQJMode == lcm24) {
        if (platform::OneOf(typek, {"LZQM", "LZQJ(s)"})) {
          MachineState = 78;
        } else {
          Timer = Now();
          if (typek == "LZQJ")
            MachineState = CycleState == 1 ? 74 : 76;
          else
            MachineState = QVN_OBIS ? 69 : 86;
        }
      } else if (ObisTableMode(FLZQJMode)) {
        MachineState = 72;
      } else {
        MachineState = platform::OneOf(typek, {"UQR", "ZRW"}) && !trybuqra.empty() ? 67 : 2;
      }
    }
    if ((ZMD || ABB) && FLZQJMode == lcm24) MachineState = 82;
    if (!isbcc && !ZMD) MachineState = 65;
    // A Landis meter's read outside the daily profile, announced without a
    // block check: its answer is collected like any other data answer.
    if (!isbcc && ZMD && FLZQJMode != lcm24) MachineState = 2;
  } else {
    MachineState = 1;
    IdleStart = Now();
  }
}

// ---- state 4 -----------------------------------------------------------------------------

void TCustomLZQJ::ms_WaitForAcceptCommand() {
  const std::string tag = "ms_WaitForAcceptCommand";
  if (breaking) {
    StepResult = leDisconnect;
    MachineState = 254;
    return;
  }
  const std::uint32_t elapsed = platform::TicksSince(Now(), Timer);
  const bool timedOut = LastCommand == "W1Y05()"
                            ? elapsed > 30000
                            : (elapsed > FWatchDogInterval || elapsed > 6000);
  if (timedOut) {
    StepBackOff(false);
    Command = LastCommand;
    MachineState = 3;
    return;
  }
  if (GotNAK) {
    // A NAK decides even when an ACK came in the same interval: the command
    // was not taken, so it is sent again and not reported as completed.
    DebugLog("Status: Polecenie odrzucone \"" + MaskedCommand(LastCommand) + "\" [" + tag + "]");
    Command = LastCommand;
    MachineState = 3;
    StepResult = leCommandRejected;
  } else if (GotACK) {
    DebugLog("Status: Polecenie przyjęte \"" + MaskedCommand(LastCommand) + "\" [" + tag + "]");
    MachineState = 1;
    // The idle keep-alive of a VDEW meter holds a standing connection open,
    // but a profile reading that has nothing left to ask cannot go on: the
    // keep-alive taken does not hold the idle time limit off then.
    if (!(LastCommand == kVdewKeepAlive && FLZQJMode == lcm24)) IdleStart = Now();
    if (platform::Holds(LastCommand, kBreakMark)) {
      StepResult = leDisconnect;
      MachineState = 254;
    }
    if (OnCommandCompleted) {
      try {
        OnCommandCompleted(*this, LastCommand);
      } catch (...) {
      }
    }
  }
  if (GotACK || GotNAK) {
    Timer = Now();
    ResetAnswerFlags();
  }
}

// ---- state 2 -----------------------------------------------------------------------------

void TCustomLZQJ::CompleteConnection(const std::string& tag, const std::string& connectedTag) {
  try {
    if (OnConnect) OnConnect(*this);
    FConnected = true;
    DebugLog("Status: FConnected=True [" + tag + "]");
    ConnectionDangerState = false;
    DebugLog("Status: ConnectionDangerState=False [" + tag + "]");
    DebugLog("Status: Connected" + connectedTag + " [" + tag + "]");
  } catch (...) {
  }
}

void TCustomLZQJ::ms_WaitForData() {
  const std::string tag = "ms_WaitForData";
  if (FWithGTu) {
    ms_WaitForDataGTu();
    return;
  }
  if (iec::DataWaitOpening(*this, tag)) return;
  if (platform::TicksSince(Now(), Timer) > FWatchDogInterval || (GotNAK && FLZQJMode != lcm24)) {
    iec::AskAgain(*this, tag);
    if (iec::AnswerEndsReading(*this)) {
      iec::RestartAfterSilence(*this, tag);
    }
    return;
  }
  iec::WaitForReadingData(*this);
  if (!GotETX && !GotEOT) return;

  // A complete answer.
  const bool anyCheck = platform::Holds(LastCommand, "==G");
  std::string S = anyCheck ? SBuffer : iec::FromFirstStx(SBuffer, GotSTX);
  const bool checked = CheckCRC(S);
  if (checked || anyCheck) {
    if (ABB) S += "\r\n";
    iec::AcceptDataAnswer(*this, S, S, tag, iec::AnswerEndsReading(*this));
  } else {
    iec::RejectDataAnswer(*this, S, tag, iec::AnswerEndsReading(*this));
  }
  Timer = Now();
  ResetAnswerFlags();
}

// ---- state 65 ----------------------------------------------------------------------------

void TCustomLZQJ::ms_WaitForDataLZMWBCC() {
  const std::string tag = "ms_WaitForDataLZMWBCC";
  if (DataArrived) {
    DataArrived = false;
    Timer = Now();
    FireMeterReading(RecievedCounter, DataLimit);
  }
  auto completed = [&] {
    if (!OnCommandCompleted) return;
    try {
      OnCommandCompleted(*this, LastCommand);
    } catch (...) {
    }
  };
  const bool noAnswer = platform::TicksSince(Now(), Timer) > FWatchDogInterval || GotNAK;
  if (iec::RegisterMode(FLZQJMode)) {
    if (noAnswer) {
      NoLzmAnswer(tag);
    } else if (GotLN && GotPN) {
      FDataList.push_back(SBuffer);
      DebugLog(FDataList.back());
      MachineState = 1;
      IdleStart = Now();
      // These answers end at their last bracket; the online decoder takes
      // each one closed by ETX, as the checked answers come.
      std::string S = iec::FromFirstStx(SBuffer, true);
      if (!platform::Holds(S, std::string(1, ETX))) S += ETX;
      CollectOnlineAnswer(S, tag);
      completed();
    }
  } else if (ReadoutMode(FLZQJMode) && GotEndData) {
    FDataList.push_back(SBuffer);
    if (OnMeterReaded) OnMeterReaded(*this, DataListText(), true);
    DebugLog(SBuffer);
    DebugLog(FDataList.back());
    MachineState = 254;
    if (LinkKeepsCarrier()) BreakOnlyMeter = true;
    completed();
  } else if (iec::AnswerEndsReading(*this) && GotEndData) {
    // The module's profile and readings and the simple IEC request: the data
    // is taken as the data wait takes a complete answer of the mode, from the
    // module cut as it hands a readout over.
    const std::string S = iec::FromFirstStx(SBuffer, GotSTX);
    iec::AcceptDataAnswer(*this, FWithGTu ? links::ModuleReadout(SBuffer) : S, S, tag, true);
    Timer = Now();
    ResetAnswerFlags();
  } else if (noAnswer) {
    // The other modes take no answer here, but their wait ends all the same.
    if (FWithGTu) {
      // A reading through the module: its data wait asks again.
      MachineState = 2;
      ModuleDataSilence(tag);
    } else {
      NoLzmAnswer(tag);
    }
  }
  DelayWithMessages(100);
}

// No answer (or a NAK): the plain command at once, then the framed one from
// state 3, which gives up after MaxTries sends.
void TCustomLZQJ::NoLzmAnswer(const std::string& tag) {
  Timer = Now();
  StepBackOff(false);
  DebugLog("Status: Brak odpowiedzi na polecenie " + MaskedCommand(LastCommand) + " [" + tag + "]");
  WriteToPort(LastCommand);
  Command = LastCommand;
  MachineState = 3;
  ReportError(leNoResponse, tag);
}
