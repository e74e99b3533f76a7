// The profile readings' answer parsers and the block parameters by meter type.
#include <gtest/gtest.h>

#include <functional>

#include "meter-engine/profiles/profile_params.h"
#include "meter-engine/profiles/profile_parsers.h"
#include "tests/meter-engine/profiles/profile_time_test.h"

using namespace profiles;

namespace {

// Each row runs one parser on one answer and names the row in any failure. For the 1100 flag byte,
// 0x04 gives 30 and 0x08 gives 60, while neither bit or both give 15. The other bits do not count,
// so F4 reads as 04. The LZQJ rows give 15 for a letter, for no parentheses and for the digit 7.
TEST(ProfileParsers, PeriodsFromTheFlagBits) {
  const struct {
    const char* what;
    // A std::function lets parsers with different signatures share one table, such as GetCzu1101
    // with its extra zUQ flag.
    std::function<int(const std::string&)> parse;
    const char* answer;
    int expected;
  } cases[] = {
      {"1100 none", [](auto& a) { return GetCzu1100(a); }, "110.0(00)", 15},
      {"1100 bit 4", [](auto& a) { return GetCzu1100(a); }, "110.0(04)", 30},
      {"1100 bit 8", [](auto& a) { return GetCzu1100(a); }, "110.0(08)", 60},
      {"1100 both", [](auto& a) { return GetCzu1100(a); }, "110.0(0C)", 15},
      {"1100 other bits", [](auto& a) { return GetCzu1100(a); }, "110.0(F4)", 30},
      {"1101 bit 8", [](auto& a) { return GetCzu1101(a, false); }, "110.1(08)", 60},
      {"1101 zUQ4", [](auto& a) { return GetCzu1101(a, true); }, "110.1(08)", 1},
      {"OBIS both", [](auto& a) { return GetCzuOBIS(a); }, "133.0.0(0C)", 1},
      {"OBIS bit 4", [](auto& a) { return GetCzuOBIS(a); }, "133.0.0(04)", 30},
      {"C4", [](auto& a) { return GetC4Word(a); }, "110.4(0A03)", 0x0A03},
      {"C4 full word", [](auto& a) { return GetC4Word(a); }, "110.4(FFFF)", 0xFFFF},
      {"LZQM", [](auto& a) { return GetCzuLZQM(a); }, "0.43(15)", 15},
      {"LZQM zero", [](auto& a) { return GetCzuLZQM(a); }, "0.43(0)", 0},
      {"LZQJ letter", [](auto& a) { return GetCzuLZQJ(a); }, "(A)", 15},
      {"LZQJ 0", [](auto& a) { return GetCzuLZQJ(a); }, "lp(0)", 15},
      {"LZQJ 1", [](auto& a) { return GetCzuLZQJ(a); }, "lp(1)", 30},
      {"LZQJ 2", [](auto& a) { return GetCzuLZQJ(a); }, "lp(12)", 60},
      {"LZQJ 3", [](auto& a) { return GetCzuLZQJ(a); }, "(3)", 1},
      {"LZQJ 7", [](auto& a) { return GetCzuLZQJ(a); }, "(7)", 15},
      {"LZQJ nothing", [](auto& a) { return GetCzuLZQJ(a); }, "lp", 15},
  };
  // The row's `what` text names the failing row, since the loop runs every case in one test.
  for (const auto& c : cases) EXPECT_EQ(c.parse(c.answer), c.expected) << c.what;
}

TEST(ProfileParsers, DatesAndTimes) {
  // The IEC date is day-month-year, so "05-03-13" is 5 March 2013. The OBIS date in 0.9.2 below is
  // year-month-day.
  EXPECT_EQ(Show(ParseIECDate("29.(05-03-13)")), "2013-03-05 00:00:00");
  // A time parsed alone has no date part, so it shows on TDateTime's zero day.
  EXPECT_EQ(Show(ParseIECTime("28.(10:07:30)")), "1899-12-30 10:07:30");
  EXPECT_EQ(Show(GetDTOBIS("0.9.1(10:07:30)\r\n0.9.2(13-03-05)\r\n")), "2013-03-05 10:07:30");
  EXPECT_EQ(Show(GetLZQJHeaderDT("(10:15 05-03-13)")), "2013-03-05 10:15:00");
  // At the autumn switch instant the stamp is an hour on.
  EXPECT_EQ(Show(GetLZQJHeaderDT("(02:00 27-10-13)")), "2013-10-27 03:00:00");
  // A quarter hour after the switch instant the stamp is kept as read, so only the instant itself
  // is moved.
  EXPECT_EQ(Show(GetLZQJHeaderDT("(02:15 27-10-13)")), "2013-10-27 02:15:00");

  // GetDTUQR takes the time from "28." and the date from "29.". The middle argument is the
  // fallback, which a good answer does not use.
  bool ok = false;
  EXPECT_EQ(Show(GetDTUQR("28.(10:07:30)\r\n29.(05-03-13)\r\n", 0, ok)), "2013-03-05 10:07:30");
  EXPECT_TRUE(ok);
}

// Each string lacks a part or holds a bad field: no date, no time, a letter in the time, 31
// February, hour 25, or a cut-off year.
TEST(ProfileParsers, TheMeterClockFallsBackToThePcClock) {
  const platform::TDateTime pc = DT(2020, 2, 2, 2, 2, 2);
  for (const char* bad : {"28.(10:07:30)", "29.(05-03-13)", "28.(10:0x:30)29.(05-03-13)",
                          "28.(10:07:30)29.(31-02-13)", "28.(25:07:30)29.(05-03-13)",
                          "28.(10:07:30)29.(05-03-1"}) {
    // ok starts true so the test can see GetDTUQR clear it.
    bool ok = true;
    EXPECT_EQ(GetDTUQR(bad, pc, ok), pc) << bad;
    EXPECT_FALSE(ok) << bad;
  }
}

// Each case must throw MalformedAnswer rather than return a partial value. "10000" is five hex
// digits, more than the 16-bit word that C4 carries.
TEST(ProfileParsers, MalformedAnswersAreRefusedNotReadPast) {
  const struct {
    const char* what;
    std::function<void()> parse;
  } cases[] = {
      {"no (", [] { ParseIECDate("29.05-03-13"); }},
      {"date cut short", [] { ParseIECDate("29.(05-03-1"); }},
      {"impossible date", [] { ParseIECDate("29.(30-02-13)"); }},
      {"time not a number", [] { ParseIECTime("28.(1a:00:00)"); }},
      {"impossible time", [] { ParseIECTime("28.(10:60:00)"); }},
      {"no )", [] { GetCzu1100("110.0(04"); }},
      {"not hexadecimal", [] { GetCzu1100("110.0(0X)"); }},
      {"empty field", [] { GetCzuOBIS("133.0.0()"); }},
      {"more than a word", [] { GetC4Word("110.4(10000)"); }},
      {"LZQM not decimal", [] { GetCzuLZQM("0.43(0F)"); }},
      {"OBIS without date", [] { GetDTOBIS("0.9.1(10:07:30)"); }},
      {"LZQJ header cut", [] { GetLZQJHeaderDT("(10:15 05-03"); }},
  };
  for (const auto& c : cases) EXPECT_THROW(c.parse(), MalformedAnswer) << c.what;
}

TEST(ProfileReadParams, RowsByTypeAndVersion) {
  const struct {
    const char* typek;
    int v;
    std::uint16_t c4;
    bool slow;
    bool vi;
    // MaxRead and MaxReadG are the records per request, 15 or 255, and blocks is the block count.
    // A zero block count marks a type that has no profile to read.
    int maxRead, maxReadG, blocks;
  } cases[] = {
      {"UQR", 150, 3, false, false, 15, 15, 1},
      {"UQR", 188, 0, false, false, 15, 15, 16},
      {"UQR", 196, 3, false, false, 15, 15, 16},
      {"UQR", 196, 5, false, false, 15, 15, 0},   // C4 not listed: no blocks
      {"UQR", 197, 3, false, false, 15, 15, 1},
      {"UQR", 199, 1, false, false, 15, 15, 4},
      {"UQR", 310, 4, false, true, 255, 255, 16},
      {"ZRW", 202, 2, false, false, 15, 15, 8},
      {"ZRW", 300, 2, false, false, 15, 15, 1},
      {"XUR", 250, 0, false, false, 15, 15, 1},
      {"XUR", 300, 1, false, true, 255, 255, 2},
      {"UDIRX", 110, 0, false, true, 15, 15, 8},
      {"XDIRX", 120, 0, false, true, 255, 255, 8},
      {"UDIRX", 200, 3, false, true, 255, 255, 8},
      {"UDIRX", 200, 1, false, true, 255, 255, 0},
      {"XDIRX", 300, 1, false, true, 255, 255, 1},
      {"zUQ", 150, 3, false, true, 255, 255, 16},
      {"zUQ", 210, 0x0B, false, true, 255, 255, 10},
      {"zOVU", 100, 6, false, true, 255, 255, 40},
      {"UDV", 100, 0x0300, false, true, 255, 255, 6},
      {"UDV", 110, 0x0400, false, true, 255, 255, 6},
      {"UDV", 110, 0x0003, false, true, 255, 255, 0},
      {"zUQ", 210, 3, true, true, 32, 255, 10},   // GPRS or radio
      {"UQR", 150, 0, true, false, 15, 15, 1},
      {"KJT", 200, 3, false, false, 0, 0, 0},
      {"UQ7", 200, 3, false, false, 0, 0, 0},
      {"ZR7", 200, 3, true, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const ProfileParams p = SetProfileReadParams(c.typek, c.v, c.c4, c.slow);
    const std::string at = std::string(c.typek) + " " + std::to_string(c.v);
    EXPECT_EQ(p.MustGetVI, c.vi) << at;
    EXPECT_EQ(p.MaxRead, c.maxRead) << at;
    EXPECT_EQ(p.MaxReadG, c.maxReadG) << at;
    EXPECT_EQ(p.Blocks, c.blocks) << at;
    // Parameters are usable exactly when there is at least one block.
    EXPECT_EQ(ProfileParamsUsable(p), c.blocks != 0) << at;
  }
}

// The zUQ row gives 10 blocks. The following KJT must report 0 blocks, so SetProfileReadParams
// builds every field afresh.
TEST(ProfileReadParams, NothingCarriesOverFromTheMeterReadBefore) {
  EXPECT_TRUE(ProfileParamsUsable(SetProfileReadParams("zUQ", 210, 3, false)));
  const ProfileParams next = SetProfileReadParams("KJT", 210, 3, false);
  EXPECT_FALSE(ProfileParamsUsable(next));
  EXPECT_EQ(next.Blocks, 0);
}

}  // namespace
