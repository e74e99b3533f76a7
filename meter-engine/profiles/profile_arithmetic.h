#pragma once
// Period, record-index and block arithmetic of the profile readings. Dates are
// local date-times as day numbers, one minute = 1/1440.
#include <cstdint>
#include <string>

#include "platform/datetime.h"

namespace profiles {

constexpr std::int32_t kRecordsPerBlock = 3360;
constexpr std::int32_t kLZQJMaxIndex = 4228;
constexpr platform::TDateTime kMinute = 1.0 / 1440.0;
constexpr platform::TDateTime kSecond = 1.0 / 86400.0;
constexpr platform::TDateTime kHour = 1.0 / 24.0;

// Rounding to the nearest integer, a half going to the even neighbour.
std::int64_t Round(double x);

// A period the arithmetic can work with: 1 minute to one day.
bool PeriodUsable(std::int32_t czu);
// One period of `czu` minutes as a day fraction.
inline platform::TDateTime Period(std::int32_t czu) { return czu / 1440.0; }

// Start of the period of `p` minutes in progress at x (seconds dropped).
platform::TDateTime AlignToPeriod(std::int32_t p, platform::TDateTime x);

// The record's time field: "000000" / "0000000" give 0 (no record); otherwise
// two decimal digits of the year and a hexadecimal count of quarter hours
// (4 digits) or, for zUQ4 meters, of minutes (5 digits) since 1 January.
// Throws MalformedAnswer on a short or non-numeric field.
platform::TDateTime GetRecordTime(const std::string& field, bool IszUQ4);
// The 6 (7 for zUQ4) characters after the first "(" of a record line.
std::string RecordTimeField(const std::string& line, bool IszUQ4);

// Records are numbered 0..Max, Max the newest; block 0 holds the newest 3360,
// and inside a block the index counts from the oldest (0) to the newest (3359).
struct BlockIndex {
  std::int32_t block;
  std::int32_t index;
};
BlockIndex GetBlockIndex(std::int32_t i, std::int32_t Max);

// "R1QI(" block index ";0)" (15 records a request) or ";00)" (255): a query for
// the time stamp of one record; "" for another request size.
std::string MakeIndexQuery(std::int32_t i, std::int32_t Max, std::int32_t MaxReadG, bool IszUQ4);
// Records of the next block request: at most MaxRead and never across the end of a block.
std::int32_t BlockRequestCount(std::int32_t IleCykli, std::int32_t MaxRead, std::int32_t index);
// "R1QI(" block index ";" count ")"; "" for a request size other than 15 or 255.
std::string MakeBlockRequest(const BlockIndex& at, std::int32_t count, std::int32_t MaxReadG,
                             bool IszUQ4);

// The records a meter has started since the boundary `next` by its clock
// `clock`: the boundaries `next`, `next` + one period of `czu` minutes, ...
// that the clock has reached, each counting once the clock is `afterSeconds`
// or more past it (before it when negative), in whole seconds.
std::int64_t RecordsStarted(platform::TDateTime clock, platform::TDateTime next, std::int32_t czu,
                            std::int32_t afterSeconds);
// A record index after the meter has started `started` records, each of
// which moves every record one index towards the oldest. An index that would
// fall below `oldest` stays there, and the records still to read (`IleCykli`,
// never below 0) are one fewer for each record that fell off the oldest end,
// so that the reading still ends where it would have.
void MoveIndexDown(std::int32_t& SI, std::int32_t& IleCykli, std::int64_t started, std::int32_t oldest);

// Decimal text of n padded with "0" in front to 5 characters; longer texts stay.
std::string ZeroPad5(std::int64_t n);

}  // namespace profiles
