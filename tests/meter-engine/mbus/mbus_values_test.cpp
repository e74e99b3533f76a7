/*
 * Tests the value helpers on short byte strings. They cover little-endian integer reads, reversed
 * texts, type F, type G and 24-hour time texts, fixed-pattern number texts and hex bytes. Reads
 * and formatters give an empty result whenever the bytes they need are not all inside the buffer,
 * including at a huge start offset.
 */
#include "meter-engine/mbus/mbus_values.h"

#include <gtest/gtest.h>

#include "tests/meter-engine/mbus_record_test_support.h"

namespace {

using mbus_test::Bytes;
using mbus_test::ExactBuffer;

// Widths 1 and 2 read unsigned, while width 4 is signed two's complement. Reading two bytes at 3
// gives FF then 39, assembled low byte first as 0x39FF.
TEST(MBusValues, ReadLEValueIsUnsignedForOneAndTwoBytesAndSignedForFour) {
  const ExactBuffer t(Bytes("FF FF FF FF 39 30 00 00"));
  EXPECT_EQ(mbus::ReadLEValue(t.view(), 0, 1), 255);
  EXPECT_EQ(mbus::ReadLEValue(t.view(), 0, 2), 65535);
  EXPECT_EQ(mbus::ReadLEValue(t.view(), 0, 4), -1);
  EXPECT_EQ(mbus::ReadLEValue(t.view(), 4, 4), 12345);
  EXPECT_EQ(mbus::ReadLEValue(t.view(), 3, 2), 0x39FF);
  const ExactBuffer extremes(Bytes("FF FF FF 7F 00 00 00 80"));
  EXPECT_EQ(mbus::ReadLEValue(extremes.view(), 0, 4), 2147483647);
  EXPECT_EQ(mbus::ReadLEValue(extremes.view(), 4, 4), -2147483648LL);
}

// Each read needs start plus width bytes: 2 + 2 > 3 fails, while FormatTime24 at 0 uses exactly
// the three bytes present. A start of size_t(-1) must not wrap around to a small offset.
TEST(MBusValues, ReadersGiveNothingPastTheEnd) {
  const ExactBuffer t(Bytes("01 02 03"));
  EXPECT_FALSE(mbus::ReadLEValue(t.view(), 2, 2));
  EXPECT_FALSE(mbus::ReadLEValue(t.view(), 0, 4));
  EXPECT_FALSE(mbus::ReadLEValue(t.view(), 3, 1));
  EXPECT_FALSE(mbus::ReadLEValue(t.view(), static_cast<std::size_t>(-1), 2));
  EXPECT_FALSE(mbus::ReadReversedText(t.view(), 1, 3));
  EXPECT_FALSE(mbus::FormatTypeF(t.view(), 0));
  EXPECT_FALSE(mbus::FormatTypeG(t.view(), 2));
  EXPECT_FALSE(mbus::FormatTime24(t.view(), 1));
  EXPECT_TRUE(mbus::FormatTime24(t.view(), 0));
}

// Bytes are reversed without filtering, so NUL and FF pass through. A zero length at the very end
// gives an empty text, not a failure.
TEST(MBusValues, ReversedTextKeepsEveryByte) {
  const ExactBuffer t(Bytes("33 32 31 FF 00"));
  EXPECT_EQ(mbus::ReadReversedText(t.view(), 0, 3), "123");
  EXPECT_EQ(mbus::ReadReversedText(t.view(), 2, 3), std::string("\0\xFF" "1", 3));
  EXPECT_EQ(mbus::ReadReversedText(t.view(), 5, 0), "");
}

// 0x85 differs from 0x05 only in bit 7. With that bit set, the whole type F text becomes zeros.
TEST(MBusValues, DateAndTimeTexts) {
  const ExactBuffer f(Bytes("05 0E A1 13  85 0E A1 13  49 3C  2D 1E 0C  00 00 00"));
  EXPECT_EQ(mbus::FormatTypeF(f.view(), 0), "14:05 01-03-13");
  EXPECT_EQ(mbus::FormatTypeF(f.view(), 4), "00:00 00-00-00");  // invalid bit
  EXPECT_EQ(mbus::FormatTypeG(f.view(), 8), "09-12-26");
  EXPECT_EQ(mbus::FormatTime24(f.view(), 10), "12:30:45");
  EXPECT_EQ(mbus::FormatTime24(f.view(), 13), "00:00:00");
}

struct NumberCase {
  mbus::NumberFormat format;
  std::int64_t raw;
  const char* text;
};

// The mask fixes the leading zeros and the decimal point. A value wider than the mask grows
// instead of being cut, as with 21474836.47 and 65535 in kRaw4. A minus sign goes in front of the
// padded digits.
TEST(MBusValues, NumberFormatsAreExactDecimals) {
  namespace fm = mbus::formats;
  const NumberCase cases[] = {
      {fm::kLong10, 10000, "000100.00"},     {fm::kLong1, 10000, "00010.000"},
      {fm::kLong01, 10000, "0001.0000"},     {fm::kLong10, 12345, "000123.45"},
      {fm::kLong1, -1, "-00000.001"},        {fm::kLong10, 0, "000000.00"},
      {fm::kLong01, -1, "-0000.0001"},       {fm::kLong10, 2147483647, "21474836.47"},
      {fm::kLong10, -2147483648LL, "-21474836.48"},
      {fm::kLong01, 2147483647, "214748.3647"},
      {fm::kShort10, 1234, "012.34"},        {fm::kShort1, 1234, "01.234"},
      {fm::kShort01, 1234, "0.1234"},        {fm::kShort01, 65535, "6.5535"},
      {fm::kShort100, 12, "001.2"},          {fm::kShort100, 65535, "6553.5"},
      {fm::kRaw4, 5, "0005"},                {fm::kRaw4, 65535, "65535"},
      {fm::kRaw2, 15, "15"},                 {fm::kRaw5, 3, "00003"},
      {fm::kHundredths3, 23260, "232.60"},   {fm::kHundredths2, 5000, "50.00"},
      {fm::kHundredths1, 123, "1.23"},       {fm::kHundredths1, 0, "0.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mbus::FormatNumber(c.format, c.raw), c.text) << c.format.mask << " " << c.raw;
  }
}

// Always two upper-case digits, with a leading zero below 0x10.
TEST(MBusValues, HexByte) {
  EXPECT_EQ(mbus::FormatHexByte(0x0A), "0A");
  EXPECT_EQ(mbus::FormatHexByte(0xFF), "FF");
  EXPECT_EQ(mbus::FormatHexByte(0), "00");
}

}  // namespace
