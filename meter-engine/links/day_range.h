#pragma once
// The days of the module's day-by-day profile: 1 is today, 2 yesterday ...
#include "platform/datetime.h"

namespace links {

constexpr int kMaxModuleDays = 35;  // the module keeps no more days than these

struct DayRange {
  int first = 1;  // DB: the oldest day asked for, at most kMaxModuleDays
  int last = 1;   // UB: the newest day asked for, at least 1 (today)
};

DayRange ComputeDayRange(platform::TDateTime now, platform::TDateTime from, platform::TDateTime to);

}  // namespace links
