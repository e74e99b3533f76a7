// The component's texts against the checked-in lists of the system's texts.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/core/lzqj_state_table.h"
#include "meter-engine/core/lzqj_texts.h"

namespace {

// Reads a tab-separated list from the source tree's test data folder into rows of cells. A missing
// file fails the EXPECT but still returns no rows, so each caller's row-count ASSERT stops the
// test.
std::vector<std::vector<std::string>> ReadTsv(const std::string& name) {
  std::ifstream f(std::string(CORVANT_SOURCE_DIR) + "/tests/meter-engine/data/" + name);
  EXPECT_TRUE(f.good()) << name;
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(f, line);) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '\t');) cells.push_back(c);
    // getline drops an empty last field, so a trailing tab adds it back: "7\tabc\t" gives "7",
    // "abc", "".
    if (!line.empty() && line.back() == '\t') cells.push_back("");
    rows.push_back(cells);
  }
  return rows;
}

TEST(LzqjTexts, StateTextsMatchTheListAndOthersGiveQuestionMarks) {
  const auto rows = ReadTsv("state_texts.tsv");
  ASSERT_EQ(rows.size(), 95u);
  std::set<int> listed;
  for (const auto& r : rows) {
    listed.insert(std::stoi(r[0]));
    EXPECT_EQ(TCustomLZQJ::GetMainStatustStr(std::stoi(r[0])), r[1]) << r[0];
  }
  for (int s = -5; s < 300; ++s)
    if (!listed.count(s)) {
      EXPECT_EQ(TCustomLZQJ::GetMainStatustStr(s), "???") << s;
    }
  // Cells are not trimmed, so state 111's trailing space must match the list exactly.
  EXPECT_EQ(TCustomLZQJ::GetMainStatustStr(111).back(), ' ');
}

// The columns are code, name and text.
TEST(LzqjTexts, ResultCodesMatchTheListWithNamesAndTexts) {
  const auto rows = ReadTsv("result_codes.tsv");
  ASSERT_EQ(rows.size(), 64u);
  std::set<int> listed;
  for (const auto& r : rows) {
    const int code = std::stoi(r[0]);
    listed.insert(code);
    EXPECT_EQ(TCustomLZQJ::GetMainResultStr(code), r[2]) << code;
    EXPECT_EQ(lzqj::ResultName(code), r[1]) << code;
  }
  for (int c = -120; c < 30; ++c)
    if (!listed.count(c)) {
      EXPECT_EQ(TCustomLZQJ::GetMainResultStr(c), "???") << c;
    }
  EXPECT_EQ(TCustomLZQJ::GetMainResultStr(leMachineWatchDogError), "???");
  EXPECT_EQ(lzqj::ResultName(-107), "leMachineWatchDogError");
}

// Row i names mode i, so the list must follow the enum's order. Column 0 only labels failures.
TEST(LzqjTexts, ModeNamesFollowTheModeOrder) {
  const auto rows = ReadTsv("mode_names.tsv");
  ASSERT_EQ(rows.size(), static_cast<size_t>(kLZQJModeCount));
  for (int i = 0; i < kLZQJModeCount; ++i)
    EXPECT_EQ(TCustomLZQJ::ModeName(static_cast<TLZQJMode>(i)), rows[i][1]) << rows[i][0];
}

TEST(LzqjTexts, StateTableHoldsTheNinetyFiveStatesByName) {
  const auto rows = ReadTsv("state_names.tsv");
  ASSERT_EQ(rows.size(), 95u);
  ASSERT_EQ(lzqj::States().size(), 95u);
  for (const auto& r : rows) {
    const auto* s = lzqj::FindState(std::stoi(r[0]));
    ASSERT_NE(s, nullptr) << r[0];
    EXPECT_EQ(std::string(s->name), r[1]);
    EXPECT_NE(TCustomLZQJ::GetMainStatustStr(s->value), "???") << r[0];
  }
  // These states must have a step function in the table.
  for (int core : {0, 1, 22, 254, 255}) EXPECT_NE(lzqj::FindState(core)->step, nullptr);
}

}  // namespace
