/*
 * Unit tests for the platform text helpers: substring search and copying, trimming and case,
 * integer and float parsing that report failure through std::optional, hex and padded formatting,
 * mask-driven number formatting, and a check that a comma-decimal locale does not leak into any of
 * them.
 */
#include <clocale>
#include <locale>

#include <gtest/gtest.h>

#include "platform/text.h"

using namespace platform;

// Positions are 1-based; an empty needle or one longer than the text gives 0.
TEST(Text, PosFindsOneBasedAndZeroWhenAbsent) {
  EXPECT_EQ(Pos("b", "abc"), 2);
  EXPECT_EQ(Pos("abc", "abc"), 1);
  EXPECT_EQ(Pos("x", "abc"), 0);
  EXPECT_EQ(Pos("", "abc"), 0);
  EXPECT_EQ(Pos("abcd", "abc"), 0);
}

// An index below 1 counts as 1, a count past the end stops at the end, and a start past the end or
// a count of zero or less gives an empty string.
TEST(Text, CopyClampsLikeDelphi) {
  struct Case {
    int index, count;
    const char* want;
  } cases[] = {
      {1, 3, "abc"}, {2, 2, "bc"},  {0, 2, "ab"},  {-5, 1, "a"}, {3, 100, "cde"},
      {5, 1, "e"},   {6, 1, ""},    {100, 1, ""},  {2, 0, ""},   {2, -1, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Copy("abcde", c.index, c.count), c.want) << c.index << "," << c.count;
}

TEST(Text, TrimAndCase) {
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(Trim("   "), "");
  // Only ASCII letters change; the UTF-8 letter passes through untouched.
  EXPECT_EQ(UpperCase("abZ1ą"), "ABZ1ą");
  EXPECT_EQ(LowerCase("ABz1"), "abz1");
}

// Leading or trailing spaces, stray characters, a decimal point or a value outside the 64-bit
// range all fail rather than being clamped or truncated.
TEST(Text, IntegerConversionReportsFailure) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"0", 0},
      {"123", 123},
      {"-42", -42},
      {"+7", 7},
      {"$FF", 255},
      {"$ff", 255},
      {"-$10", -16},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"$10000000000000000", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1a", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TryStrToInt64(c.text), c.want) << '"' << c.text << '"';
  EXPECT_EQ(TryStrToInt("2147483648"), std::nullopt);
  EXPECT_EQ(TryStrToInt("-2147483648"), INT32_MIN);
  EXPECT_EQ(StrToIntDef("x", 5), 5);
  EXPECT_EQ(StrToIntDef("12", 5), 12);
}

TEST(Text, HexZeroPadAndIntToStr) {
  EXPECT_EQ(IntToHex(0xAB, 4), "00AB");
  // The width is a minimum; a longer value is never cut.
  EXPECT_EQ(IntToHex(0x12345, 2), "12345");
  EXPECT_EQ(IntToHex(0, 0), "0");
  EXPECT_EQ(ZeroPad(7, 2), "07");
  EXPECT_EQ(ZeroPad(-7, 3), "-007");
  EXPECT_EQ(ZeroPad(123, 2), "123");
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
}

TEST(Text, FloatParsingWithChosenSeparator) {
  EXPECT_EQ(TryStrToFloat("1.5"), 1.5);
  EXPECT_EQ(TryStrToFloat("-0.25"), -0.25);
  EXPECT_EQ(TryStrToFloat("1,5", ','), 1.5);
  EXPECT_EQ(TryStrToFloat("1e3"), 1000.0);
  // The given separator replaces the point rather than adding to it, so '1.5' fails under ','.
  EXPECT_EQ(TryStrToFloat("1.5", ','), std::nullopt);
  EXPECT_EQ(TryStrToFloat(""), std::nullopt);
  EXPECT_EQ(TryStrToFloat("."), std::nullopt);
  EXPECT_EQ(TryStrToFloat(" 1"), std::nullopt);
  EXPECT_EQ(TryStrToFloat("1e"), std::nullopt);
  EXPECT_EQ(TryStrToFloat("1e999"), std::nullopt);
}

// Rounding is half away from zero on the value as written: 2.675 and 1.005 round up though their
// doubles lie just below half, -0.001 loses its sign, and 9.999 carries to 10.00.
TEST(Text, FormatFloatMasks) {
  struct Case {
    const char* mask;
    double value;
    const char* want;
  } cases[] = {
      {"0.000", 1.2345, "1.235"},      {"0.000", 0, "0.000"},
      {"000000.00", 123.456, "000123.46"}, {"000000.00", -5.5, "-000005.50"},
      {"00", 7, "07"},                 {"0", 2.5, "3"},
      {"0", -2.5, "-3"},               {"0.00", 2.675, "2.68"},
      {"0.00", 1.005, "1.01"},         {"0.00", -0.001, "0.00"},
      {"0.00", 9.999, "10.00"},        {"#.##", 0.5, ".5"},
      {"0.##", 3, "3"},                {"0.0#", 1.25, "1.25"},
      {"0", 1e20, "100000000000000000000"}, {"0.000 kWh", 12.5, "12.500 kWh"},
      {"", 0.1, "0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.mask, c.value), c.want) << c.mask << " " << c.value;
}

// The integer carries an implied number of decimal places: -5 at 3 places is -0.005, which rounds
// to -0.01, and a negative place count multiplies, so 5 at -2 is 500.
TEST(Text, FormatScaledIsExact) {
  EXPECT_EQ(FormatScaled("0.000", 12345, 3), "12.345");
  EXPECT_EQ(FormatScaled("000000.00", 123456789, 3), "123456.79");
  EXPECT_EQ(FormatScaled("0.00", -5, 3), "-0.01");
  EXPECT_EQ(FormatScaled("0.00", 9223372036854775807LL, 2), "92233720368547758.07");
  EXPECT_EQ(FormatScaled("0", 42, 0), "42");
  EXPECT_EQ(FormatScaled("0.0", 5, -2), "500.0");
}

namespace {
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

// Puts the process under a locale whose decimal separator is a comma.
bool SetCommaLocale() {
  // Sets both the C locale, read by localeconv, and the global C++ locale; a C++ constructor that
  // throws for a name the C library took is ignored, leaving the localeconv check to decide.
  for (const char* name : {"pl_PL.UTF-8", "de_DE.UTF-8", "pl_PL.utf8", "de_DE.utf8"}) {
    if (std::setlocale(LC_ALL, name)) {
      try {
        std::locale::global(std::locale(name));
      } catch (...) {
      }
      if (std::localeconv()->decimal_point[0] == ',') return true;
    }
  }
  // No such locale installed: a C++ locale with a comma still catches streams.
  std::setlocale(LC_ALL, "C.UTF-8");
  std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  return std::use_facet<std::numpunct<char>>(std::locale()).decimal_point() == ',';
}
}  // namespace

TEST(Text, NumbersUseAPointUnderADecimalCommaLocale) {
  const std::locale saved;
  if (!SetCommaLocale()) GTEST_SKIP() << "no way to set a decimal comma here";
  EXPECT_EQ(FormatFloat("000000.00", 1234.5), "001234.50");
  EXPECT_EQ(FormatFloat("0.000", 0.125), "0.125");
  EXPECT_EQ(FormatScaled("0.00", 1234, 2), "12.34");
  EXPECT_EQ(TryStrToFloat("2.5"), 2.5);
  EXPECT_EQ(TryStrToFloat("2,5", ','), 2.5);
  // Restores the classic locales so tests that run later see a point separator again.
  std::locale::global(std::locale::classic());
  std::setlocale(LC_ALL, "C");
}
