// The search, filter and range preparations of the profile readings.
#include <gtest/gtest.h>

#include "meter-engine/profiles/profile_arithmetic.h"
#include "meter-engine/profiles/profile_parsers.h"
#include "meter-engine/profiles/profile_ranges.h"
#include "platform/text.h"
#include "tests/meter-engine/profiles/profile_time_test.h"

using namespace profiles;

namespace {

// A one-block quarter-hour meter asked for 5 March 2013 with its clock on 6 March 10:07.
ProfileWork DailySpan() {
  // Czu is the period in minutes. LastCycle at 10:00 is the start of the period in progress at a
  // meter time of 10:07.
  ProfileWork w;
  w.Czu = 15;
  w.Blocks = 1;
  w.DateFrom = w.DateTo = DT(2013, 3, 5);
  w.LastCycle = DT(2013, 3, 6, 10, 0);
  return w;
}

// A record line of the maker's meters for the quarter hour that starts at t.
std::string Record(platform::TDateTime t) {
  // The stamp counts quarter hours since 1 January 2013, 96 a day. For example, 5 March 12:00 is
  // 63.5 days, which gives 6096, or hex 17D0. Round absorbs floating error in the date difference.
  const int quarters = static_cast<int>(Round((t - DT(2013, 1, 1)) * 96));
  return "(13" + platform::IntToHex(quarters, 4) + ")(0.123)\r\n";
}

TEST(QvnSearch, SpanMarginsPeriodsAndTheFirstGuess) {
  ProfileWork w = DailySpan();
  w.UQRbuff = "left over";
  PrepareQVNSearch(w);
  // The memory holds 3360 quarter hours, indexes 0 to 3359, and the search bounds start at its two
  // ends.
  EXPECT_EQ(w.Max, 3359);
  EXPECT_EQ(w.DB, 0);
  EXPECT_EQ(w.UB, 3359);
  EXPECT_EQ(Show(w.StartDate), "2013-03-04 22:45:00");  // 75 minutes of margin
  EXPECT_EQ(Show(w.EndDate), "2013-03-06 01:15:00");
  // 106 periods are the 96 of the day plus 5 for each 75-minute margin.
  EXPECT_EQ(w.IleCykli, 106);
  EXPECT_EQ(w.MaxCycles, 106);
  // From LastCycle at 6 March 10:00 back to StartDate at 4 March 22:45 is 141 quarters, so the
  // guess is 3218. The QVN reading asks for that index in its first block request.
  EXPECT_EQ(w.SI, 3359 - 141);  // 35 h 15 min back from the period in progress
  EXPECT_EQ(w.UQRbuff, "");
  EXPECT_FALSE(w.NoProfile);
}

TEST(QvnSearch, AGuessOutsideTheMemoryStartsInTheMiddle) {
  ProfileWork w = DailySpan();
  w.DateFrom = w.DateTo = DT(2011, 3, 5);  // years before the oldest record
  PrepareQVNSearch(w);
  // The search then starts halfway between DB 0 and UB 3359.
  EXPECT_EQ(w.SI, 1680);  // Round(1679.5), half to even
}

// With CyclesBack set, the period count is taken from it, and the SI given beforehand is left as
// it was.
TEST(QvnSearch, CyclesBackOnlyCountsThePeriods) {
  ProfileWork w = DailySpan();
  w.CyclesBack = 20;
  w.SI = 77;
  PrepareQVNSearch(w);
  EXPECT_EQ(w.IleCykli, 20);
  EXPECT_EQ(w.MaxCycles, 20);
  EXPECT_EQ(w.SI, 77);
  EXPECT_EQ(w.Max, 3359);
}

TEST(QvnSearch, CyclesBackStopAtTheMemoryAndAreNeverNegative) {
  const struct {
    std::int32_t cyclesBack, periods;
    bool noProfile;
  } cases[] = {{3360, 3360, false}, {3361, 3360, false}, {100000, 3360, false}, {-1, 0, true}};
  for (const auto& c : cases) {
    ProfileWork w = DailySpan();
    w.CyclesBack = c.cyclesBack;
    PrepareQVNSearch(w);
    EXPECT_EQ(w.NoProfile, c.noProfile) << c.cyclesBack;
    if (c.noProfile) continue;
    EXPECT_EQ(w.IleCykli, c.periods) << c.cyclesBack;
    EXPECT_EQ(w.MaxCycles, c.periods) << c.cyclesBack;
  }
}

// A span whose last day comes before its first is its first day alone.
TEST(QvnSearch, ASpanEndingBeforeItStartsIsItsFirstDay) {
  // DateTo is reset to DateFrom, so every derived field matches the one-day span.
  ProfileWork reversed = DailySpan();
  reversed.DateTo = DT(2013, 3, 2);
  PrepareQVNSearch(reversed);
  ProfileWork oneDay = DailySpan();
  PrepareQVNSearch(oneDay);
  EXPECT_EQ(Show(reversed.DateTo), "2013-03-05 00:00:00");
  EXPECT_EQ(Show(reversed.StartDate), Show(oneDay.StartDate));
  EXPECT_EQ(Show(reversed.EndDate), Show(oneDay.EndDate));
  EXPECT_EQ(reversed.IleCykli, oneDay.IleCykli);
  EXPECT_EQ(reversed.MaxCycles, oneDay.MaxCycles);
  EXPECT_EQ(reversed.SI, oneDay.SI);
}

TEST(QvnSearch, APeriodOfNothingOrMoreThanADayLeavesNoProfile) {
  // A period of 0 minutes or of more than 1440, a whole day, is refused by all four range
  // preparations.
  for (int czu : {0, 1441}) {
    ProfileWork w = DailySpan();
    w.Czu = czu;
    PrepareQVNSearch(w);
    EXPECT_TRUE(w.NoProfile) << czu;
    ProfileWork o = DailySpan();
    o.Czu = czu;
    PrepareOBISRange(o);
    EXPECT_TRUE(o.NoProfile) << czu;
    ProfileWork m = DailySpan();
    m.Czu = czu;
    EXPECT_FALSE(PrepareLZQMRange(m)) << czu;
    EXPECT_FALSE(PrepareLZQJRange(m)) << czu;
  }
}

// Each row starts the search at SI 1680 over DB 0 and UB 3359.
TEST(QvnSearch, BisectionSteps) {
  const platform::TDateTime start = DT(2013, 3, 4, 22, 45);
  const struct {
    const char* what;
    std::string answer;
    std::int32_t db, ub, si;
    bool found, noProfile;
  } cases[] = {
      {"too old: up halfway to UB", Record(DT(2013, 2, 1)), 1680, 3359, 2520, false, false},
      {"no record counts as too old", "(000000)", 1680, 3359, 2520, false, false},
      {"too new: down halfway to DB", Record(DT(2013, 3, 8)), 0, 1680, 840, false, false},
      {"inside: moved back to the span start", Record(start + 10 * 15 / 1440.0), 0, 3359, 1670,
       true, false},
      {"within a minute before the start", Record(start) , 0, 3359, 1680, true, false},
  };
  for (const auto& c : cases) {
    ProfileWork w = DailySpan();
    PrepareQVNSearch(w);
    w.SI = 1680;
    SearchProfileStep(w, c.answer);
    EXPECT_EQ(w.DB, c.db) << c.what;
    EXPECT_EQ(w.UB, c.ub) << c.what;
    EXPECT_EQ(w.SI, c.si) << c.what;
    EXPECT_EQ(w.IndexFound, c.found) << c.what;
    EXPECT_EQ(w.CycleState, c.found ? 3 : 0) << c.what;
    EXPECT_EQ(w.NoProfile, c.noProfile) << c.what;
  }
}

// Here the next guess lands on DB itself, so the search stops with NoProfile instead of repeating
// the same index.
TEST(QvnSearch, ARangeThatCannotShrinkMeansNoProfile) {
  ProfileWork w = DailySpan();
  PrepareQVNSearch(w);
  w.DB = 10;
  w.UB = 12;
  w.SI = 11;
  SearchProfileStep(w, Record(DT(2013, 3, 8)));  // too new: UB 11, SI 10 + Round(0.5) = 10
  EXPECT_EQ(w.SI, 10);
  EXPECT_TRUE(w.NoProfile);
}

TEST(QvnSearch, AMalformedIndexAnswerIsRefused) {
  ProfileWork w = DailySpan();
  PrepareQVNSearch(w);
  // An index answer cut off inside its stamp throws instead of being read as a stamp.
  EXPECT_THROW(SearchProfileStep(w, "(13"), MalformedAnswer);
}

// Records are kept only when stamped after StartDate and before EndDate, with a minute of
// tolerance. So the records at StartDate and at EndDate are both dropped, as is the one a day
// before.
TEST(QvnFilter, KeepsTheRecordsStrictlyInsideTheSpan) {
  ProfileWork w = DailySpan();
  PrepareQVNSearch(w);
  const std::string atStart = Record(w.StartDate);
  // Quarter 0 stamps 1 January 2013 00:00. A record of stamp alone, with no value, is enough for
  // the filter.
  const std::string justAfterStart = "(13" + platform::IntToHex(0, 4) + ")\r\n";
  const std::string inside = Record(DT(2013, 3, 5, 12));
  const std::string nearEnd = Record(w.EndDate);
  const std::string before = Record(w.StartDate - 1);
  EXPECT_EQ(FilterProfileRecords(w, before + atStart + inside + nearEnd), inside);
  // A record 30 s after the start lies within the minute's tolerance and goes.
  ProfileWork z = w;
  // Moving StartDate 30 s before that stamp puts the record inside the tolerance.
  z.StartDate = DT(2013, 1, 1) - 30.0 / 86400;
  EXPECT_EQ(FilterProfileRecords(z, justAfterStart), "");
  // The last line may come without its CR LF; two characters or fewer are left over.
  EXPECT_EQ(FilterProfileRecords(w, inside + inside.substr(0, inside.size() - 2)),
            inside + inside.substr(0, inside.size() - 2));
  EXPECT_EQ(FilterProfileRecords(w, inside + "\r\n"), inside);
  // With CyclesBack set the text is passed on unfiltered, including lines that cannot be parsed.
  w.CyclesBack = 3;
  EXPECT_EQ(FilterProfileRecords(w, before + "garbage"), before + "garbage");
}

TEST(ObisRange, CyclesBackAndDaySpans) {
  ProfileWork w;
  w.Czu = 15;
  w.CyclesBack = 4;
  w.LastCycle = DT(2013, 7, 15, 10, 0);
  PrepareOBISRange(w);
  // From LastCycle at 10:00 with 4 cycles back, NextCycle becomes 45 minutes earlier and LastCycle
  // 2 h 15 min earlier.
  EXPECT_EQ(Show(w.NextCycle), "2013-07-15 09:15:00");
  EXPECT_EQ(Show(w.LastCycle), "2013-07-15 07:45:00");

  ProfileWork d;
  d.Czu = 15;
  d.DateFrom = DT(2013, 3, 5, 6);
  d.DateTo = DT(2013, 3, 8);
  PrepareOBISRange(d);
  // A span of more than one day starting at 06:00 is moved back to midnight. The day walk then
  // begins at DateFrom.
  EXPECT_EQ(Show(d.DateFrom), "2013-03-05 00:00:00");
  EXPECT_EQ(d.FActualDate, d.DateFrom);

  // A span ending before it starts: its first day alone.
  ProfileWork r;
  r.Czu = 15;
  r.DateFrom = DT(2013, 3, 5, 6);
  r.DateTo = DT(2013, 3, 1);
  PrepareOBISRange(r);
  // For a reversed span DateTo takes DateFrom with its 06:00 kept, not moved to midnight.
  EXPECT_EQ(Show(r.DateTo), "2013-03-05 06:00:00");
  EXPECT_EQ(r.FActualDate, r.DateFrom);
  EXPECT_FALSE(r.NoProfile);

  ProfileWork n;
  n.Czu = 15;
  n.CyclesBack = -1;
  n.LastCycle = DT(2013, 7, 15, 10, 0);
  PrepareOBISRange(n);
  EXPECT_TRUE(n.NoProfile);
}

// One range per day (per six hours over the radio link) from the first day
// the reading asks through the last, as the reading walks them.
TEST(ObisRange, RequestsOfASpan) {
  // step and rangeDays are in days, 0.25 being six hours. The count is the number of requests
  // ObisRangeRequests reports for the span.
  const struct {
    const char* what;
    std::int32_t cyclesBack;
    platform::TDateTime from, to, step, rangeDays;
    bool wholeSpanAtOnce;
    std::int32_t requests;
  } cases[] = {
      {"cycles back", 4, 0, 0, 1, 1, false, 1},
      {"one day", 0, DT(2013, 3, 5), DT(2013, 3, 5), 1, 1, false, 1},
      {"two days", 0, DT(2013, 3, 4), DT(2013, 3, 5), 1, 1, false, 2},
      {"from six o'clock over more than a day: from midnight", 0, DT(2013, 3, 5, 6), DT(2013, 3, 8), 1, 1, false, 4},
      {"from six o'clock within a day: two days touched", 0, DT(2013, 3, 5, 6), DT(2013, 3, 6), 1, 1, false, 2},
      {"ending before it starts: the first day", 0, DT(2013, 3, 5, 6), DT(2013, 3, 1), 1, 1, false, 1},
      {"radio link, one day: its four quarters", 0, DT(2013, 3, 5), DT(2013, 3, 5), 0.25, 0.25, false, 4},
      {"radio link, two days", 0, DT(2013, 3, 4), DT(2013, 3, 5), 0.25, 0.25, false, 8},
      {"radio link, from six o'clock within a day: through the end of the last day", 0, DT(2013, 3, 5, 6),
       DT(2013, 3, 6), 0.25, 0.25, false, 7},
      {"radio link, ending before it starts: the first day's quarters", 0, DT(2013, 3, 5, 6), DT(2013, 3, 1), 0.25,
       0.25, false, 4},
      {"radio link, the whole span asked again after each empty answer", 0, DT(2013, 3, 4), DT(2013, 3, 5), 0.25, 1,
       false, 5},
      {"one request for the whole span", 0, DT(2013, 3, 1), DT(2013, 3, 5), 1, 1, true, 1},
  };
  for (const auto& c : cases) {
    ProfileWork w;
    w.Czu = 15;
    w.CyclesBack = c.cyclesBack;
    w.DateFrom = c.from;
    w.DateTo = c.to;
    EXPECT_EQ(ObisRangeRequests(w, c.step, c.rangeDays, c.wholeSpanAtOnce), c.requests) << c.what;
  }
}

TEST(LzqmRange, RecordNumbersInTheMemory) {
  ProfileWork w;
  w.Czu = 15;
  w.CyclesBack = 10;
  w.LastCycle = DT(2013, 1, 15, 10, 0);
  ASSERT_TRUE(PrepareLZQMRange(w));
  // Record numbers count from 1, so 10 cycles back from the last of 3360 gives 3360 - 10 + 1 =
  // 3351.
  EXPECT_EQ(w.SI, 3351);
  EXPECT_EQ(w.IleCykli, 10);
  EXPECT_EQ(w.MaxCycles, 10);
  EXPECT_EQ(Show(w.LZQMREGDT), "2013-01-15 10:00:00");

  ProfileWork all = w;
  all.CyclesBack = 4000;  // more than the memory holds
  ASSERT_TRUE(PrepareLZQMRange(all));
  // 4000 cycles are capped at the 3360 the memory holds, which start at record 1.
  EXPECT_EQ(all.SI, 1);
  EXPECT_EQ(all.IleCykli, 3360);

  ProfileWork summer = w;
  summer.LastCycle = DT(2013, 7, 15, 10, 0);
  ASSERT_TRUE(PrepareLZQMRange(summer));
  // A summer time goes through standard time and comes back unchanged.
  EXPECT_EQ(Show(summer.LZQMREGDT), "2013-07-15 10:00:00");  // to standard time and back

  ProfileWork span;
  span.Czu = 15;
  span.LastCycle = DT(2013, 3, 6, 10, 0);
  span.DateFrom = span.DateTo = DT(2013, 3, 5);
  ASSERT_TRUE(PrepareLZQMRange(span));
  // The margin here is one hour each side, 4 quarters, so 96 + 8 = 104.
  EXPECT_EQ(span.IleCykli, 104);          // one day and an hour's margin each side
  // From 6 March 10:00 back to 4 March 23:00 is 35 hours, or 140 quarters, which gives record
  // 3221.
  EXPECT_EQ(span.SI, 3360 - 140 + 1);     // 35 h back from the period in progress
  EXPECT_EQ(Show(span.LZQMREGDT), "2013-03-06 01:00:00");  // the span end with its margin

  ProfileWork old = span;
  old.DateFrom = old.DateTo = DT(2012, 1, 5);  // far older than 3360 quarter hours
  // A span that lies beyond either end of the memory gives false.
  EXPECT_FALSE(PrepareLZQMRange(old));
  ProfileWork future = span;
  future.DateFrom = future.DateTo = DT(2013, 3, 20);
  EXPECT_FALSE(PrepareLZQMRange(future));
}

TEST(LzqjRange, TheSpanMustMeetTheMemory) {
  ProfileWork w;
  w.Czu = 15;
  w.MemStart = DT(2013, 1, 1);
  w.MemEnd = DT(2013, 3, 6, 10);
  const struct {
    platform::TDateTime from, to;
    bool fits;
  } cases[] = {{DT(2013, 3, 1), DT(2013, 3, 2), true},   {DT(2012, 12, 1), DT(2013, 1, 1), true},
               {DT(2012, 12, 1), DT(2012, 12, 31), false}, {DT(2013, 3, 7), DT(2013, 3, 8), false},
               {DT(2013, 3, 6), DT(2013, 3, 9), true}};
  for (const auto& c : cases) {
    w.DateFrom = c.from;
    w.DateTo = c.to;
    EXPECT_EQ(PrepareLZQJRange(w), c.fits) << Show(c.from);
    // Max depends only on MemStart, MemEnd and Czu, so it is the same for every span.
    EXPECT_EQ(w.Max, 4228);
  }
}

}  // namespace
