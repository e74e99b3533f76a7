#pragma once
// The search, filter and range preparations of the profile readings, on the
// working set of one reading (the component copies its fields in and out).
// A period of 0 or longer than a day leaves no profile to read: the daily and
// OBIS preparations set NoProfile, the LZQM and LZQJ ones give false.
#include <cstdint>
#include <string>

#include "platform/datetime.h"

namespace profiles {

struct ProfileWork {
  // The request.
  std::int32_t CyclesBack = 0;
  platform::TDateTime DateFrom = 0, DateTo = 0, FActualDate = 0;
  // What the meter told.
  std::int32_t Czu = 0;  // period in minutes
  std::uint8_t Blocks = 0;
  bool IszUQ4 = false;
  platform::TDateTime LastCycle = 0, NextCycle = 0, MemStart = 0, MemEnd = 0;
  // The search and the span.
  std::int32_t DB = 0, UB = 0, SI = 0, Max = 0, IleCykli = 0, MaxCycles = 0;
  platform::TDateTime StartDate = 0, EndDate = 0, LZQMREGDT = 0;
  bool WasFound = false, IndexFound = false, NoProfile = false;
  std::uint8_t CycleState = 0;
  std::string UQRbuff;
};

// The maker's daily profile: bounds of the bisection, the estimated index of
// the first wanted record and the number of periods to read.
void PrepareQVNSearch(ProfileWork& w);
// One answer to an index query; does nothing for a cycles-back reading.
void SearchProfileStep(ProfileWork& w, const std::string& answer);
// The record lines of a block answer that lie inside the span (the whole text
// for a cycles-back reading).
std::string FilterProfileRecords(const ProfileWork& w, const std::string& text);

// The OBIS profile: the cycles-back range or the first day.
void PrepareOBISRange(ProfileWork& w);
// Whether the day-wise range that starts at `actual` and asks `rangeDays` (a
// whole day, or six hours over the radio link) is the last one of a span whose
// last day is `dateTo`: the one that reaches the end of that day.
bool ObisLastRange(platform::TDateTime actual, platform::TDateTime dateTo, platform::TDateTime rangeDays);
// The range requests an OBIS reading of the request in `w` makes: one for the
// cycles back or when one request covers the whole span (`wholeSpanAtOnce`),
// else one for each `step` of days (1, or 0.25 over the radio link) from the
// first day of the span until ObisLastRange with `rangeDays`, an empty range
// included.
std::int32_t ObisRangeRequests(ProfileWork w, platform::TDateTime step, platform::TDateTime rangeDays,
                               bool wholeSpanAtOnce);
// LZQM: record numbers of the span in the 3360-record memory; false when the
// request lies outside it.
bool PrepareLZQMRange(ProfileWork& w);
// LZQJ: false when the span lies outside the memory's first and last stamps.
bool PrepareLZQJRange(ProfileWork& w);

}  // namespace profiles
