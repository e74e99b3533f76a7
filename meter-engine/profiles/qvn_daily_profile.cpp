// The maker's daily profile: the meter's clock, period and configuration word,
// a bisection over record time stamps for the first wanted record, then block
// requests with a clock check before each, and the closing registers.
#include <string>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/profiles/profile_arithmetic.h"
#include "meter-engine/profiles/profile_params.h"
#include "meter-engine/profiles/profile_parsers.h"
#include "meter-engine/profiles/profile_ranges.h"
#include "meter-engine/profiles/profile_work_io.h"
#include "platform/text.h"

namespace {

const std::string kTag = "ms_WaitForAcceptQuestionUQR";

// A running clock passes the few seconds before a period's start within five
// answers a second apart (whole seconds from 4 s before to the start itself);
// a clock that gives more answers there stands still, and waiting for it to
// start a new record would never end.
constexpr std::int32_t kClockAnswersInsideTheWindow = 8;

// How far the meter's clock told by the PC's may be ahead of the meter's own
// after the answers' time on a slow or jittery link.
constexpr std::int32_t kLineLeewaySeconds = 5;


std::string Clock(platform::TDateTime t) { return platform::FormatDateTime("hh:nn:ss", t); }

// The records of a block answer from the first "(" through the last record's
// ")", with CR LF.
std::string BlockRecords(const std::string& answer) {
  const auto open = answer.find('(');
  if (open == std::string::npos) throw profiles::MalformedAnswer("a block without records");
  std::string s = answer.substr(open);
  auto end = s.find(")\r\n!\r\n\x03");
  if (end == std::string::npos) end = s.find(")\r\n\x03");
  if (end == std::string::npos) throw profiles::MalformedAnswer("a block without its end");
  return s.substr(0, end + 1) + "\r\n";
}

}  // namespace

void TCustomLZQJ::ms_GetQVNPreInfo() {
  GotDT = GotCzu = GotC4 = GotVI = false;
  CycleState = 1;
  ProfileParamsOK = false;
  QueueProfileCommands({typek == "UDV" ? "R1C1()" : "R1C4()", IszUQ2 ? "R1C1()" : "R1C0()", "R1T()"});
}

void TCustomLZQJ::ms_FindQVNProfileIndex() {
  if (FCyclesBack != 0) {
    // The periods to read, no more than the memory holds (PrepareQVNSearch).
    SI = Max - IleCykli + 1;
    UB = Max;
    DB = SI;
    CycleState = 5;
    IndexFound = true;
    MachineState = 89;
    return;
  }
  IndexFound = false;
  CycleState = 2;
  QueueProfileCommands({profiles::MakeIndexQuery(SI, Max, MaxReadG, IszUQ4)});
}

void TCustomLZQJ::ms_CheckTimeQVN() {
  // A check before a new block starts its count; asking again within one does not.
  if (CycleState != 4) ClockAnswersInsideTheWindow = 0;
  CycleState = 4;
  QueueProfileCommands({"R1T()"});
}

void TCustomLZQJ::ms_GetQVNBlock() {
  IndexFound = false;
  CycleState = 6;
  FCommandList.clear();
  const profiles::BlockIndex at = profiles::GetBlockIndex(SI, Max);
  const std::int32_t count = profiles::BlockRequestCount(IleCykli, MaxRead, at.index);
  UB = count;
  const std::string request = profiles::MakeBlockRequest(at, count, MaxReadG, IszUQ4);
  std::vector<std::string> queue;
  if (!request.empty()) queue.push_back(request);
  SI += count;
  IleCykli -= count;
  IndexFound = IleCykli < 1 || SI > Max;
  QueueProfileCommands(queue);
}

void TCustomLZQJ::ms_GetQVNPostInfo() {
  GotDT = GotCzu = GotVI = false;
  CycleState = 7;
  std::vector<std::string> queue;
  if (MustGetVI) queue.push_back("R1VI()");
  queue.push_back(IszUQ2 ? "R1C1()" : "R1C0()");
  queue.push_back("R1T()");
  QueueProfileCommands(queue);
}

void TCustomLZQJ::ms_WaitForAcceptQuestionUQR() {
  std::string answer;
  if (ProfileAnswerWait(kTag, {}, answer) != ProfileWait::Answer) return;
  const std::string inner = InnerText(answer);
  std::string processed = inner;

  auto meterClock = [&](const std::string& text, bool& ok) {
    const platform::TDateTime t = profiles::GetDTUQR(text, Platform().Now(), ok);
    if (!ok) DebugLog("Status: Wywaliło GETDTUQR:" + text + "[GetDTUQR]");
    return t;
  };

  switch (CycleState) {
    case 1: {
      if (platform::Holds(inner, "28.") && platform::Holds(inner, "29.")) {
        GotDT = true;
        bool ok = false;
        ActTime = meterClock(inner, ok);
        // How far the meter's clock is from the PC's, to tell the meter's time later on.
        DiffTime = ok ? Platform().Now() - ActTime : 0;
        DebugLog(platform::FormatDateTime("dd-mm-yyyy hh:nn:ss", ActTime));
      }
      if (platform::Holds(inner, "110.0") && !IszUQ2) {
        GotCzu = true;
        Czu = profiles::GetCzu1100(inner);
        DebugLog("CZU: " + platform::IntToStr(Czu));
      }
      if (platform::Holds(inner, "110.1") && IszUQ2) {
        GotCzu = true;
        Czu = profiles::GetCzu1101(inner, IszUQ4);
        DebugLog("CZU: " + platform::IntToStr(Czu));
      }
      if ((typek == "UDV" && platform::Holds(inner, "110.1")) || (typek != "UDV" && platform::Holds(inner, "110.4"))) {
        GotC4 = true;
        C4 = profiles::GetC4Word(inner);
        DebugLog("C4: " + platform::IntToStr(C4));
        const profiles::ProfileParams p =
            profiles::SetProfileReadParams(typek, GetQVNSoft(), C4, FWithGPRS || FWithRadio);
        MustGetVI = p.MustGetVI;
        MaxRead = p.MaxRead;
        MaxReadG = p.MaxReadG;
        Blocks = p.Blocks;
        ProfileParamsOK = profiles::ProfileParamsUsable(p);
        // No blocks or no request size for this meter: nothing can be read.
        if (!ProfileParamsOK) NoProfile = true;
      }
      if (GotDT && GotCzu && !NoProfile) {
        if (!profiles::PeriodUsable(Czu)) {
          NoProfile = true;
        } else {
          LastCycle = profiles::AlignToPeriod(Czu, ActTime);
          NextCycle = LastCycle + profiles::Period(Czu);
          profiles::ProfileWork w = profiles::LoadProfileWork(*this);
          profiles::PrepareQVNSearch(w);
          profiles::StoreProfileWork(*this, w);
        }
      }
      break;
    }
    case 2: {
      profiles::ProfileWork w = profiles::LoadProfileWork(*this);
      profiles::SearchProfileStep(w, inner);
      profiles::StoreProfileWork(*this, w);
      if (IndexFound) {
        // The index comes from the stamp the meter answered just now, so it
        // already counts the records started during the search: the check
        // before the first block counts those after it. The meter's clock is
        // told by the PC's here, give or take the time the answers took on
        // the line, so a boundary only just passed is left to the check: one
        // counted twice starts the reading a record early, inside its
        // margin, while one taken for passed too soon would never be counted.
        const platform::TDateTime meterNow = Platform().Now() - DiffTime;
        PassBoundaries(profiles::RecordsStarted(meterNow, NextCycle, Czu, kLineLeewaySeconds));
      }
      break;
    }
    case 4: {
      bool ok = false;
      ActTime = meterClock(answer, ok);
      // An answer without the meter's clock tells nothing of the records it
      // started: go by the clock of its first answer and the time since.
      if (!ok) ActTime = Platform().Now() - DiffTime;
      DebugLog("AT: " + Clock(ActTime) + " NC: " + Clock(NextCycle));
      if (const std::int64_t started = profiles::RecordsStarted(ActTime, NextCycle, Czu, 1); started > 0) {
        // New records have started since the indexes were found, one at each
        // boundary the clock has passed: every record lies that many indexes
        // lower now.
        DelayWithMessages(1500);
        DebugLog("DELAY PRZEINDEKSOWANIE");
        PassBoundaries(started);
        profiles::MoveIndexDown(SI, IleCykli, started, 0);
        if (IleCykli < 1) {
          NothingLeftToRead(6);
          break;
        }
      }
      const bool inside = NextCycle - profiles::kSecond * 5 < ActTime && ActTime < NextCycle + profiles::kSecond;
      if (inside && ++ClockAnswersInsideTheWindow > kClockAnswersInsideTheWindow) {
        // The clock stands still: no new record starts while it does, so the
        // indexes found stay where they are; read the block.
        DebugLog("Status: Zegar licznika stoi, AT: " + Clock(ActTime) + " NC: " + Clock(NextCycle) + " [" + kTag +
                 "]");
        CycleState = 5;
      } else if (inside) {
        // The meter is about to start a new record: ask its clock again.
        DebugLog("Inside AT: " + Clock(ActTime) + " NC: " + Clock(NextCycle));
        DelayWithMessages(1000);
      } else {
        CycleState = 5;
      }
      break;
    }
    case 6: {
      const std::string s = BlockRecords(answer);
      processed = s;
      profiles::ProfileWork w = profiles::LoadProfileWork(*this);
      UQRbuff += profiles::FilterProfileRecords(w, s);
      break;
    }
    case 7: {
      UQRbuff = inner + UQRbuff;
      if (platform::Holds(inner, "28.") && platform::Holds(inner, "29.")) GotDT = true;
      if ((platform::Holds(inner, "110.0") && !IszUQ2) || (platform::Holds(inner, "110.1") && IszUQ2)) GotCzu = true;
      if (platform::Holds(inner, "27.")) GotVI = true;
      break;
    }
    default:
      break;
  }

  RecievedCounter += static_cast<std::int32_t>(processed.size());
  FireMeterReading(MaxCycles - IleCykli, MaxCycles);

  if (NoProfile) {
    NoProfileStep(kTag);
  } else if (CycleState == 1 && GotDT && GotCzu && GotC4) {
    MachineState = 87;
  } else if (CycleState == 2 && !IndexFound) {
    MachineState = 87;
  } else if (CycleState == 3 || (CycleState == 2 && IndexFound) || CycleState == 4) {
    MachineState = 88;
  } else if (CycleState == 5) {
    MachineState = 89;
  } else if (CycleState == 6 && !IndexFound) {
    MachineState = 88;
  } else if (CycleState == 6) {
    const bool zeroFour = typek == "UQR" || typek == "XUR" || typek == "ZRW" || typek == "zUQ" ||
                          typek == "zOVU";
    UQRbuff = (zeroFour ? "0.4.0.1" : "3.4.0.1") + UQRbuff;
    MachineState = 90;
  } else if (CycleState == 7 && GotDT && GotCzu && (GotVI || !MustGetVI)) {
    CloseProfileReading(UQRbuff);
  } else {
    MachineState = 1;
    IdleStart = Now();
  }
  Timer = Now();
  ResetAnswerFlags();
}
