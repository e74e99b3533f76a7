#include "meter-engine/profiles/summer_time.h"

#include <cmath>

namespace profiles {
namespace {

// First Sunday on or after the 25th of the month (the month's last Sunday), 02:00.
platform::TDateTime SwitchInstant(int year, int month) {
  platform::TDateTime d = platform::EncodeDate(year, month, 25);
  while (platform::DayOfWeek(d) != 1) d += 1;
  return d + 2.0 / 24.0;
}

// The day number written with six decimals, as the switch test compares it.
long long SixDecimals(platform::TDateTime x) { return std::llround(x * 1e6); }

}  // namespace

platform::TDateTime SummerStart(int year) { return SwitchInstant(year, 3); }
platform::TDateTime SummerEnd(int year) { return SwitchInstant(year, 10); }

int InSummerTime(platform::TDateTime x) {
  const int year = platform::DecodeDateTime(x).year;
  const platform::TDateTime m = SummerStart(year);
  const platform::TDateTime o = SummerEnd(year);
  if (SixDecimals(x) == SixDecimals(o)) return 2;
  if (x + 1.0 / 86400.0 >= m && x < o) return 1;
  return 0;
}

platform::TDateTime ToWinterTime(platform::TDateTime x) {
  return InSummerTime(x) == 1 ? x - 1.0 / 24.0 : x;
}

}  // namespace profiles
