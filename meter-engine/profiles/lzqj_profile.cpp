// LZQJ profiles: period, date, time and the bounds of the profile memory,
// then one day block per request.
#include <cmath>
#include <string>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/profiles/profile_arithmetic.h"
#include "meter-engine/profiles/profile_parsers.h"
#include "meter-engine/profiles/profile_ranges.h"
#include "meter-engine/profiles/profile_work_io.h"
#include "platform/text.h"

namespace {

// kTag names the header wait in ProfileAnswerWait, NoProfileStep and the log lines, and kDayTag
// names the day-block wait in the same way.
const std::string kTag = "ms_WaitForAcceptQuestionLZQJ";
const std::string kDayTag = "ms_WaitForDobowyLZQJ";


}  // namespace

void TCustomLZQJ::ms_WaitForAcceptQuestionLZQJ() {
  std::string answer;
  if (ProfileAnswerWait(kTag, {}, answer) != ProfileWait::Answer) return;
  const std::string inner = InnerText(answer);
  auto progress = [&](std::int32_t counter) { FireMeterReading(counter, MaxCycles); };
  // Answers are only collected while CycleState is 1, the header questions. Any other state falls
  // back to idle at the else branch.
  if (CycleState == 1) {
    // Date and time are recognised by a mark in the answer text, while the period and the two
    // memory bounds are recognised by LastCommand, the command just sent.
    if (platform::Holds(inner, "29.")) {
      GotDT = true;
      ActDate = profiles::ParseIECDate(inner);
      ZMDDATE = inner;
      progress(2);
    }
    if (platform::Holds(inner, "28.")) {
      GotDT2 = true;
      // ActTime is built on whatever ActDate holds when this answer arrives.
      ActTime = profiles::ParseIECTime(inner) + ActDate;
      // DiffTime is the PC clock minus the meter clock. Later steps use it to estimate the meter's
      // time without asking the meter.
      DiffTime = Platform().Now() - ActTime;
      ZMDTIME = inner;
      progress(3);
    }
    if (platform::Holds(LastCommand, "R1_lp()")) {
      GotCzu = true;
      Czu = profiles::GetCzuLZQJ(inner);
      DebugLog("Status: CZU: " + platform::IntToStr(Czu) + " [" + kTag + "]");
      progress(1);
    }
    if (platform::Holds(LastCommand, "R29001(980101980101)")) {
      GotDB = true;
      MemStart = profiles::GetLZQJHeaderDT(inner);
      DebugLog("Status: PPHeader:" + inner + " [" + kTag + "]");
      progress(4);
    }
    if (platform::Holds(LastCommand, "R29001(500101500101)")) {
      GotUB = true;
      MemEnd = profiles::GetLZQJHeaderDT(inner);
      if (FCyclesBack != 0) FDateTo = MemEnd;
      DebugLog("Status: PPHeader:" + inner + " [" + kTag + "]");
      progress(5);
    }
    // The range is set only once all five answers are in. Until then each answer leads back to
    // idle to wait for the next one.
    if (GotDT && GotDT2 && GotCzu && GotDB && GotUB) {
      IleCykli = 0;
      // With Czu 15 and a meter time of 10:37:20, LastCycle is 10:30 and NextCycle is 10:45.
      LastCycle = profiles::AlignToPeriod(Czu, ActTime);
      NextCycle = LastCycle + profiles::Period(Czu);
      // With no cycles back, the first day is the day before FDateFrom. With more than one, it is
      // FDateTo, which was set to MemEnd above. With exactly one, it is MemEnd plus 5000 days.
      if (FCyclesBack == 0)
        FActualDate = FDateFrom - 1;
      else if (FCyclesBack > 1)
        FActualDate = FDateTo;
      else
        FActualDate = MemEnd + 5000;
      // PrepareLZQJRange works on a copy that is stored back before its result is checked, so
      // whatever it changed is kept even when the range does not fit.
      profiles::ProfileWork w = profiles::LoadProfileWork(*this);
      const bool fits = profiles::PrepareLZQJRange(w);
      profiles::StoreProfileWork(*this, w);
      if (!fits) {
        NoProfileStep(kTag);
        return;
      }
      CycleState = 2;
      FWatchDogInterval = 5000;
      MachineState = 75;
    } else {
      MachineState = 1;
      IdleStart = Now();
    }
  } else {
    MachineState = 1;
    IdleStart = Now();
  }
  Timer = Now();
  ResetAnswerFlags();
}

void TCustomLZQJ::ms_GetLZQJBlock() {
  // The same yymmdd text is used as both the start and the end, so each request asks for exactly
  // one day.
  const std::string d = platform::FormatDateTime("yymmdd", FActualDate);
  QueueProfileCommands({"R29040(" + d + d + ")"});
}

void TCustomLZQJ::ms_WaitForDobowyLZQJ() {
  ProfileWaitRules rules;
  rules.nakIsSilence = true;
  std::string answer;
  if (ProfileAnswerWait(kDayTag, rules, answer) != ProfileWait::Answer) return;
  // IleCykli restarts at 0 once the header is complete, so the first day block reports progress 6,
  // after the five header steps.
  IleCykli += 1;
  FireMeterReading(IleCykli + 5, MaxCycles);
  const auto from = answer.find("P.P");
  if (from == std::string::npos) throw profiles::MalformedAnswer("a day block without P.P");
  // The block runs from "P.P" to the next ETX byte. If there is no ETX, the length passed to
  // substr is huge, and substr then takes the rest of the answer.
  const std::string s = answer.substr(from, answer.find('\x03', from) - from);
  // Step on while the day is before the last one asked, so that a span
  // ending before it starts ends too.
  if (std::trunc(FActualDate) < std::trunc(FDateTo) && FCyclesBack != 1) {
    UQRbuff += s;
    DebugLog("Status: Odbieram i inkrementuje [" + kDayTag + "]");
    FActualDate += 1;
    MachineState = 75;
  } else {
    // The raw time and date answers go in front of every collected block before the reading is
    // closed.
    UQRbuff = ZMDTIME + ZMDDATE + UQRbuff + s;
    CloseProfileReading(UQRbuff);
  }
  Timer = Now();
  ResetAnswerFlags();
}
