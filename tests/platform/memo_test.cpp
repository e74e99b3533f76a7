/*
 * Checks how AppendLogLine turns a lone "." into progress stars: a star joins the last line until
 * it holds 30 characters, counted as UTF-8 characters rather than bytes, then a new line starts;
 * any other text is a line of its own.
 */
#include <gtest/gtest.h>

#include "platform/memo.h"

using namespace platform;

TEST(Memo, DotOnEmptyMemoAddsAStar) {
  StringMemo m;
  AppendLogLine(m, ".");
  EXPECT_EQ(m.Lines(), std::vector<std::string>{"*"});
}

TEST(Memo, DotFillsRowsOfThirtyCharacters) {
  StringMemo m;
  AppendLogLine(m, "Status: ok");
  m.Add(std::string(29, 'x'));
  AppendLogLine(m, ".");
  EXPECT_EQ(m.Line(1), std::string(29, 'x') + "*");
  AppendLogLine(m, ".");
  ASSERT_EQ(m.LineCount(), 3);
  EXPECT_EQ(m.Line(2), "*");
  for (int i = 0; i < 29; ++i) AppendLogLine(m, ".");
  EXPECT_EQ(m.Line(2), std::string(30, '*'));
  AppendLogLine(m, ".");
  EXPECT_EQ(m.LineCount(), 4);
}

TEST(Memo, LineLengthCountsCharactersNotBytes) {
  StringMemo m;
  std::string polish;
  for (int i = 0; i < 29; ++i) polish += "ł";  // 29 characters, 58 bytes
  m.Add(polish);
  AppendLogLine(m, ".");
  EXPECT_EQ(m.LineCount(), 1);
  EXPECT_EQ(m.Line(0), polish + "*");
}

TEST(Memo, OtherTextIsANewLine) {
  StringMemo m;
  AppendLogLine(m, "a");
  AppendLogLine(m, "..");
  EXPECT_EQ(m.Lines(), (std::vector<std::string>{"a", ".."}));
}
