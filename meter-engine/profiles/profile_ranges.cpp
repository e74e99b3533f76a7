#include "meter-engine/profiles/profile_ranges.h"

#include <algorithm>
#include <cmath>

#include "meter-engine/profiles/profile_arithmetic.h"
#include "meter-engine/profiles/summer_time.h"

namespace profiles {
namespace {

std::int32_t R(double x) { return static_cast<std::int32_t>(Round(x)); }

// A span whose last day comes before its first covers its first day alone, as
// the LZQJ and Landis readings take it: one day read, then the reading closes.
void FirstDayWhenReversed(ProfileWork& w) {
  if (std::trunc(w.DateTo) < std::trunc(w.DateFrom)) w.DateTo = w.DateFrom;
}

// The days an OBIS reading walks: a span of more than a day starts at the
// midnight of its first day.
void ObisDaySpan(ProfileWork& w) {
  FirstDayWhenReversed(w);
  if (w.DateTo - w.DateFrom > 1) w.DateFrom = std::trunc(w.DateFrom);
}

// More ranges than a reading of a few thousand years would ask for: the count
// stops there instead of walking a span that never ends.
constexpr std::int32_t kMostObisRanges = 4 * 366 * 3000;

}  // namespace

void PrepareQVNSearch(ProfileWork& w) {
  if (!PeriodUsable(w.Czu)) {
    w.NoProfile = true;
    return;
  }
  const platform::TDateTime period = Period(w.Czu);
  // A record met by an earlier reading on the same connection says nothing
  // about this one's span.
  w.WasFound = false;
  w.DB = 0;
  w.Max = w.Blocks * kRecordsPerBlock - 1;
  w.UB = w.Max;
  if (w.CyclesBack < 0) {
    // No period lies a negative number of periods back.
    w.NoProfile = true;
  } else if (w.CyclesBack != 0) {
    // More periods than the memory holds: all of it, oldest first.
    w.IleCykli = w.MaxCycles = std::min(w.CyclesBack, w.Max + 1);
  } else {
    FirstDayWhenReversed(w);
    const platform::TDateTime margin = ((60 / w.Czu) + 1) * w.Czu * kMinute;
    w.StartDate = w.DateFrom - margin;
    w.EndDate = w.DateTo + 1 + margin;
    const std::int32_t days = R(w.DateTo - w.DateFrom + 1);
    w.IleCykli = w.MaxCycles =
        R((days + ((60 / w.Czu) * 2 + 2) * w.Czu / 1440.0) / period);
    w.SI = w.Max - R((w.LastCycle - w.StartDate) / period);
    if (w.SI < w.DB || w.SI > w.UB) w.SI = R((w.UB - w.DB) / 2.0 + w.DB);
  }
  w.UQRbuff.clear();
}

void SearchProfileStep(ProfileWork& w, const std::string& answer) {
  if (w.CyclesBack != 0) return;
  if (!PeriodUsable(w.Czu)) {
    w.NoProfile = true;
    return;
  }
  const platform::TDateTime period = Period(w.Czu);
  const platform::TDateTime t = GetRecordTime(RecordTimeField(answer, w.IszUQ4), w.IszUQ4);
  if ((w.StartDate - kMinute < t && t < w.EndDate + kMinute) || w.WasFound) {
    w.WasFound = true;
    if (t > w.StartDate - kMinute) {
      w.SI -= R((t - w.StartDate) / period);
      if (w.SI < 0) w.SI = 0;
    }
    w.IndexFound = true;
    w.CycleState = 3;
    return;
  }
  if (t < w.StartDate) {
    w.DB = w.SI;
  } else {
    w.UB = w.SI;
  }
  w.SI = w.DB + R((w.UB - w.DB) * 0.5);
  if (w.SI == w.UB || w.SI == w.DB) w.NoProfile = true;
}

std::string FilterProfileRecords(const ProfileWork& w, const std::string& text) {
  if (w.CyclesBack != 0) return text;
  std::string kept;
  std::size_t at = 0;
  while (text.size() - at > 2) {
    const auto crlf = text.find("\r\n", at);
    const std::size_t end = crlf == std::string::npos ? text.size() : crlf + 2;
    const std::string line = text.substr(at, end - at);
    at = end;
    const platform::TDateTime t = GetRecordTime(RecordTimeField(line, w.IszUQ4), w.IszUQ4);
    if (w.StartDate + kMinute < t && t < w.EndDate - kMinute) kept += line;
  }
  return kept;
}

void PrepareOBISRange(ProfileWork& w) {
  if (!PeriodUsable(w.Czu)) {
    w.NoProfile = true;
    return;
  }
  const platform::TDateTime period = Period(w.Czu);
  if (w.CyclesBack < 0) {
    // No period lies a negative number of periods back.
    w.NoProfile = true;
  } else if (w.CyclesBack != 0) {
    w.NextCycle = ToWinterTime(w.LastCycle + period);
    w.LastCycle = ToWinterTime(w.LastCycle - (w.CyclesBack + 1) * period);
  } else {
    ObisDaySpan(w);
    w.FActualDate = w.DateFrom;
  }
  w.UQRbuff.clear();
}

bool ObisLastRange(platform::TDateTime actual, platform::TDateTime dateTo, platform::TDateTime rangeDays) {
  // A whole day: the one that starts on or after the last day. Six hours: the
  // last quarter of that day.
  return actual >= dateTo + (1 - rangeDays);
}

std::int32_t ObisRangeRequests(ProfileWork w, platform::TDateTime step, platform::TDateTime rangeDays,
                               bool wholeSpanAtOnce) {
  if (w.CyclesBack != 0 || wholeSpanAtOnce) return 1;
  ObisDaySpan(w);
  // The same additions and the same end as the reading makes from range to
  // range, so that the count ends exactly with its last range.
  std::int32_t requests = 1;
  for (platform::TDateTime at = w.DateFrom; !ObisLastRange(at, w.DateTo, rangeDays) && requests < kMostObisRanges;
       at += step)
    ++requests;
  return requests;
}

bool PrepareLZQMRange(ProfileWork& w) {
  if (!PeriodUsable(w.Czu)) return false;
  const platform::TDateTime period = Period(w.Czu);
  w.DB = 1;
  w.UB = w.Max = kRecordsPerBlock;
  const platform::TDateTime margin = (60 / w.Czu) * w.Czu * kMinute;
  w.StartDate = w.DateFrom - margin;
  w.EndDate = w.DateTo + 1 + margin;
  if (w.CyclesBack == 0) {
    const std::int32_t days = R(w.DateTo - w.DateFrom + 1);
    w.IleCykli = R((days + 2 * margin) / period);
    w.SI = w.Max - R((w.LastCycle - w.StartDate) / period) + 1;
  } else {
    w.IleCykli = w.CyclesBack;
    w.SI = w.Max - w.IleCykli + 1;
  }
  if (w.SI + w.IleCykli < 2 || w.SI > kRecordsPerBlock) return false;
  if (w.SI < w.DB) w.SI = w.DB;
  if (w.SI + w.IleCykli - 1 > kRecordsPerBlock) w.IleCykli = kRecordsPerBlock - w.SI + 1;
  w.MaxCycles = w.IleCykli;
  const std::int32_t last = w.SI + w.IleCykli - 1;
  w.LZQMREGDT = ToWinterTime(w.LastCycle) - (kRecordsPerBlock - last) * period;
  if (InSummerTime(w.LZQMREGDT) == 1) w.LZQMREGDT += kHour;
  w.UQRbuff.clear();
  return true;
}

bool PrepareLZQJRange(ProfileWork& w) {
  if (!PeriodUsable(w.Czu)) return false;
  w.DB = 1;
  w.UB = w.Max = kLZQJMaxIndex;
  const platform::TDateTime margin = (60 / w.Czu) * w.Czu * kMinute;
  w.StartDate = w.DateFrom - margin;
  w.EndDate = w.DateTo + 1 + margin;
  return !(w.DateTo < w.MemStart || w.DateFrom > w.MemEnd);
}

}  // namespace profiles
