/*
 * Turns a date range into module day numbers counted back from today (1 = today) and clamps them
 * to the days the module keeps.
 */
#include "meter-engine/links/day_range.h"

#include <cmath>

#include "meter-engine/custom_lzqj.h"

namespace links {

DayRange ComputeDayRange(platform::TDateTime now, platform::TDateTime from, platform::TDateTime to) {
  const double today = std::floor(now);
  DayRange r;
  // Example: now 100.3, from 97.8 and to 99.1 give first 4 and last 2.
  r.first = static_cast<int>(std::lround(today - std::floor(from))) + 1;
  r.last = static_cast<int>(std::lround(today - std::floor(to))) + 1;
  if (r.first > kMaxModuleDays) r.first = kMaxModuleDays;
  if (r.last < 1) r.last = 1;
  return r;
}

}  // namespace links

void TCustomLZQJ::PrepareDayRange() {
  const links::DayRange r = links::ComputeDayRange(platform_.Now(), FDateFrom, FDateTo);
  DB = r.first;
  UB = r.last;
  SI = DB;
  // With the example above this is 4 - 2 + 1 = 3 days.
  MaxCycles = DB - UB + 1;
  IleCykli = 0;
  UQRbuff.clear();
}
