// The size table of the work-mode selection against the rows taken once from
// its description (tests/meter-engine/data/iec_data_limits.tsv), for every
// mode of each group, and the Landis and ABB sizes by days.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "meter-engine/iec/iec_work_mode_tables.h"
#include "tests/meter-engine/tsv_rows.h"

namespace {

// Joins CORVANT_SOURCE_DIR with the data folder, so the file is found from the source tree
// whatever the working directory is; splitting into cells is left to ReadTsvRows.
std::vector<std::vector<std::string>> ReadRows(const std::string& name) {
  return ReadTsvRows(std::string(CORVANT_SOURCE_DIR) + "/tests/meter-engine/data/" + name);
}

// The modes of each column of the table, in column order.
const std::vector<std::vector<TLZQJMode>> kColumns = {
    {lcmFR, lcmCFR},
    {lcmRU1, lcmCRU1},
    {lcmRU2, lcmCRU2},
    {lcm05FR, lcm05CFR},
    {lcmTabU1, lcmTabU2, lcmTabS, lcmCTabU1, lcmCTabU2, lcmCTabS},
    {lcmTabU1OBIS, lcmTabU2OBIS, lcmTabSOBIS},
    {lcmLog},
};

TEST(IecDataLimits, EveryRowAndModeAsTheTableGivesThem) {
  const auto rows = ReadRows("iec_data_limits.tsv");
  // The data file must hold exactly 23 meter rows, so a row dropped or added there fails here
  // before any mode is checked.
  ASSERT_EQ(rows.size(), 23u);
  for (const auto& r : rows) {
    // Each row has the meter name, then one cell per column of kColumns (seven), eight cells in
    // all; r[0] names the row in the failure message.
    ASSERT_EQ(r.size(), 8u) << r[0];
    for (std::size_t col = 0; col < kColumns.size(); ++col)
      for (TLZQJMode mode : kColumns[col]) {
        const auto got = iec::DataLimitFor(r[0], mode);
        // Column col of kColumns is cell col + 1, because cell 0 is the meter name. A "-" cell
        // means DataLimitFor must return an empty optional for every mode of that column; any
        // other cell is parsed with std::stoi and must equal the returned size.
        if (r[col + 1] == "-")
          EXPECT_FALSE(got) << r[0] << " mode " << mode;
        else
          EXPECT_EQ(got, std::optional<std::int32_t>(std::stoi(r[col + 1]))) << r[0] << " mode " << mode;
      }
    // The programming-mode readings keep the size.
    for (TLZQJMode mode : {lcmRRW, lcmRR, lcmS, lcm24, lcmSimpleIEC})
      EXPECT_FALSE(iec::DataLimitFor(r[0], mode)) << r[0] << " mode " << mode;
  }
}

// lcmRR gives no size for any row of the data file, yet gives the fixed size for these six rows,
// as the other four modes do.
TEST(IecDataLimits, EmhMetersHaveOneSizeForEveryMode) {
  const struct {
    const char* row;
    std::int32_t size;
  } fixed[] = {{"LZQJ-VDEW", 715000}, {"LZQJ", 715000}, {"LZQM-VDEW", 135300},
               {"LZQJ(s)", 135300},   {"LZQM", 135300}, {"LZM", 42916}};
  for (const auto& f : fixed)
    for (TLZQJMode mode : {lcmRR, lcmFR, lcmRU2, lcmLog, lcmTabSOBIS})
      EXPECT_EQ(iec::DataLimitFor(f.row, mode), std::optional<std::int32_t>(f.size)) << f.row;
}

TEST(IecDataLimits, LandisAndAbbBySizeOfTheDays) {
  const struct {
    bool abb;
    TLZQJMode mode;
    // DateFrom is always 46000 in the call below. Landis sizes grow by 2900 per day counted from
    // zero: lcmCFR at 2 days gives 3 * 2900 + 4300 = 13000. ABB uses 15000 for each part: lcm24 at
    // 3 days gives 4 * 15000.
    double days;  // DateTo - DateFrom
    // A zmdState of 2 turns the Landis lcm24 size at 1 day from 5800 into none.
    std::uint8_t zmdState;
    std::optional<std::int32_t> size;
  } cases[] = {
      {false, lcmFR, 0, 0, 2900 + 4300},
      {false, lcmCFR, 2, 0, 3 * 2900 + 4300},
      {false, lcmRU1, 5, 0, 4300},
      {false, lcm24, 1, 0, 2 * 2900},
      {false, lcm24, 1, 2, std::nullopt},
      {false, lcmRU2, 1, 0, std::nullopt},
      {true, lcmFR, 0, 0, 15000 + 15000},
      {true, lcmCRU1, 0, 0, 15000},
      {true, lcm24, 3, 0, 4 * 15000},
      // Halves go to the even neighbour: 0.5 day x 2900 = 1450 exactly, and
      // 1/5800 of a day past it gives 1450.5.
      {false, lcm24, -0.5 + 1.0 / 5800, 0, 1450},
  };
  for (const auto& c : cases)
    EXPECT_EQ(iec::OutsideMeterDataLimit(c.abb, c.mode, 46000, 46000 + c.days, c.zmdState), c.size)
        << c.abb << " " << c.mode << " " << c.days;
}

TEST(IecModeCharacter, ByModeAndMeter) {
  const struct {
    TLZQJMode mode;
    iec::ModeCharInputs in;
    // The expected mode character. ModeCharInputs is filled in field order: four flags, the meter
    // type, then two numbers; {} leaves them all at their defaults. With lcmS, "LZM" gives "1"
    // when the first number is 3, but "2" when it is 5 or when the last number is 1.
    const char* y;
  } cases[] = {
      {lcmRR, {}, "1"},
      {lcm24, {}, "1"},
      {lcmS, {}, "2"},
      {lcmS, {true, false, false, false, "LZQJ-VDEW", 0, 0}, "1"},
      {lcmS, {false, false, false, false, "LZM", 3, 0}, "1"},
      {lcmS, {false, false, false, false, "LZM", 5, 0}, "2"},
      {lcmS, {false, false, false, false, "LZM", 0, 1}, "2"},
      {lcmFR, {}, "0"},
      {lcmCRU1, {}, "3"},
      {lcmRU1, {true, false, false, false, "LZQJ-VDEW", 0, 0}, "2"},
      {lcmRU1, {false, true, false, false, "ZMD", 0, 0}, "0"},
      {lcmRU1, {false, false, false, true, "UQR", 0, 0}, "6"},
      {lcmRU2, {}, "4"},
      {lcmCRU2, {true, false, false, false, "", 0, 0}, "3"},
      {lcmRU2, {false, false, false, true, "UQR", 0, 0}, "7"},
      {lcm05FR, {}, "5"},
      {lcm05CFR, {false, false, false, true, "UQR", 0, 0}, "8"},
      {lcmCTabU1, {}, "6"},
      {lcmTabU2, {}, "7"},
      {lcmCTabS, {}, "8"},
      {lcmTabU2OBIS, {}, "1"},
      {lcmLog, {}, "9"},
      {lcmGTuONL, {}, "0"},
      {lcmSynchAll, {}, "0"},
  };
  // The meter type is streamed with the mode so that a failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(iec::ModeCharacter(c.mode, c.in), c.y) << c.mode << " " << c.in.typek;
}

TEST(IecBaudCharacter, BothWays) {
  const struct {
    std::int32_t baud;
    const char* z;
  } rates[] = {{300, "0"},    {600, "1"},    {1200, "2"},   {2400, "3"},   {4800, "4"},
               {9600, "5"},   {19200, "6"},  {38400, "7"},  {57600, "8"},  {115200, "9"}};
  // Each listed rate maps to one digit from 0 to 9 and back; the fallbacks "A" and 1234 play no
  // part for these rates.
  for (const auto& r : rates) {
    EXPECT_EQ(iec::BaudCharacter(r.baud, "A"), r.z);
    EXPECT_EQ(iec::BaudOfCharacter(r.z, "A", 1234), static_cast<std::uint32_t>(r.baud));
  }
  // A rate missing from the list gives back the fallback character passed in.
  EXPECT_EQ(iec::BaudCharacter(14400, "A"), "A");
  // The fallback character maps back to the fallback baud; any other character, the empty one
  // included, yields 4800 instead.
  EXPECT_EQ(iec::BaudOfCharacter("A", "A", 14400), 14400u);
  EXPECT_EQ(iec::BaudOfCharacter("Q", "A", 14400), 4800u);
  EXPECT_EQ(iec::BaudOfCharacter("", "A", 14400), 4800u);
}

}  // namespace
