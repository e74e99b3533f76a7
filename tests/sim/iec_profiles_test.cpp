// The simulated meter's profile memories, asked directly with command texts
// while its clock runs.
#include <gtest/gtest.h>

#include "tests/sim/iec_meter.h"
#include "tests/sim/iec_profiles.h"

using corvant::sim::DailyProfileConfig;
using corvant::sim::IecMeter;
using corvant::sim::IecProfiles;
using corvant::sim::ObisProfileConfig;
using platform::TDateTime;

namespace {

// Adds the encoded date and the encoded time of day; hour, minute and second default to 0, so
// DT(2013, 3, 4) is midnight.
TDateTime DT(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return platform::EncodeDate(y, mo, d) + platform::EncodeTime(h, mi, s, 0);
}
// Counts '\n' characters, so "a\r\nb\r\n" gives 2; every answer line checked below ends in "\r\n",
// which makes this the number of lines.
int Lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}
const std::string kNak(1, IecMeter::kNak);

// The memory's clock callback reads `now` through the captured this, so a test moves the memory's
// time by assigning `now` between Answer calls.
struct Clocked : ::testing::Test {
  TDateTime now = DT(2013, 3, 6, 10, 7, 30);
  IecProfiles mem{[this] { return now; }};
};

using DailyMemory = Clocked;

TEST_F(DailyMemory, QuestionsAndRecordTimeStamps) {
  DailyProfileConfig c;
  c.blocks = 2;
  mem.SetDaily(c);
  EXPECT_EQ(*mem.Answer("R1T()"), "28.(10:07:30)\r\n29.(06-03-13)\r\n");
  EXPECT_EQ(*mem.Answer("R1C4()"), "110.4(0003)\r\n");
  EXPECT_EQ(*mem.Answer("R1C0()"), "110.0(00)\r\n");
  EXPECT_EQ(*mem.Answer("R1VI()"), "27.(0000.00)\r\n");
  // The newest record is the period in progress: 6 March 10:00 is quarter hour 64 × 96 + 40.
  EXPECT_EQ(*mem.Answer("R1QI(03359;0)"), "(131828)");
  // The oldest of the two blocks lies 6719 quarter hours before it, in 2012.
  EXPECT_EQ(*mem.Answer("R1QI(10000;0)"), "(128729)");
  // An unknown command gives an empty optional, not a NAK string.
  EXPECT_FALSE(mem.Answer("R1XX()").has_value());
}

// With the default config, index 03350 and count A give records 3350 to 3359, the newest being
// 3359; count F from 03355 finds only five before the block ends, and FF from 00000 gives 255
// records plus the "!" line.
TEST_F(DailyMemory, BlockRequestsStopAtTheBlockEnd) {
  mem.SetDaily({});
  const std::string ten = *mem.Answer("R1QI(03350;A)");
  EXPECT_EQ(Lines(ten), 11);  // ten records and "!"
  EXPECT_EQ(ten.substr(ten.size() - 3), "!\r\n");
  EXPECT_EQ(ten.substr(0, 8), "(13181F)");  // 07:45
  // The newest record ends just before "!\r\n", so its start is found by subtracting the line
  // length DailyRecordLine(3359) reports.
  EXPECT_EQ(ten.substr(ten.size() - 3 - mem.DailyRecordLine(3359).size(), 8), "(131828)");
  EXPECT_EQ(Lines(*mem.Answer("R1QI(03355;F)")), 6);  // five records: the block ends
  EXPECT_EQ(Lines(*mem.Answer("R1QI(00000;FF)")), 256);
}

// At 10:15 a new quarter hour begins, so the record that was at index 3359 now sits at 3358.
TEST_F(DailyMemory, RecordsMoveDownAsTheClockPassesABoundary) {
  mem.SetDaily({});
  const std::string before = *mem.Answer("R1QI(03359;0)");
  now = DT(2013, 3, 6, 10, 15, 10);
  EXPECT_EQ(*mem.Answer("R1QI(03358;0)"), before);
  EXPECT_EQ(*mem.Answer("R1QI(03359;0)"), "(131829)");
}

// One-minute periods with firstRecord 09:00 and the clock at 10:07:30 hold only about 67 records,
// so index 3000, which is 359 back from the newest, falls before the first record and answers
// zeros.
TEST_F(DailyMemory, MinuteStampsPeriodFlagsAndAMemoryNotYetFull) {
  DailyProfileConfig c;
  c.periodMinutes = 1;
  c.minuteStamps = true;
  c.blocks = 10;
  c.periodIn1101 = true;
  c.firstRecord = DT(2013, 3, 6, 9, 0);
  mem.SetDaily(c);
  EXPECT_EQ(*mem.Answer("R1C1()"), "110.1(0C)\r\n");
  EXPECT_EQ(*mem.Answer("R1QI(003359;00)"), "(1316A5F)");  // 64 days, 10 h 7 min
  EXPECT_EQ(mem.Answer("R1QI(003359;01)")->substr(0, 9), "(1316A5F)");
  EXPECT_EQ(*mem.Answer("R1QI(003000;00)"), "(0000000)");  // before the first record
  // A four-digit index, a non-digit, an index past 3359 and a stray letter are each NAKed; `<<
  // bad` names the failing text.
  for (const char* bad : {"R1QI(03359;0)", "R1QI(0A3359;0)", "R1QI(003360;0)", "R1QI(00335X;0)"})
    EXPECT_EQ(*mem.Answer(bad), kNak) << bad;
}

using ObisMemory = Clocked;

// In July the answer to R1T shows 10:07, but profile ranges run in standard time, so today holds
// only 00:00 to 09:00, 37 periods.
TEST_F(ObisMemory, DayRangesInStandardTime) {
  now = DT(2013, 7, 15, 10, 7, 0);  // summer: 09:07 standard time
  mem.SetObis({});
  EXPECT_EQ(*mem.Answer("R1T()"), "0.9.1(10:07:00)\r\n0.9.2(13-07-15)\r\n");
  EXPECT_EQ(*mem.Answer("R1C0()"), "133.0.0(00)\r\n");
  EXPECT_EQ(*mem.Answer("R1TP(0)"), "TP(0)(00)\r\n");  // a UQR's first preliminary answer
  const std::string day = *mem.Answer("R3P.01(1307140000;1307142359)");
  EXPECT_EQ(day.substr(0, 41), "P.01(0130714000000)(00)(15)(2)(1.5)(kW)(2");
  EXPECT_EQ(Lines(day), 1 + 96);  // 00:00 .. 23:45
  // Today only the periods ended by 09:00 standard time.
  EXPECT_EQ(Lines(*mem.Answer("R3P.01(1307150000;1307152359)")), 1 + 37);
  EXPECT_EQ(Lines(*mem.Answer("R1R(81)")), 1 + 105);
  EXPECT_EQ(Lines(*mem.Answer("R1R(83)")), 1 + 840);
  EXPECT_EQ(*mem.Answer("R3P.01(1307160000;1307162359)"), kNak);  // tomorrow
  // A range start with too few digits is refused.
  EXPECT_EQ(*mem.Answer("R3P.01(13071600;1307162359)"), kNak);
}

// The three-day range yields 96 periods of 3 March, none of the empty 4 March and the 5 March
// 00:00 period.
TEST_F(ObisMemory, EmptyDaysAnswerNakOrErr03) {
  ObisProfileConfig c;
  c.emptyDays = {DT(2013, 3, 4)};
  mem.SetObis(c);
  EXPECT_EQ(*mem.Answer("R3P.01(1303040000;1303042359)"), kNak);
  EXPECT_EQ(Lines(*mem.Answer("R3P.01(1303030000;1303050000)")), 1 + 96 + 1);
  // The changed config only takes effect through another SetObis call.
  c.err03ForEmpty = true;
  mem.SetObis(c);
  EXPECT_EQ(*mem.Answer("R3P.01(1303040000;1303042359)"), "(ERR03)");
}

// The memory begins at 5 March 10:15, so the 06:00 to 11:59 range starts there and holds 10:15 to
// 11:45, seven periods.
TEST_F(ObisMemory, AMemoryBegunLaterHoldsNothingBefore) {
  now = DT(2013, 3, 6, 10, 7, 0);
  ObisProfileConfig c;
  c.firstRecord = DT(2013, 3, 5, 10, 15);
  mem.SetObis(c);
  EXPECT_EQ(*mem.Answer("R3P.01(1303050000;1303050559)"), kNak);
  const std::string from = *mem.Answer("R3P.01(1303050600;1303051159)");
  EXPECT_EQ(from.substr(0, 19), "P.01(0130305101500)");
  EXPECT_EQ(Lines(from), 1 + 7);  // 10:15 .. 11:45
  EXPECT_EQ(Lines(*mem.Answer("R3P.01(1303051200;1303051759)")), 1 + 24);
}

TEST_F(ObisMemory, UserTables) {
  mem.SetTable(1, "TAB(1)\r\n1.8.0(000123.4*kWh)\r\n");
  EXPECT_EQ(*mem.Answer("R3TAB(1)"), "TAB(1)\r\n1.8.0(000123.4*kWh)\r\n");
  EXPECT_EQ(*mem.Answer("R3TAB(2)"), kNak);
  // Asked counts both requests, the NAKed one included.
  EXPECT_EQ(mem.Asked.size(), 2u);
}

}  // namespace
