// Summer time, rounding, period, record-time and block arithmetic of the profile readings.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "meter-engine/profiles/profile_arithmetic.h"
#include "meter-engine/profiles/profile_parsers.h"
#include "meter-engine/profiles/summer_time.h"
#include "tests/meter-engine/profiles/profile_time_test.h"

using namespace profiles;

namespace {

// In these cases, expected is 0 for winter time and 1 for summer time. The value 2 appears only at
// the autumn switch instant.
struct SummerCase {
  const char* what;
  platform::TDateTime x;
  int expected;
};

TEST(SummerTime, SwitchesAtTheLastSundaysOfMarchAndOctober) {
  const SummerCase cases[] = {
      {"autumn switch instant", DT(2013, 10, 27, 2, 0, 0), 2},
      {"one second before the autumn switch", DT(2013, 10, 27, 1, 59, 59), 1},
      {"one minute after the autumn switch", DT(2013, 10, 27, 2, 1, 0), 0},
      {"spring switch instant", DT(2013, 3, 31, 2, 0, 0), 1},
      {"one minute before the spring switch", DT(2013, 3, 31, 1, 59, 0), 0},
      {"the spring test allows one second", DT(2013, 3, 31, 1, 59, 59), 1},
      {"Sunday a week before the spring switch", DT(2013, 3, 24, 12, 0, 0), 0},
      {"mid July", DT(2013, 7, 15, 12, 0, 0), 1},
      {"mid January", DT(2013, 1, 15, 12, 0, 0), 0},
      {"December", DT(2013, 12, 31, 23, 0, 0), 0},
      // 2026: the 25th of October is itself the last Sunday.
      {"a switch on the 25th", DT(2026, 10, 25, 2, 0, 0), 2},
      {"the day before a switch on the 25th", DT(2026, 10, 24, 12, 0, 0), 1},
      {"spring 2026", DT(2026, 3, 29, 2, 0, 0), 1},
      {"the Saturday before spring 2026", DT(2026, 3, 28, 12, 0, 0), 0},
  };
  // The bounds are not symmetric. Spring 01:59:00 gives 0 but 01:59:59 already gives 1, while
  // autumn gives 1 up to 01:59:59, 2 at 02:00:00 and 0 by 02:01:00.
  for (const auto& c : cases) EXPECT_EQ(InSummerTime(c.x), c.expected) << c.what;
}

// Only a result of 1 takes the hour. Spring 02:00 becomes 01:00, while the autumn instant, which
// gives 2, is left at 02:00.
TEST(SummerTime, ToWinterTimeTakesAnHourOnlyInSummer) {
  EXPECT_EQ(Show(ToWinterTime(DT(2013, 7, 15, 12))), "2013-07-15 11:00:00");
  EXPECT_EQ(Show(ToWinterTime(DT(2013, 1, 15, 12))), "2013-01-15 12:00:00");
  EXPECT_EQ(Show(ToWinterTime(DT(2013, 10, 27, 2))), "2013-10-27 02:00:00");
  EXPECT_EQ(Show(ToWinterTime(DT(2013, 3, 31, 2))), "2013-03-31 01:00:00");
}

// Exact halves go to the even neighbour in both signs, so 2.5 gives 2, 3.5 gives 4 and -2.5 gives
// -2. Anything off the half rounds to the nearer integer, so 2.5001 gives 3.
TEST(ProfileArithmetic, RoundTakesAHalfToTheEvenNeighbour) {
  const struct {
    double x;
    std::int64_t r;
  } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
               {2.4999, 2}, {2.5001, 3}, {1679.5, 1680}, {839.5, 840}, {-3.2, -3}};
  for (const auto& c : cases) EXPECT_EQ(Round(c.x), c.r) << c.x;
}

// The minute of the day is floored to a multiple of p. For example, 23:59:59 with p = 30 becomes
// 23:30, and 10:15:00 with p = 15 is already a start and stays.
TEST(ProfileArithmetic, AlignToPeriodGivesTheStartOfThePeriodInProgress) {
  const struct {
    int p;
    platform::TDateTime x;
    const char* expected;
  } cases[] = {
      {15, DT(2013, 3, 5, 10, 7, 30), "2013-03-05 10:00:00"},
      {60, DT(2013, 3, 5, 10, 59, 59), "2013-03-05 10:00:00"},
      {1, DT(2013, 3, 5, 10, 59, 59), "2013-03-05 10:59:00"},
      {30, DT(2013, 3, 5, 23, 59, 59), "2013-03-05 23:30:00"},
      {15, DT(2013, 3, 5, 10, 15, 0), "2013-03-05 10:15:00"},
      {15, DT(2013, 3, 5, 0, 0, 0), "2013-03-05 00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(AlignToPeriod(c.p, c.x)), c.expected) << c.p;
  EXPECT_THROW(AlignToPeriod(0, DT(2013, 3, 5, 10)), std::invalid_argument);
}

TEST(ProfileArithmetic, PeriodsOfNothingOrMoreThanADayAreRefused) {
  // From these cases, 1 through 1440 minutes pass, while zero, negatives and 1441 or more fail.
  for (int czu : {1, 15, 30, 60, 1440}) EXPECT_TRUE(PeriodUsable(czu)) << czu;
  for (int czu : {0, -15, 1441, 100000}) EXPECT_FALSE(PeriodUsable(czu)) << czu;
}

// Two decimal year digits are followed by a hex count from 1 January. The count is of quarter
// hours in four digits, or of minutes in five when uq4 is set. For example, 0x0060 = 96 quarters
// gives 2013-01-02, and 0x88DF = 35039 quarters gives 23:45 on 31 December. Lower-case hex is
// accepted, and an all-zero field maps to TDateTime 0.
TEST(ProfileArithmetic, RecordTimesCountQuarterHoursOrMinutesFromNewYear) {
  const struct {
    const char* field;
    bool uq4;
    platform::TDateTime expected;
  } cases[] = {
      {"000000", false, 0},
      {"0000000", true, 0},
      {"130060", false, DT(2013, 1, 2)},            // 96 quarter hours
      {"13005A0", true, DT(2013, 1, 2)},            // 1440 minutes
      {"1388DF", false, DT(2013, 12, 31, 23, 45)},  // 35039 quarter hours
      {"130000", false, DT(2013, 1, 1)},
      {"12a0c0", false, DT(2012, 1, 1) + 0xa0c0 * 15 / 1440.0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Show(GetRecordTime(c.field, c.uq4)), Show(c.expected)) << c.field;
  // A field of the wrong length, a non-digit year, a non-hex count, an empty field and an embedded
  // space each throw MalformedAnswer.
  for (const char* bad : {"13006", "1X0060", "13G060", "", "13 060"})
    EXPECT_THROW(GetRecordTime(bad, false), MalformedAnswer) << bad;
}

// The field is taken from between the first "(" and its ")". Lacking either bracket throws.
TEST(ProfileArithmetic, RecordTimeFieldIsReadInsideTheLine) {
  EXPECT_EQ(RecordTimeField("(130060)(0.123)\r\n", false), "130060");
  EXPECT_EQ(RecordTimeField("x(13005A0)", true), "13005A0");
  EXPECT_THROW(RecordTimeField("(13006", false), MalformedAnswer);
  EXPECT_THROW(RecordTimeField("130060", false), MalformedAnswer);
}

// Two blocks of 3360 give max 6719. Values of i from 3360 up fall in block 0 at i - 3360, for
// example 5000 → 1640. Values below 3360 fall in block 1 at i itself.
TEST(ProfileArithmetic, BlocksHoldTheNewestFirstAndIndexesCountFromTheOldest) {
  const std::int32_t max = 2 * 3360 - 1;
  const struct {
    std::int32_t i, block, index;
  } cases[] = {{6719, 0, 3359}, {0, 1, 0}, {3360, 0, 0}, {3359, 1, 3359}, {5000, 0, 1640}};
  for (const auto& c : cases) {
    const BlockIndex b = GetBlockIndex(c.i, max);
    EXPECT_EQ(b.block, c.block) << c.i;
    EXPECT_EQ(b.index, c.index) << c.i;
  }
  EXPECT_THROW(GetBlockIndex(-1, max), std::out_of_range);
  EXPECT_THROW(GetBlockIndex(max + 1, max), std::out_of_range);
}

// The query is the block digit and a four-digit index, then one count digit when maxRead is 15 or
// two when it is 255. With uq4, the block is two hex digits: 40 blocks put i = 0 in block 0x27 =
// 39.
TEST(ProfileArithmetic, IndexQueriesAndBlockRequests) {
  const std::int32_t max2 = 2 * 3360 - 1;
  EXPECT_EQ(MakeIndexQuery(0, max2, 15, false), "R1QI(10000;0)");
  EXPECT_EQ(MakeIndexQuery(max2, max2, 255, false), "R1QI(03359;00)");
  EXPECT_EQ(MakeIndexQuery(0, 40 * 3360 - 1, 255, true), "R1QI(270000;00)");
  EXPECT_EQ(MakeIndexQuery(0, max2, 32, false), "");

  const struct {
    std::int32_t ile, maxRead, index, count;
  } counts[] = {{100, 15, 3350, 10}, {5, 15, 0, 5}, {1000, 255, 3200, 160}, {1000, 255, 0, 255}, {100, 255, 0, 100},
                {3360, 15, 3345, 15}, {1, 255, 3359, 1}};
  for (const auto& c : counts)
    EXPECT_EQ(BlockRequestCount(c.ile, c.maxRead, c.index), c.count) << c.ile << "/" << c.index;

  // The count is written in hex, padded to the width of maxRead, so 10 becomes "A" for 15 and "0A"
  // for 255.
  EXPECT_EQ(MakeBlockRequest({0, 3350}, 10, 15, false), "R1QI(03350;A)");
  EXPECT_EQ(MakeBlockRequest({0, 3350}, 10, 255, false), "R1QI(03350;0A)");
  EXPECT_EQ(MakeBlockRequest({9, 17}, 255, 255, true), "R1QI(090017;FF)");
  EXPECT_EQ(MakeBlockRequest({0, 0}, 15, 0, false), "");
}

// A boundary counts once the clock is afterSeconds past it. With 1, 10:15:00 gives 0 and 10:15:01
// gives 1. With -4, 10:14:56 already counts. A clock behind next, a zero period or an absurd clock
// gives 0.
TEST(ProfileArithmetic, RecordsStartedCountEveryBoundaryTheClockHasReached) {
  const platform::TDateTime next = DT(2013, 3, 6, 10, 15);
  const struct {
    const char* what;
    platform::TDateTime clock;
    std::int32_t czu, afterSeconds;
    std::int64_t started;
  } cases[] = {
      {"before the boundary", DT(2013, 3, 6, 10, 14, 59), 15, 1, 0},
      {"at it", DT(2013, 3, 6, 10, 15, 0), 15, 1, 0},
      {"a second past", DT(2013, 3, 6, 10, 15, 1), 15, 1, 1},
      {"just before the second", DT(2013, 3, 6, 10, 29, 59), 15, 1, 1},
      {"a second past the second", DT(2013, 3, 6, 10, 30, 1), 15, 1, 2},
      {"three", DT(2013, 3, 6, 10, 45, 20), 15, 1, 3},
      {"five seconds before, counted ahead", DT(2013, 3, 6, 10, 14, 55), 15, -4, 0},
      {"four seconds before, counted ahead", DT(2013, 3, 6, 10, 14, 56), 15, -4, 1},
      {"four seconds before the second, counted ahead", DT(2013, 3, 6, 10, 29, 56), 15, -4, 2},
      {"minutes", DT(2013, 3, 6, 10, 17, 30), 1, 1, 3},
      {"a year on", DT(2014, 3, 6, 10, 15, 1), 1, 1, 365 * 1440 + 1},
      {"a clock behind", DT(2013, 3, 5, 10, 15, 1), 15, 1, 0},
      {"no period", DT(2013, 3, 6, 10, 45, 20), 0, 1, 0},
      {"a clock no meter tells", 1e300, 15, 1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RecordsStarted(c.clock, next, c.czu, c.afterSeconds), c.started) << c.what;
}

// si drops by started. Whatever falls below oldest comes off ile instead. For example, si = 1,
// started 3 and oldest 0 leaves si = 0 and ile = 50 - 2 = 48. ile stops at 0 even for 2^40
// started.
TEST(ProfileArithmetic, AnIndexMovesDownAndWhatFallsOffTheOldestEndIsReadOneFewer) {
  const struct {
    const char* what;
    std::int32_t si, ile;
    std::int64_t started;
    std::int32_t oldest, siAfter, ileAfter;
  } cases[] = {
      {"nothing started", 100, 50, 0, 0, 100, 50},
      {"inside the memory", 100, 50, 3, 0, 97, 50},
      {"down to the oldest", 3, 50, 3, 0, 0, 50},
      {"two past the oldest", 1, 50, 3, 0, 0, 48},
      {"numbered from 1", 2, 50, 3, 1, 1, 48},
      {"all of the rest gone", 10, 5, 40, 0, 0, 0},
      {"more records than a number holds", 10, 5, std::int64_t{1} << 40, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::int32_t si = c.si, ile = c.ile;
    MoveIndexDown(si, ile, c.started, c.oldest);
    EXPECT_EQ(si, c.siAfter) << c.what;
    EXPECT_EQ(ile, c.ileAfter) << c.what;
  }
}

TEST(ProfileArithmetic, ZeroPad5) {
  EXPECT_EQ(ZeroPad5(15), "00015");
  EXPECT_EQ(ZeroPad5(3345), "03345");
  EXPECT_EQ(ZeroPad5(0), "00000");
  // Numbers longer than five digits are left whole, not cut.
  EXPECT_EQ(ZeroPad5(123456), "123456");
}

}  // namespace
