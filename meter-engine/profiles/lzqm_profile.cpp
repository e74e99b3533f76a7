// LZQM (and LZQJ(s)) profiles: the meter's date, time and period, then one
// record per request, with a clock check whenever a period boundary is near
// so that the record numbers do not move under the reading. State 37 also
// starts the LZQJ dialogue.
#include <algorithm>
#include <cmath>
#include <string>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/profiles/profile_arithmetic.h"
#include "meter-engine/profiles/profile_parsers.h"
#include "meter-engine/profiles/profile_ranges.h"
#include "meter-engine/profiles/profile_work_io.h"
#include "meter-engine/profiles/summer_time.h"
#include "platform/text.h"

namespace {

const std::string kTag = "ms_WaitForAcceptQuestionLZQM";


// Takes the meter's date ("29.") and time ("28.", on that date) from an
// answer; true when the time was in it.
bool TakeMeterDateTime(TCustomLZQJ& c, const std::string& inner) {
  if (platform::Holds(inner, "29.")) {
    c.GotDT = true;
    c.ActDate = profiles::ParseIECDate(inner);
  }
  if (!platform::Holds(inner, "28.")) return false;
  c.GotDT2 = true;
  c.ActTime = profiles::ParseIECTime(inner) + c.ActDate;
  return true;
}

}  // namespace

void TCustomLZQJ::ms_GetLZQMPreInfo() {
  GotDT = GotDT2 = GotCzu = false;
  CycleState = 1;
  std::vector<std::string> queue{typek == "LZQJ" ? "R1_lp()" : "R1_REG04()", "R1_REG03()", "R1_REG02()"};
  if (typek == "LZQJ") {
    GotDB = GotUB = false;
    queue.push_back("R29001(980101980101)");
    queue.push_back("R29001(500101500101)");
    SendTimeOut = 495;
  }
  MaxCycles = FCyclesBack != 0
                  ? 6
                  : static_cast<std::int32_t>(std::trunc(FDateTo) - std::trunc(FDateFrom)) + 7;
  QueueProfileCommands(queue);
}

void TCustomLZQJ::ms_CheckTimeLZQM() {
  CycleState = 3;
  GotDT2 = false;
  std::vector<std::string> queue;
  // The meter's clock now, as far as the PC's tells: the link may have stood
  // still since its last answer.
  const platform::TDateTime meterNow = std::max(ActTime, Platform().Now() - DiffTime);
  if (std::floor(meterNow) == std::floor(ActTime) && meterNow - std::floor(meterNow) <= 1433.0 / 1440.0) {
    GotDT = true;  // the date cannot change meanwhile
  } else {
    GotDT = false;
    queue.push_back("R1_REG03()");
  }
  queue.push_back("R1_REG02()");
  DebugLog("Status: checktimelzqm [ms_CheckTimeLZQM]");
  QueueProfileCommands(queue);
}

void TCustomLZQJ::ms_GetLZQMBlock() {
  IndexFound = false;
  CycleState = 5;
  QueueProfileCommands({"R1_REG84(" + platform::IntToStr(SI) + ")"});
  SI += 1;
  IleCykli -= 1;
  IndexFound = IleCykli < 1 || SI > Max;
}

void TCustomLZQJ::ms_WaitForAcceptQuestionLZQM() {
  std::string answer, inner;
  if (CycleState != 2) {
    if (ProfileAnswerWait(kTag, {}, answer) != ProfileWait::Answer) return;
    inner = InnerText(answer);
  }
  const platform::TDateTime period = profiles::Period(Czu);
  switch (CycleState) {
    case 1:
      if (TakeMeterDateTime(*this, inner)) DiffTime = Platform().Now() - ActTime;
      if (platform::Holds(inner, "0.43")) {
        GotCzu = true;
        const std::int32_t czu = profiles::GetCzuLZQM(inner);
        // A period of nothing or more than a day leaves nothing to read.
        Czu = static_cast<std::uint8_t>(profiles::PeriodUsable(czu) && czu <= 255 ? czu : 0);
        DebugLog("Status: CZU: " + platform::IntToStr(czu) + " [" + kTag + "]");
      }
      if (GotDT && GotDT2 && GotCzu) {
        bool fits = profiles::PeriodUsable(Czu);
        if (fits) {
          LastCycle = profiles::AlignToPeriod(Czu, ActTime);
          NextCycle = LastCycle + profiles::Period(Czu);
          profiles::ProfileWork w = profiles::LoadProfileWork(*this);
          fits = profiles::PrepareLZQMRange(w);
          profiles::StoreProfileWork(*this, w);
        }
        if (!fits) {
          NoProfileStep(kTag);
          return;
        }
      }
      break;
    case 2: {
      const platform::TDateTime meterNow = Platform().Now() - DiffTime;
      if (!(meterNow + profiles::kSecond * 5 > NextCycle)) CycleState = 4;
      break;
    }
    case 3:
      TakeMeterDateTime(*this, inner);
      if (GotDT && GotDT2) {
        // Each boundary the clock has passed, or will within five seconds,
        // starts a record that moves every record one number down.
        const std::int64_t started = profiles::RecordsStarted(ActTime, NextCycle, Czu, -4);
        if (started > 0) {
          const platform::TDateTime last = NextCycle + (started - 1) * period;
          // The last of them is at hand: keep the line alive until it has
          // passed. Once the meter is past it already, no pause.
          const std::int64_t quarterSeconds = profiles::Round((last - ActTime + profiles::kSecond) * 86400);
          for (int i = 0; i < 5; ++i) {
            if (i > 0 && quarterSeconds > 0) DelayWithMessages(static_cast<std::int32_t>(quarterSeconds * 250));
            WriteToPort(WrapForTransport(std::string(1, '\0')));
          }
          PassBoundaries(started);
          profiles::MoveIndexDown(SI, IleCykli, started, 1);
        }
        CycleState = 4;
        if (IleCykli < 1) NothingLeftToRead(5);
      }
      break;
    case 5: {
      const auto open = answer.find('(');
      const auto close = answer.find(')', open == std::string::npos ? 0 : open);
      if (open == std::string::npos || close == std::string::npos)
        throw profiles::MalformedAnswer("a record without its brackets");
      UQRbuff += answer.substr(open, close - open + 1) + "\r\n";
      break;
    }
    default:
      break;
  }
  RecievedCounter += static_cast<std::int32_t>(inner.size());
  if (GotDT && GotDT2 && GotCzu) FireMeterReading(MaxCycles - IleCykli, MaxCycles);
  if (NoProfile) {
    NoProfileStep(kTag);
  } else if (CycleState == 1 && GotDT && GotDT2 && GotCzu) {
    CycleState = 2;
  } else if (CycleState == 2) {
    MachineState = 79;
  } else if (CycleState == 4) {
    MachineState = 80;
  } else if (CycleState == 5 && !IndexFound) {
    CycleState = 2;
  } else if (CycleState == 5) {
    const platform::TDateTime shown = LZQMREGDT;
    UQRbuff = "28.(" + platform::FormatDateTime("hh:nn:ss", shown) + ")\r\n29.(" +
              platform::FormatDateTime("dd-mm-yy", shown) + ")\r\n0.43(" + platform::IntToStr(Czu) +
              ")\r\n0.4.0.1" + UQRbuff;
    CloseProfileReading(UQRbuff);
  } else {
    MachineState = 1;
    IdleStart = Now();
  }
  Timer = Now();
  if (CycleState != 2) ResetAnswerFlags();
}
