// The number rule of the online answers: "." first, then ",", blanks around
// allowed, the whole text a number; the divisor rule; the integer rule.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "meter-engine/online/online_number.h"

namespace {

using online::DecodeFailure;

// Maps a DecodeFailure to std::nullopt, so the table below can list rejected texts next to
// accepted ones; any other exception still ends the test.
std::optional<double> Parsed(const std::string& text) {
  try {
    return online::ParseOnlineFloat(text);
  } catch (const DecodeFailure&) {
    return std::nullopt;
  }
}

struct FloatCase {
  const char* text;
  std::optional<double> value;
  // In these cases it is 1 whenever the text holds a "." or ",", even when parsing fails
  // ("1.5*kW"), and 1000 otherwise ("" or " 1234").
  double divisor;  // of the divisor rule
};

TEST(ParseOnlineFloat, TakesPointThenCommaAndNothingElse) {
  const FloatCase cases[] = {
      {"1.234", 1.234, 1},    {" 1234", 1234, 1000},  {"-0456", -456, 1000}, {"1,5", 1.5, 1},
      {" 2.5 ", 2.5, 1},      {"+3.0", 3.0, 1},       {".5", 0.5, 1},        {"1.5e2", 150, 1},
      {"000123.45", 123.45, 1}, {"", std::nullopt, 1000}, {" ", std::nullopt, 1000},
      {"abc", std::nullopt, 1000}, {"1.2,3", std::nullopt, 1}, {"1.5*kW", std::nullopt, 1},
      {"nan", std::nullopt, 1000}, {"inf", std::nullopt, 1000}, {"0x1A", std::nullopt, 1000},
      {"1e", std::nullopt, 1000}, {"--1", std::nullopt, 1000}, {"1 000", std::nullopt, 1000},
      {"1e999", std::nullopt, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    const auto got = Parsed(c.text);
    // ASSERT leaves the whole test, so a mismatch here skips every later case.
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.value);
    }
    // Checked for rejected texts too, since the divisor depends only on the text.
    EXPECT_EQ(online::RuleDivisor(c.text), c.divisor);
  }
}

TEST(ParseOnlineInt, DecimalOrDollarHexOnly) {
  EXPECT_EQ(online::ParseOnlineInt("07"), 7);
  // A leading "$" makes the rest hexadecimal: "$0F" gives 15.
  EXPECT_EQ(online::ParseOnlineInt("$0F"), 15);
  EXPECT_EQ(online::ParseOnlineInt("-3"), -3);
  // Unlike floats, a leading blank (" 7") is rejected, as are a fraction, a bare "$" and an
  // eleven-digit value.
  for (const char* bad : {"", "7:", " 7", "1.0", "$", "$G1", "99999999999"}) {
    EXPECT_THROW(online::ParseOnlineInt(bad), DecodeFailure) << bad;
  }
}

}  // namespace
