// The maker's OBIS profile: clock and period, then one range request per day
// (per six hours over the radio link) or one for the cycles back, then the
// closing registers; and the OBIS user tables, one request each.
#include <string>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/profiles/profile_arithmetic.h"
#include "meter-engine/profiles/profile_parsers.h"
#include "meter-engine/profiles/profile_ranges.h"
#include "meter-engine/profiles/profile_work_io.h"
#include "meter-engine/profiles/summer_time.h"
#include "platform/text.h"

namespace {

const std::string kTag = "ms_WaitForAcceptQuestionOBIS";
const std::string kBlockTag = "ms_GetQVNOBISBlock";


// Ten digits, two each for year, month, day, hour and minute, as the P.01 range requests take
// them.
std::string RangeTime(platform::TDateTime t) { return platform::FormatDateTime("yymmddhhnn", t); }

// A range answer from "P.01(" through its last ")", with CR LF.
std::string RangeRecords(const std::string& answer) {
  const auto from = answer.find("P.01(");
  if (from == std::string::npos) throw profiles::MalformedAnswer("a range answer without P.01(");
  const std::string s = answer.substr(from);
  auto end = s.find(")!\r\n\x03");
  if (end == std::string::npos && s.find(")\r\n!\r\n\x03") == std::string::npos) end = s.find(")\r\n\x03");
  if (end == std::string::npos) end = s.find(")\r\n!\r\n\x03");
  if (end == std::string::npos) throw profiles::MalformedAnswer("a range answer without its end");
  return s.substr(0, end + 1) + "\r\n";
}

}  // namespace

// A ZRW with soft 600 or more: not asked R1C0 or R1VI, and its profile comes from the R1R
// registers.
bool TCustomLZQJ::IsNewZRW() const { return typek == "ZRW" && GetQVNSoft() >= 600; }

std::vector<std::string> TCustomLZQJ::ObisPreliminaryQuestions() const {
  std::vector<std::string> questions;
  if (typek == "UQR") questions.push_back("R1TP(0)");
  if (!IsNewZRW()) questions.push_back("R1C0()");
  questions.push_back("R1T()");
  return questions;
}

std::vector<std::string> TCustomLZQJ::ObisClosingQuestions() const {
  std::vector<std::string> questions;
  if (!IsNewZRW()) questions.push_back("R1C0()");
  questions.push_back("R1L()");
  if (!IsNewZRW()) questions.push_back("R1VI()");
  questions.push_back("R1T()");
  return questions;
}

// Every answer of the reading counts one: the preliminary ones, one per range
// asked (a range without data too) and the closing ones. A new ZRW gets the
// whole span in one request; a UDV 2.08 too, but it asks again at each step
// when the meter has no data, so its steps are counted.
std::int32_t TCustomLZQJ::ObisAnswersExpected() const {
  // A loaded copy, so the day-span changes ObisDaySpan makes are not kept.
  const std::int32_t ranges =
      profiles::ObisRangeRequests(profiles::LoadProfileWork(*this), ObisStep(), ObisRangeDays(), IsNewZRW());
  return static_cast<std::int32_t>(ObisPreliminaryQuestions().size() + ObisClosingQuestions().size()) + ranges;
}

double TCustomLZQJ::ObisStep() const { return FWithELESTER ? 0.25 : 1.0; }

// A whole day for UDV 2.08 and new ZRW, whose one request covers the span, else the step.
double TCustomLZQJ::ObisRangeDays() const { return IsUDV208 || IsNewZRW() ? 1.0 : ObisStep(); }

// True once the range at FActualDate reaches the end of the last day; with rangeDays 0.25 and a
// last day from midnight, that is from 18:00 on.
bool TCustomLZQJ::ObisSpanAsked() const { return profiles::ObisLastRange(FActualDate, FDateTo, ObisRangeDays()); }

// MaxCycles is the number of answers expected and IleCykli counts answers; NoOBISProfile stays set
// until a range answer arrives, and the closing answers fold it into NoProfile.
void TCustomLZQJ::ms_GetQVNOBISPreInfo() {
  GotDT = GotCzu = false;
  CycleState = 1;
  IleCykli = 0;
  MaxCycles = ObisAnswersExpected();
  QueueProfileCommands(ObisPreliminaryQuestions());
  NoOBISProfile = true;
}

void TCustomLZQJ::ms_GetQVNOBISBlock() {
  CycleState = 2;
  FCommandList.clear();
  const bool familyA = typek == "UQR" || typek == "ZRW" || typek == "XUR" || typek == "UQHN" ||
                       typek == "ZOHN";
  // Sets NoProfile so that the end of this method leaves state 254 in place; no request is queued.
  auto tooMuch = [&] {
    if (LinkKeepsCarrier()) BreakOnlyMeter = true;
    ReportError(leNoProfileData, kBlockTag);
    MachineState = 254;
    NoProfile = true;
  };
  std::string request;
  if (FCyclesBack != 0) {
    // CyclesBack + 1 periods before the newest started period up to the boundary after it, both as
    // PrepareOBISRange set them in winter time.
    const std::string range = "R3P.01(" + RangeTime(LastCycle) + ";" + RangeTime(NextCycle) + ")";
    if (IsNewZRW()) {
      // Up to 105 periods R1R(81), up to 210 R1R(82), up to 840 R1R(83); more is reported as no
      // profile data.
      if (FCyclesBack <= 105) {
        request = "R1R(81)";
        DebugLog("Status: 105 cykli [" + kBlockTag + "]");
      } else if (FCyclesBack <= 210) {
        request = "R1R(82)";
        DebugLog("Status: 210 cykli [" + kBlockTag + "]");
      } else if (FCyclesBack <= 840) {
        request = "R1R(83)";
        DebugLog("Status: 840 cykli [" + kBlockTag + "]");
      } else {
        tooMuch();
      }
    } else {
      request = range;
    }
    DebugLog(platform::FormatDateTime("hh:nn:ss dd-mm-yyyy", LastCycle));
    DebugLog(platform::FormatDateTime("hh:nn:ss dd-mm-yyyy", NextCycle));
  } else {
    platform::TDateTime from, to;
    // UDV 2.08 asks the whole span up to one minute before the midnight after the last day; the
    // others one step, e.g. 06:00 with step 0.25 gives 06:00 to 11:59.
    if (IsUDV208) {
      from = profiles::ToWinterTime(FDateFrom);
      to = profiles::ToWinterTime(FDateTo + 1) - profiles::kMinute;
    } else {
      from = profiles::ToWinterTime(FActualDate);
      to = profiles::ToWinterTime(FActualDate + ObisStep()) - profiles::kMinute;
    }
    const std::string range = "R3P.01(" + RangeTime(from) + ";" + RangeTime(to) + ")";
    // A new ZRW is always in familyA, so only a new ZRW takes the register branch.
    if (!familyA || !IsNewZRW()) {
      request = range;
    } else {
      // The days from the first day to LastCycle, the midnight after the last day aligned to the
      // period, choose the register: up to 1, 2 or 8.
      LastCycle = profiles::AlignToPeriod(Czu, FDateTo + 1);
      const double days = LastCycle - FDateFrom;
      if (days > 8) {
        tooMuch();
      } else {
        FActualDate = FDateTo;  // one request covers the span
        if (days <= 1) {
          request = "R1R(81)";
          DebugLog("Status: 1 dzień [" + kBlockTag + "]");
        } else if (days <= 2) {
          request = "R1R(82)";
          DebugLog("Status: 2 dni [" + kBlockTag + "]");
        } else {
          request = "R1R(83)";
          DebugLog("Status: 8 dni [" + kBlockTag + "]");
        }
      }
    }
  }
  if (!request.empty()) FCommandList.push_back(request);
  Timer = Now();
  if (!NoProfile) MachineState = 1;
  IdleStart = Now();
}

void TCustomLZQJ::ms_GetQVNOBISPostInfo() {
  GotDT = GotCzu = GotVI = GotVDEWNumber = false;
  ActualVDEWNumber = 1;
  CycleState = 4;
  QueueProfileCommands(ObisClosingQuestions());
}

void TCustomLZQJ::ms_WaitForAcceptQuestionOBIS() {
  const double step = ObisStep();
  ProfileWaitRules rules;
  rules.obisGiveUpSpelling = true;
  // A range without data: NAK, or ERR03 from other than the UDV 2.08 and 2.09.
  // It is skipped, and the span ends where an answered range would end it.
  rules.insideLimit = [&] {
    if (CycleState != 2 || !(GotNAK || (GotERR03 && !IsUDV208))) return false;
    // A skipped range counts as an answer for progress, and a cycles-back reading ends after its
    // one request whatever the span check said.
    IleCykli += 1;
    DebugLog("Status: Brak danych z doby [" + kTag + "]");
    ResetAnswerFlags();
    if (ObisSpanAsked()) {
      CycleState = 3;
      MachineState = 71;
    } else {
      // A UDV 2.08 NAK also steps on although its request covers the span; ObisAnswersExpected
      // counts those steps.
      FActualDate += step;
      MachineState = 70;
    }
    if (FCyclesBack != 0) {
      CycleState = 3;
      MachineState = 71;
    }
    FireMeterReading(IleCykli, MaxCycles);
    return true;
  };
  std::string answer;
  // Without nakIsSilence a NAK is left to insideLimit, which acts only in state 2; in other states
  // the wait runs on to the watchdog.
  if (ProfileAnswerWait(kTag, rules, answer) != ProfileWait::Answer) return;
  const std::string inner = InnerText(answer);

  switch (CycleState) {
    case 1:
      IleCykli += 1;
      if (platform::Holds(inner, "0.9.1") && platform::Holds(inner, "0.9.2")) {
        GotDT = true;
        ActTime = profiles::GetDTOBIS(inner);
        DebugLog(platform::FormatDateTime("dd-mm-yyyy hh:nn:ss", ActTime));
        // A new ZRW is not asked R1C0, so its period is taken as 15 with the clock.
        if (IsNewZRW()) {
          GotCzu = true;
          Czu = 15;
        }
      }
      if (platform::Holds(inner, "133.0.0")) {
        GotCzu = true;
        Czu = profiles::GetCzuOBIS(inner);
        DebugLog("Status: CZU: " + platform::IntToStr(Czu) + " [" + kTag + "]");
      }
      if (GotDT && GotCzu && !NoProfile) {
        if (!profiles::PeriodUsable(Czu)) {
          NoProfile = true;
        } else {
          LastCycle = profiles::AlignToPeriod(Czu, ActTime);
          NextCycle = LastCycle + profiles::Period(Czu);
          profiles::ProfileWork w = profiles::LoadProfileWork(*this);
          profiles::PrepareOBISRange(w);
          profiles::StoreProfileWork(*this, w);
        }
      }
      break;
    case 2:
      NoOBISProfile = false;
      IleCykli += 1;
      UQRbuff += RangeRecords(answer);
      // A UDV 2.08 asked the whole span, so its one answered range ends the ranges.
      if (ObisSpanAsked() || IsUDV208)
        CycleState = 3;
      else
        FActualDate += step;
      if (FCyclesBack != 0) CycleState = 3;
      // ERR03 alongside a good answer from a UDV 2.08 ends the reading as no profile.
      if (GotERR03 && IsUDV208) NoProfile = true;
      break;
    case 4:
      UQRbuff = inner + UQRbuff;
      IleCykli += 1;
      if (platform::Holds(inner, "0.9.1") && platform::Holds(inner, "0.9.2")) GotDT = true;
      if (platform::Holds(inner, "133.0.0")) GotCzu = true;
      if (platform::Holds(inner, "0.6.0") && platform::Holds(inner, "0.6.128")) GotVI = true;
      if (platform::Holds(inner, "C.1.0")) GotVDEWNumber = true;
      // A new ZRW is asked neither R1C0 nor R1VI, so these flags cannot come from its answers.
      if (IsNewZRW()) GotVI = GotCzu = true;
      NoProfile = NoProfile || NoOBISProfile;
      break;
    default:
      break;
  }

  FireMeterReading(IleCykli, MaxCycles);
  if (NoProfile) {
    NoProfileStep(kTag);
  } else if ((CycleState == 1 && GotDT && GotCzu) || CycleState == 2) {
    MachineState = 70;
  } else if (CycleState == 3) {
    MachineState = 71;
  } else if (CycleState == 4 && GotDT && GotCzu && GotVI && GotVDEWNumber) {
    CloseProfileReading(UQRbuff);
  } else {
    MachineState = 1;
    IdleStart = Now();
  }
  Timer = Now();
  ResetAnswerFlags();
}

void TCustomLZQJ::ms_GetUserTableOBIS() {
  CycleState = 1;
  std::vector<std::string> queue;
  // Only the three table modes queue a request; any other mode queues none.
  if (FLZQJMode == lcmTabU1OBIS) queue.push_back("R3TAB(0)");
  if (FLZQJMode == lcmTabU2OBIS) queue.push_back("R3TAB(1)");
  if (FLZQJMode == lcmTabSOBIS) queue.push_back("R3TAB(2)");
  QueueProfileCommands(queue);
}

void TCustomLZQJ::ms_WaitForUserTableOBIS() {
  ProfileWaitRules rules;
  rules.progressOnData = true;
  std::string answer;
  if (ProfileAnswerWait("ms_WaitForUserTableOBIS", rules, answer) != ProfileWait::Answer) return;
  // The one table answer goes before anything already in UQRbuff and closes the reading.
  if (CycleState == 1) {
    UQRbuff = InnerText(answer) + UQRbuff;
    CloseProfileReading(UQRbuff);
  } else {
    MachineState = 1;
    IdleStart = Now();
  }
  Timer = Now();
  ResetAnswerFlags();
}
