/*
 * Checks the serial date arithmetic: a date is a day count from 30 Dec 1899 with the time of day
 * as its fraction, and decoding, weekdays, Unix seconds, summer time and formatting are checked
 * against values built by EncodeDate or EncodeDateTime. Bad fields make the Encode functions throw
 * std::invalid_argument, while TryEncodeDateTime returns false instead.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/datetime.h"

using namespace platform;

TEST(DateTime, EncodesDaysSinceTheDelphiEpoch) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  // 31 Dec 1899 is day 1, so 1 Jan 1900 is day 2.
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), 25569.0);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
  EXPECT_DOUBLE_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  EXPECT_THROW(EncodeDate(2023, 2, 29), std::invalid_argument);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), std::invalid_argument);
  TDateTime t = 0;
  EXPECT_FALSE(TryEncodeDateTime({2024, 13, 1, 0, 0, 0, 0}, t));
}

TEST(DateTime, RoundTripsIncludingBeforeTheEpoch) {
  const DateTimeParts cases[] = {
      {2024, 2, 29, 23, 59, 59, 999},
      {1899, 12, 29, 6, 0, 0, 0},
      {1800, 3, 1, 12, 30, 15, 250},
      {2038, 1, 19, 3, 14, 8, 0},
  };
  for (const auto& p : cases) {
    const auto d = DecodeDateTime(EncodeDateTime(p));
    EXPECT_EQ(std::tie(d.year, d.month, d.day, d.hour, d.minute, d.second, d.msec),
              std::tie(p.year, p.month, p.day, p.hour, p.minute, p.second, p.msec));
  }
  // Before the epoch the time fraction counts away from zero: day -1 at 06:00 is -1.25, not -0.75.
  EXPECT_DOUBLE_EQ(EncodeDateTime({1899, 12, 29, 6, 0, 0, 0}), -1.25);
}

TEST(DateTime, DecodeRoundsToTheMillisecondAcrossMidnight) {
  // 0.2 ms before midnight on New Year's Eve must round up to the next millisecond, which carries
  // into the next day, month and year.
  const TDateTime almost = EncodeDate(2024, 12, 31) + (kMsecPerDay - 0.2) / kMsecPerDay;
  const auto d = DecodeDateTime(almost);
  EXPECT_EQ(std::tie(d.year, d.month, d.day, d.hour), std::make_tuple(2025, 1, 1, 0));
}

TEST(DateTime, DayOfWeek) {
  // DayOfWeek counts Sunday as 1 and Saturday as 7, while DayOfTheWeek counts Monday as 1.
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 6, 2)), 1);    // Sunday
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2024, 6, 3)), 1); // Monday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 24)), 1);  // Sunday before the epoch
}

TEST(DateTime, UnixSeconds) {
  EXPECT_EQ(ToUnixSeconds(EncodeDate(1970, 1, 2)), 86400);
  EXPECT_EQ(ToUnixSeconds(EncodeDateTime({2001, 9, 9, 1, 46, 40, 0})), 1000000000);
  EXPECT_EQ(ToUnixSeconds(FromUnixSeconds(-1)), -1);
  const auto d = DecodeDateTime(FromUnixSeconds(1000000000));
  EXPECT_EQ(std::tie(d.year, d.month, d.day, d.hour, d.minute, d.second),
            std::make_tuple(2001, 9, 9, 1, 46, 40));
}

TEST(DateTime, EuropeanSummerTime) {
  // Both switches fall at 02:00 of the time passed in, so the cases sit just either side of that
  // instant on 31 March and 27 October.
  EXPECT_EQ(LastSunday(2024, 3), EncodeDate(2024, 3, 31));
  EXPECT_EQ(LastSunday(2024, 10), EncodeDate(2024, 10, 27));
  struct Case {
    DateTimeParts at;
    bool summer;
  } cases[] = {
      {{2024, 3, 31, 1, 59, 59, 999}, false}, {{2024, 3, 31, 2, 0, 0, 0}, true},
      {{2024, 7, 1, 12, 0, 0, 0}, true},      {{2024, 10, 27, 1, 59, 59, 0}, true},
      {{2024, 10, 27, 2, 0, 0, 0}, false},    {{2024, 1, 15, 12, 0, 0, 0}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsEuropeanSummerTime(EncodeDateTime(c.at)), c.summer) << c.at.month << "/" << c.at.day;
}

TEST(DateTime, Format) {
  const TDateTime t = EncodeDateTime({2024, 3, 5, 7, 8, 9, 45});
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", t), "2024-03-05 07:08:09.045");
  EXPECT_EQ(FormatDateTime("yymmdd", t), "240305");
  // Right after an hour field, mm means minutes, so this gives 07:08 and not 07:03.
  EXPECT_EQ(FormatDateTime("hh:mm", t), "07:08");
  EXPECT_EQ(FormatDateTime("[dd.mm]", t), "[05.03]");
}
