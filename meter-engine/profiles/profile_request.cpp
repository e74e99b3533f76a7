// The profile reading's request, the answer-wait frame that every profile
// wait state runs on its ticks, the no-profile step and the two closings.
#include <string>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/profiles/landis_time.h"
#include "meter-engine/profiles/profile_arithmetic.h"
#include "platform/text.h"

namespace {

constexpr char STX = '\x02', ETX = '\x03';

}  // namespace

void TCustomLZQJ::ReadProfile(std::int32_t CycBack, platform::TDateTime DFrom, platform::TDateTime DTo) {
  DebugLog("Status: Wejście w ReadProfile [ReadProfile]");
  SendTimeOut = 1;
  if (MainTimer) {
    // An idle connection ticks slower; the interval to come back to is the busy one.
    OldTimer = static_cast<std::int32_t>(IdleTicking ? BusyTickInterval : MainTimer->Interval());
    IdleTicking = false;
    // Ticks at 50 ms while the profile is read; OldTimer keeps the interval to go back to.
    MainTimer->SetInterval(50);
  }
  FCyclesBack = CycBack;
  FDateFrom = DFrom;
  FDateTo = DTo;
  NoProfile = false;
  FLZQJMode = lcm24;
  IsProfileReaded = true;
  // A ZRW with a QVN soft number from 500 to 599 is marked NoProfile, and the flag is only reset
  // above, so it stays set into the dialogue started below.
  if (typek == "ZRW" && GetQVNSoft() >= 500 && GetQVNSoft() <= 599) NoProfile = true;
  if (typek == "LZM") {
    // No profile dialogue is known for these meters.
    NoProfileStep("ReadProfile");
    return;
  }
  // QVN_OBIS goes to state 53, the LZQM and LZQJ types to 37, meters that are neither ABB nor ZMD
  // to 47, and the rest ask the Landis time at once from the first day with an empty buffer.
  if (QVN_OBIS) {
    MachineState = 53;
  } else if (platform::OneOf(typek, {"LZQM", "LZQJ", "LZQJ(s)"})) {
    MachineState = 37;
  } else if (!ABB && !ZMD) {
    MachineState = 47;
  } else {
    UQRbuff.clear();
    FActualDate = FDateFrom;
    profiles::AskLandisTime(*this);
  }
}

// Every profile step sends its questions through here: the list is replaced, not appended to, and
// an empty list still moves to state 1.
void TCustomLZQJ::QueueProfileCommands(const std::vector<std::string>& commands) {
  FCommandList.clear();
  for (const auto& c : commands) FCommandList.push_back(c);
  MachineState = 1;
  IdleStart = Now();
}

// Example: "\x02abc\x03xy" gives "abc"; without STX the text starts at 0, without ETX it runs to
// the end.
std::string TCustomLZQJ::InnerText(const std::string& answer) {
  const auto stx = answer.find(STX);
  const std::size_t from = stx == std::string::npos ? 0 : stx + 1;
  const auto etx = answer.find(ETX, from);
  return answer.substr(from, etx == std::string::npos ? std::string::npos : etx - from);
}

// When a re-index leaves no periods: nothing collected means no profile, else the closing state
// with IndexFound lets the wait state close with what it has.
void TCustomLZQJ::NothingLeftToRead(std::uint8_t closingState) {
  if (UQRbuff.empty()) {
    NoProfile = true;
    return;
  }
  CycleState = closingState;
  IndexFound = true;
}

// Example: a 15-minute period, NextCycle 10:15 and n = 2 give NextCycle 10:45 and LastCycle 10:30.
void TCustomLZQJ::PassBoundaries(std::int64_t n) {
  const platform::TDateTime period = profiles::Period(Czu);
  NextCycle += n * period;
  LastCycle = NextCycle - period;
}

void TCustomLZQJ::NoProfileStep(const std::string& tag) {
  if (LinkKeepsCarrier()) BreakOnlyMeter = true;
  ReportError(leNoProfileData, tag);
  MachineState = 254;
}

// Retries the last command through state 3 until CommandCounter reaches FMaxTries, then ends in
// 254; the OBIS spelling calls OnError itself with an empty text and sets StepResult instead of
// using ReportError.
void TCustomLZQJ::ProfileNoAnswer(const std::string& tag, const ProfileWaitRules& rules) {
  Timer = Now();
  DebugLog("Status: Brak odpowiedzi na polecenie " + MaskedCommand(LastCommand) + " [" + tag + "]");
  if (CommandCounter >= FMaxTries) {
    if (LinkKeepsCarrier()) BreakOnlyMeter = true;
    if (rules.obisGiveUpSpelling) {
      if (OnError) {
        // A throwing handler is swallowed so that the state still becomes 254.
        try {
          OnError(*this, "", leNoResponse);
        } catch (...) {
        }
      }
      DebugLog("Error: leNoReponse [" + tag + "]");
      StepResult = leNoResponse;
    } else {
      ReportError(leNoResponse, tag);
    }
    MachineState = 254;
    return;
  }
  Command = LastCommand;
  MachineState = 3;
}

// Answer means a framed answer with a good CRC is in `answer`; Handled means the next state is
// already set; Waiting means call again next tick. Arriving data restarts the watchdog first, so a
// long answer still coming in is not taken for silence.
TCustomLZQJ::ProfileWait TCustomLZQJ::ProfileAnswerWait(const std::string& tag,
                                                        const ProfileWaitRules& rules,
                                                        std::string& answer) {
  if (DataArrived) {
    DataArrived = false;
    Timer = Now();
    if (rules.progressOnData) FireMeterReading(RecievedCounter, DataLimit);
  }
  if (platform::TicksSince(Now(), Timer) > FWatchDogInterval || (rules.nakIsSilence && GotNAK)) {
    ProfileNoAnswer(tag, rules);
    return ProfileWait::Handled;
  }
  // Runs before any frame is looked at, so the caller's no-data rule can end the tick on its own.
  if (rules.insideLimit && rules.insideLimit()) return ProfileWait::Handled;
  if (GotSTX && GotETX) {
    const auto stx = SBuffer.find(STX);
    answer = stx == std::string::npos ? SBuffer : SBuffer.substr(stx);
    if (CheckCRC(answer)) return ProfileWait::Answer;
    const std::string middle = (rules.shortCrcLines ? "*  CRC ERROR [" : "*  CRC ERROR  [") + tag + "] *";
    const std::string row(rules.shortCrcLines ? 40 : middle.size(), '*');
    DebugLog(row);
    DebugLog(middle);
    DebugLog(row);
    // A bad CRC is retried like silence, under the same try limit.
    if (CommandCounter >= FMaxTries) {
      MachineState = 254;
      if (LinkKeepsCarrier()) BreakOnlyMeter = true;
      ReportError(leDataCRCFailed, tag);
    } else {
      Command = LastCommand;
      MachineState = 3;
    }
    Timer = Now();
    ResetAnswerFlags();
    return ProfileWait::Handled;
  }
  DelayWithMessages(10);
  return ProfileWait::Waiting;
}

// `buffer` itself is rewritten to the framed text, and it becomes the only FDataList entry.
void TCustomLZQJ::CloseProfileReading(std::string& buffer) {
  buffer = Header + MakeSTXFrame(buffer + "!\r\n");
  FDataList.clear();
  FDataList.push_back(buffer);
  if (OnMeterReaded) OnMeterReaded(*this, DataListText(), true);
  if (LinkKeepsCarrier()) BreakOnlyMeter = true;
  MachineState = 254;
}

void TCustomLZQJ::FinishReading() {
  UQRbuff += "!\r\n";
  // The first FDataList entry is kept ahead of the framed UQRbuff; with none, the text starts with
  // CR LF.
  const std::string first = FDataList.empty() ? std::string() : FDataList.front();
  const std::string text = first + "\r\n" + MakeSTXFrame(UQRbuff);
  FDataList.clear();
  FDataList.push_back(text);
  if (OnMeterReaded) OnMeterReaded(*this, DataListText(), true);
  MachineState = 254;
  if (LinkKeepsCarrier()) BreakOnlyMeter = true;
}
