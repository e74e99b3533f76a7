// Block decoders of the zUQ map and the profile paging, on answers laid out
// byte by byte as the meter sends them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "modbus-engine/zuq_data.h"
#include "modbus-engine/zuq_profile.h"
#include "platform/datetime.h"

namespace {

// A block answer under construction: big-endian fields at byte offsets.
struct Answer {
  // Starts zero-filled. U8 writes through at(), so an offset past the buffer throws instead of
  // growing it. U16 and U32 write the high byte first, e.g. U32(2, 42) puts 00 00 00 2A into bytes
  // 2..5.
  explicit Answer(std::size_t n) : b(n, 0) {}
  Answer& U8(std::size_t at, std::uint8_t v) { b.at(at) = v; return *this; }
  Answer& U16(std::size_t at, std::uint16_t v) { U8(at, v >> 8); return U8(at + 1, v & 0xFF); }
  Answer& U32(std::size_t at, std::uint32_t v) { U16(at, v >> 16); return U16(at + 2, v & 0xFFFF); }
  Answer& Text(std::size_t at, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) U8(at + i, static_cast<std::uint8_t>(s[i]));
    return *this;
  }
  std::vector<std::uint8_t> b;
};

std::string When(TDateTime t) { return platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", t); }

// Tolerance for scaled long double values; the one value near 4.3e5 uses a looser bound.
constexpr long double kEps = 1e-12L;

// 2017-03-01 12:30:15 as meter seconds.
constexpr std::uint32_t kStamp = 6269U * 86400U + 12U * 3600U + 30U * 60U + 15U;

// Each row gives the first register and the register count of a block. Archives lie 100 registers
// apart (archive 12 is at 1001 + 11 x 100 = 2101), and ring index 33590 maps to file 4, record
// 3590.
TEST(ZuqMap, BlocksAsTheMeterPublishesThem) {
  struct Row { ZuqBlock block; std::uint16_t first, count; };
  const Row rows[] = {{ZuqBlock::SerialNo, 1, 3},     {ZuqBlock::DeviceInfo, 4, 60}, {ZuqBlock::Online, 101, 36},
                      {ZuqBlock::PQEnergy, 201, 50},  {ZuqBlock::Max, 301, 24},      {ZuqBlock::Periods, 401, 4},
                      {ZuqBlock::Config, 411, 10},    {ZuqBlock::TariffZones, 501, 75},
                      {ZuqBlock::Factors, 601, 8},    {ZuqBlock::Archive, 1001, 67}};
  for (const Row& r : rows) {
    EXPECT_EQ(ZuqBlockOf(r.block).firstRegister, r.first) << ZuqBlockOf(r.block).name;
    EXPECT_EQ(ZuqBlockOf(r.block).registers, r.count) << ZuqBlockOf(r.block).name;
  }
  EXPECT_EQ(ZuqArchiveRegister(1), 1001);
  EXPECT_EQ(ZuqArchiveRegister(12), 2101);
  EXPECT_EQ(ZuqRingFile(33590), 4);
  EXPECT_EQ(ZuqRingRecord(33590), 3590);
  // kStamp is 6269 days after 2000-01-01: 17 years with five leap days make 6210 days, and January
  // and February 2017 add 59 more, giving 6269.
  EXPECT_EQ(When(ZuqStampToDateTime(kStamp)), "2017-03-01 12:30:15");
}

// The number is the type, a dot and the serial padded to at least seven digits: 42 gives 0000042,
// while 12345678 keeps all eight.
TEST(ZuqDecode, SerialNumberGivesTheMeterNumber) {
  struct Case { std::uint16_t type; std::uint32_t serial; const char* number; };
  const Case cases[] = {{521, 42, "521.0000042"}, {723, 12345678, "723.12345678"}, {523, 1234567, "523.1234567"}};
  for (const Case& c : cases) {
    TDeviceInfoData d;
    std::string error;
    const Answer a = Answer(6).U16(0, c.type).U32(2, c.serial);
    ASSERT_TRUE(DecodeSerialNo(a.b.data(), a.b.size(), d, error)) << error;
    EXPECT_EQ(d.MeterNumber, c.number);
  }
}

// A 120-byte (60-register) device information answer whose offsets match the fields
// DeviceInformation checks, e.g. the current date stamp at 50 with its offset at 54, the profile
// index at 58 and the power-off time at 96.
Answer DeviceInfoAnswer() {
  Answer a(120);
  a.Text(0, "ZUQ").U16(8, 230).U16(10, 60).U8(13, 1).U8(14, 12).U8(15, 115).U16(16, 0xBEEF);
  a.Text(18, std::string("AB\0CD", 5)).Text(28, "HASP1234").U16(48, 1).U32(50, kStamp).U16(54, 3600);
  a.U16(56, 2).U16(58, 33599).U16(94, 7).U32(96, 86400).U16(100, 3600).U32(102, 0).U16(106, 0);
  a.U16(108, 3).U32(110, kStamp).U16(114, 7200).U16(116, 1).U16(118, 11);
  return a;
}

// Firmware bytes 12 and 115 give "12.115". CurrentDate is kStamp without its 3600 s offset, a
// power-off stamp of 86400 is 2000-01-02, and a stamp of 0 gives the zero date. The account is the
// whole 10-byte field, NULs included.
TEST(ZuqDecode, DeviceInformation) {
  TDeviceInfoData d;
  std::string error;
  const Answer a = DeviceInfoAnswer();
  ASSERT_TRUE(DecodeDeviceInfo(a.b.data(), a.b.size(), d, error)) << error;
  EXPECT_EQ(d.MeterType, "ZUQ");
  EXPECT_EQ(d.VoltageNominal, 230);
  EXPECT_EQ(d.CurrentMaximal, 60);
  EXPECT_EQ(d.DeviceVersionType, TDeviceVersionTypes::dvrtSemiDirect);
  EXPECT_EQ(d.Firmware, "12.115");
  EXPECT_EQ(d.FirmwareCRC, 0xBEEF);
  EXPECT_EQ(d.Account, std::string("AB\0CD\0\0\0\0\0", 10));
  EXPECT_EQ(d.Hasp, "HASP1234");
  EXPECT_TRUE(d.IsSummerTime);
  EXPECT_EQ(When(d.CurrentDate), "2017-03-01 12:30:15");  // its offset is kept apart
  EXPECT_EQ(d.SummerTimeOffset, 3600);
  EXPECT_EQ(d.TariffZone, 2);
  EXPECT_EQ(d.ProfileIndex, 33599);
  EXPECT_EQ(d.PowerOffCounter, 7);
  EXPECT_EQ(When(d.PowerOffTime), "2000-01-02 00:00:00");
  EXPECT_EQ(d.PowerOffTimeOffset, 3600);
  EXPECT_TRUE(IsZuqZeroDate(d.PowerOnTime));
  EXPECT_EQ(d.ProgramModeCounter, 3);
  EXPECT_EQ(d.ProgramModeTimeOffset, 7200);
  EXPECT_TRUE(d.MagneticField);
  EXPECT_EQ(d.ClosePeriodsCounter, 11);
}

// The summer flag is set for 0x0001 but not for 0x0100 or 0x0002; each firmware byte prints with
// at least two digits, so 3 and 7 give 03.07.
TEST(ZuqDecode, DeviceInformationFlagsAndFirmwareDigits) {
  struct Case { std::uint16_t summer; std::uint8_t fw1, fw2; bool isSummer; const char* firmware; };
  const Case cases[] = {{0x0001, 3, 7, true, "03.07"}, {0x0100, 3, 7, false, "03.07"}, {0x0002, 0, 0, false, "00.00"}};
  for (const Case& c : cases) {
    TDeviceInfoData d;
    std::string error;
    Answer a = DeviceInfoAnswer();
    a.U16(48, c.summer).U8(14, c.fw1).U8(15, c.fw2);
    ASSERT_TRUE(DecodeDeviceInfo(a.b.data(), a.b.size(), d, error)) << error;
    EXPECT_EQ(d.IsSummerTime, c.isSummer);
    EXPECT_EQ(d.Firmware, c.firmware);
  }
}

// Byte 13 holds the connection variant: 1 decodes as semi-direct, while 4 is refused with an error
// naming it, before any field is stored.
TEST(ZuqDecode, UnknownConnectionVariantIsRefused) {
  TDeviceInfoData d;
  std::string error;
  Answer a = DeviceInfoAnswer();
  a.U8(13, 4);
  EXPECT_FALSE(DecodeDeviceInfo(a.b.data(), a.b.size(), d, error));
  EXPECT_NE(error.find("4"), std::string::npos);
  EXPECT_TRUE(d.MeterType.empty());  // nothing stored
}

// Exponents are signed 16-bit words, so 0xFFFF reads as -1; NeutralTg 400 comes out as 0.4, scaled
// by 0.001.
TEST(ZuqDecode, FactorsAndPeriods) {
  TDeviceInfoData d;
  std::string error;
  const Answer f = Answer(16).U16(0, static_cast<std::uint16_t>(-1)).U16(2, 99).U16(6, static_cast<std::uint16_t>(-3))
                       .U16(8, static_cast<std::uint16_t>(-1)).U16(10, static_cast<std::uint16_t>(-2))
                       .U16(12, static_cast<std::uint16_t>(-2)).U16(14, static_cast<std::uint16_t>(-3));
  ASSERT_TRUE(DecodeFactors(f.b.data(), f.b.size(), d, error)) << error;
  EXPECT_EQ(d.FactorE, -1);
  EXPECT_EQ(d.FactorP, -3);
  EXPECT_EQ(d.FactorU, -1);
  EXPECT_EQ(d.FactorI, -2);
  EXPECT_EQ(d.FactorFreq, -2);
  EXPECT_EQ(d.FactorTg, -3);
  const Answer p = Answer(8).U16(0, 15).U16(2, 15).U16(4, 400).U16(6, 1234);
  ASSERT_TRUE(DecodePeriods(p.b.data(), p.b.size(), d, error)) << error;
  EXPECT_EQ(d.ProfilePeriod, 15);
  EXPECT_EQ(d.PowerPeriod, 15);
  EXPECT_NEAR(d.NeutralTg, 0.4L, kEps);
  EXPECT_NEAR(d.OrderPower, 0.1234L, kEps);  // 1234 x 10^-1 x 0.001
}

// An exponent of 300 is refused, and FactorE keeps its zero.
TEST(ZuqDecode, ExponentOutOfRangeIsRefused) {
  TDeviceInfoData d;
  std::string error;
  const Answer f = Answer(16).U16(0, 300);
  EXPECT_FALSE(DecodeFactors(f.b.data(), f.b.size(), d, error));
  EXPECT_EQ(d.FactorE, 0);
}

// The meter number is cut to 20 characters, and DT is kStamp plus its 3600 s offset, 13:30:15.
// With FactorE and FactorP at 0, energy and power scale by 0.001, so 12345 gives 12.345 and a
// signed -2500 gives -2.5. Frequency 5001 x 10^-2 is 50.01 and voltage 2301 x 10^-1 is 230.1.
// Currents are unsigned, so 65535 x 10^-2 gives 655.35, while power words are signed, so 0x8000
// gives -32.768.
TEST(ZuqDecode, OnlineValuesWithSignsAndScaling) {
  TDeviceInfoData d;
  d.MeterNumber = "521.0000042-and-a-long-tail";
  d.FactorE = 0;
  d.FactorP = 0;
  d.FactorU = -1;
  d.FactorI = -2;
  d.FactorFreq = -2;
  TOnlineData o;
  Answer a(72);
  a.U32(0, kStamp).U16(4, 3600).U16(6, 7);
  a.U32(8, 12345).U32(12, static_cast<std::uint32_t>(-2500)).U32(16, 0).U32(20, 1);
  a.U16(24, 1000).U16(26, static_cast<std::uint16_t>(-1234)).U16(28, 3).U16(30, 32767);
  a.U16(32, static_cast<std::uint16_t>(-32768)).U16(34, 5).U16(36, 6).U16(38, 7);
  a.U16(40, 5001).U16(42, 0x000B).U16(44, 2301).U16(46, 2302).U16(48, 2303);
  a.U16(50, 512).U16(52, 0).U16(54, 65535);
  a.U32(56, 1).U32(60, static_cast<std::uint32_t>(-1)).U32(64, 2000000000).U32(68, 4);
  std::string error;
  ASSERT_TRUE(DecodeOnline(a.b.data(), a.b.size(), d, o, error)) << error;
  EXPECT_EQ(o.MeterNumber, "521.0000042-and-a-lo");
  EXPECT_EQ(o.FactorU, -1);
  EXPECT_EQ(o.FactorI, -2);
  EXPECT_EQ(When(o.DT), "2017-03-01 13:30:15");
  EXPECT_EQ(o.PPNMin, 7);
  EXPECT_EQ(o.QMNMin, 7);
  EXPECT_NEAR(o.PPNVal, 12.345L, kEps);
  EXPECT_NEAR(o.PMNVal, -2.5L, kEps);
  EXPECT_NEAR(o.QMNVal, 0.001L, kEps);
  // The power words at 24, 26 and 28 fill Power_P[1..3] and the one at 30 fills Power_P[0]; the
  // words at 32..38 do the same for Power_Q.
  EXPECT_NEAR(o.Power_P[1], 1.0L, kEps);
  EXPECT_NEAR(o.Power_P[2], -1.234L, kEps);
  EXPECT_NEAR(o.Power_P[3], 0.003L, kEps);
  EXPECT_NEAR(o.Power_P[0], 32.767L, kEps);
  EXPECT_NEAR(o.Power_Q[1], -32.768L, kEps);
  EXPECT_NEAR(o.Power_Q[0], 0.007L, kEps);
  EXPECT_NEAR(o.Frequency, 50.01L, kEps);
  EXPECT_EQ(d.PhaseDetection, 0x000B);
  EXPECT_NEAR(o.Voltage[1], 230.1L, kEps);
  EXPECT_NEAR(o.Voltage[3], 230.3L, kEps);
  EXPECT_NEAR(o.Current[1], 5.12L, kEps);
  EXPECT_NEAR(o.Current[3], 655.35L, kEps);
  EXPECT_NEAR(o.PPVal_Prev, 0.001L, kEps);
  EXPECT_NEAR(o.PMVal_Prev, -0.001L, kEps);
  EXPECT_NEAR(o.QPVal_Prev, 2000000.0L, kEps);
}

// With FactorE at -1 every energy scales by 10^-1 x 0.001 = 0.0001: 1234 gives 0.1234, tariff
// values 100..103 give 0.0100..0.0103, and 0xFFFFFFFF gives 429496.7295, so these words are
// unsigned.
TEST(ZuqDecode, EnergiesScaledByTheEnergyExponent) {
  TDeviceInfoData d;
  d.FactorE = -1;
  TOnlineData o;
  Answer a(100);
  a.U32(6, 1234).U32(10, 1).U32(14, 2).U32(18, 3);
  for (std::size_t t = 0; t < 4; ++t) {
    a.U32(22 + 4 * t, 100 + static_cast<std::uint32_t>(t)).U32(38 + 4 * t, 200 + static_cast<std::uint32_t>(t));
    a.U32(54 + 4 * t, 300 + static_cast<std::uint32_t>(t)).U32(70 + 4 * t, 4294967295U);
  }
  // The counter at 86 stays a plain count, while the three words after it scale like the energies,
  // so 10 gives 0.001.
  a.U16(86, 9).U32(88, 10).U32(92, 20).U32(96, 30);
  std::string error;
  ASSERT_TRUE(DecodePQEnergy(a.b.data(), a.b.size(), d, o, error)) << error;
  EXPECT_NEAR(o.Energy_P[0], 0.1234L, kEps);
  EXPECT_NEAR(o.Energy_PMinus[0], 0.0001L, kEps);
  EXPECT_NEAR(o.Energy_Q[0], 0.0002L, kEps);
  EXPECT_NEAR(o.Energy_QMinus[0], 0.0003L, kEps);
  EXPECT_NEAR(o.Energy_P[1], 0.0100L, kEps);
  EXPECT_NEAR(o.Energy_P[4], 0.0103L, kEps);
  EXPECT_NEAR(o.Energy_PMinus[2], 0.0201L, kEps);
  EXPECT_NEAR(o.Energy_Q[3], 0.0302L, kEps);
  EXPECT_NEAR(o.Energy_QMinus[4], 429496.7295L, 1e-9L);
  EXPECT_EQ(d.ExcessOrderPowerCounter, 9);
  EXPECT_NEAR(d.OverPPowerSummary, 0.001L, kEps);
  EXPECT_NEAR(d.ExcessQEnergy, 0.002L, kEps);
  EXPECT_NEAR(d.MagneticFieldEnergy, 0.003L, kEps);
}

// Entries are 8 bytes of value, stamp and offset: PP 1 at 0, PP 2 at 8, PM 3 at 40. The offset is
// added to the date at once, so stamp 0 with 3600 is 01:00 and not the zero date, while stamp 0
// with offset 0 is. The value 65535 gives 65.535.
TEST(ZuqDecode, PowerMaximaAddTheirOffsetAtOnce) {
  TDeviceInfoData d;
  Answer a(48);
  a.U16(0, 1500).U32(2, 0).U16(6, 3600);      // PP 1: stamp 0 + 1 h
  a.U16(8, 2).U32(10, 0).U16(14, 0);          // PP 2: zero date
  a.U16(40, 65535).U32(42, kStamp).U16(46, 0);  // PM 3
  std::string error;
  ASSERT_TRUE(DecodeMax(a.b.data(), a.b.size(), d, error)) << error;
  EXPECT_NEAR(d.MaxData.PPMax[1], 1.5L, kEps);
  EXPECT_EQ(When(d.MaxData.PPMax_Date[1]), "2000-01-01 01:00:00");
  EXPECT_FALSE(IsZuqZeroDate(d.MaxData.PPMax_Date[1]));
  EXPECT_TRUE(IsZuqZeroDate(d.MaxData.PPMax_Date[2]));
  EXPECT_NEAR(d.MaxData.PMMax[3], 65.535L, kEps);
  EXPECT_EQ(When(d.MaxData.PMMax_Date[3]), "2017-03-01 12:30:15");
}

// Each tariff-zone byte holds four 2-bit zones, highest pair first, so 0xE4 gives 3, 2, 1, 0 for
// hours 1..4. Workdays take 6 bytes per month in bytes 0..71, free days start at byte 72, and
// Saturday hours 21..24 sit in the last byte, 149.
TEST(ZuqDecode, ConfigurationAndTariffZones) {
  TDeviceInfoData d;
  std::string error;
  Answer c(20);
  for (std::size_t i = 0; i < 10; ++i) c.U16(2 * i, static_cast<std::uint16_t>(0x100 * i + 1));
  ASSERT_TRUE(DecodeConfig(c.b.data(), c.b.size(), d, error)) << error;
  EXPECT_EQ(d.Configs[0], 0x0001);
  EXPECT_EQ(d.Configs[9], 0x0901);
  Answer z(150);
  z.U8(0, 0xE4).U8(71, 0x1B).U8(72, 0xFF).U8(149, 0x39);
  ASSERT_TRUE(DecodeTariffZones(z.b.data(), z.b.size(), d, error)) << error;
  const std::uint8_t first[] = {3, 2, 1, 0};
  for (int h = 1; h <= 4; ++h) EXPECT_EQ(d.TarrifZones_WorkDay[1][h], first[h - 1]) << h;
  EXPECT_EQ(d.TarrifZones_WorkDay[1][5], 0);
  EXPECT_EQ(d.TarrifZones_WorkDay[12][21], 0);  // 0x1B = 0,1,2,3
  EXPECT_EQ(d.TarrifZones_WorkDay[12][24], 3);
  EXPECT_EQ(d.TarrifZones_FreeDay[1][1], 3);
  EXPECT_EQ(d.TarrifZones_Saturday[21], 0);  // 0x39 = 0,3,2,1
  EXPECT_EQ(d.TarrifZones_Saturday[22], 3);
  EXPECT_EQ(d.TarrifZones_Saturday[24], 1);
}

// The archive date adds its 60 s offset, giving 12:31:15. The 16 energy words fill Energy_P,
// Energy_PMinus, Energy_Q and Energy_QMinus [1..4] in turn, so word 5 (5000) is Energy_PMinus[1] =
// 5.0 and word 16 is Energy_QMinus[4] = 16.0. The maxima follow from byte 82 in 8-byte entries,
// with PM 3 at 122.
TEST(ZuqDecode, ArchiveEntry) {
  TDeviceInfoData d;
  d.FactorE = 0;
  Answer a(134);
  a.U16(0, 0x1111).U32(2, kStamp).U16(6, 60);
  for (std::size_t i = 0; i < 16; ++i) a.U32(8 + 4 * i, 1000 * static_cast<std::uint32_t>(i + 1));
  a.U32(72, 5555).U32(76, 6666).U16(80, 12);
  a.U16(82, 100).U32(84, kStamp).U16(88, 0);
  a.U16(122, 600).U32(124, 0).U16(128, 0);
  a.U16(130, 0x6565).U16(132, 1);
  std::string error;
  ASSERT_TRUE(DecodeArchive(a.b.data(), a.b.size(), 12, d, error)) << error;
  const TArchiveEntry& e = d.Archives[12];
  EXPECT_EQ(e.BlockWord0, 0x1111);
  EXPECT_EQ(When(e.ArchiveDate), "2017-03-01 12:31:15");
  EXPECT_NEAR(e.Energy_P[1], 1.0L, kEps);
  EXPECT_NEAR(e.Energy_PMinus[1], 5.0L, kEps);
  EXPECT_NEAR(e.Energy_Q[4], 12.0L, kEps);
  EXPECT_NEAR(e.Energy_QMinus[4], 16.0L, kEps);
  EXPECT_NEAR(e.OverPPowerSummary, 5.555L, kEps);
  EXPECT_NEAR(e.ExcessQEnergy, 6.666L, kEps);
  EXPECT_EQ(e.ExcessOrderPowerCounter, 12);
  EXPECT_NEAR(e.MaxData.PPMax[1], 0.1L, kEps);
  EXPECT_EQ(When(e.MaxData.PPMax_Date[1]), "2017-03-01 12:30:15");
  EXPECT_NEAR(e.MaxData.PMMax[3], 0.6L, kEps);
  EXPECT_TRUE(IsZuqZeroDate(e.MaxData.PMMax_Date[3]));
  EXPECT_EQ(e.BlockWord65, 0x6565);
  EXPECT_EQ(e.ExcessMode, 1);
  EXPECT_EQ(d.Archives[1].BlockWord0, 0);  // other archives untouched

  // Archive numbers 0 and 13 are refused, while 1 and 12 decode.
  for (int bad : {0, 13}) {
    EXPECT_FALSE(DecodeArchive(a.b.data(), a.b.size(), bad, d, error)) << bad;
  }
}

// Each full size is the block's register count times two, e.g. 67 archive registers make 134
// bytes. One byte short must fail with an error, a null buffer must fail, and all zeros at full
// size must decode.
TEST(ZuqDecode, ShortAnswersAreRefusedAndStoreNothing) {
  struct Case { const char* name; std::size_t full; std::function<bool(const std::uint8_t*, std::size_t, TDeviceInfoData&, TOnlineData&, std::string&)> decode; };
  const Case cases[] = {
      {"serial", 6, [](auto p, auto n, auto& d, auto&, auto& e) { return DecodeSerialNo(p, n, d, e); }},
      {"device", 120, [](auto p, auto n, auto& d, auto&, auto& e) { return DecodeDeviceInfo(p, n, d, e); }},
      {"factors", 16, [](auto p, auto n, auto& d, auto&, auto& e) { return DecodeFactors(p, n, d, e); }},
      {"periods", 8, [](auto p, auto n, auto& d, auto&, auto& e) { return DecodePeriods(p, n, d, e); }},
      {"online", 72, [](auto p, auto n, auto& d, auto& o, auto& e) { return DecodeOnline(p, n, d, o, e); }},
      {"energy", 100, [](auto p, auto n, auto& d, auto& o, auto& e) { return DecodePQEnergy(p, n, d, o, e); }},
      {"max", 48, [](auto p, auto n, auto& d, auto&, auto& e) { return DecodeMax(p, n, d, e); }},
      {"config", 20, [](auto p, auto n, auto& d, auto&, auto& e) { return DecodeConfig(p, n, d, e); }},
      {"zones", 150, [](auto p, auto n, auto& d, auto&, auto& e) { return DecodeTariffZones(p, n, d, e); }},
      {"archive", 134, [](auto p, auto n, auto& d, auto&, auto& e) { return DecodeArchive(p, n, 1, d, e); }},
  };
  for (const Case& c : cases) {
    // A buffer of the full size of zeros, handed over one byte short.
    const std::vector<std::uint8_t> bytes(c.full, 0x00);
    TDeviceInfoData d;
    TOnlineData o;
    std::string error;
    EXPECT_FALSE(c.decode(bytes.data(), c.full - 1, d, o, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_TRUE(c.decode(bytes.data(), c.full, d, o, error)) << c.name << ": " << error;
    EXPECT_FALSE(c.decode(nullptr, 0, d, o, error)) << c.name;
  }
}

// Builds n 16-byte profile records after lead bytes. Each record is a stamp and then five channel
// words valued 0x100 x i + channel, with the last two bytes left zero. Stamps rise by 900 s, 15
// minutes, per record.
std::vector<std::uint8_t> Records(int n, std::uint32_t firstStamp, std::size_t lead = 0) {
  Answer a(lead + 16 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const std::size_t at = lead + 16 * static_cast<std::size_t>(i);
    a.U32(at, firstStamp + 900 * static_cast<std::uint32_t>(i));
    for (std::size_t c = 0; c < 5; ++c) a.U16(at + 4 + 2 * c, static_cast<std::uint16_t>(0x100 * i + c + 1));
  }
  return a.b;
}

// Record i goes to slot start - i. With start 2, the first record (stamp 2700, 00:45:00) fills
// slot 2 and the third fills slot 0, and slot ends one below the last slot written.
TEST(ZuqDecode, RecentProfileFillsSlotsNewestLast) {
  TDeviceInfoData d;
  std::string error;
  const auto bytes = Records(3, 900 * 3);  // answer order: newest first
  int slot = 2;
  ASSERT_TRUE(DecodeProfileRegs(bytes.data(), bytes.size(), d, slot, error)) << error;
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(When(d.Profiles[2].RecordTime), "2000-01-01 00:45:00");
  EXPECT_EQ(d.Profiles[2].ChannelValues[1], 1);
  EXPECT_EQ(d.Profiles[0].ChannelValues[5], 0x205);
  EXPECT_TRUE(d.Profiles[0].Filled);
  EXPECT_FALSE(d.Profiles[3].Filled);

  slot = 1;  // three records, two free slots
  EXPECT_FALSE(DecodeProfileRegs(bytes.data(), bytes.size(), d, slot, error));
  // A refused answer leaves slot as it was.
  EXPECT_EQ(slot, 1);
  slot = 2;
  EXPECT_FALSE(DecodeProfileRegs(bytes.data(), bytes.size() - 1, d, slot, error));  // torn record
}

// A file answer starts with a length byte that counts the reference-type byte and the records,
// followed by the type 6. Records fill slots upward from slot, and slot moves past them: 33597 + 2
// = 33599.
TEST(ZuqDecode, RingProfileByFileRecords) {
  TDeviceInfoData d;
  std::string error;
  auto bytes = Records(2, 900, 2);
  bytes[0] = 1 + 32;  // sub-response length
  bytes[1] = 6;       // reference type
  int slot = 33597;
  ASSERT_TRUE(DecodeProfileFile(bytes.data(), bytes.size(), d, slot, error)) << error;
  EXPECT_EQ(slot, 33599);
  EXPECT_EQ(When(d.Profiles[33597].RecordTime), "2000-01-01 00:15:00");
  EXPECT_EQ(d.Profiles[33598].ChannelValues[1], 0x101);

  slot = 33599;  // past the last slot
  EXPECT_FALSE(DecodeProfileFile(bytes.data(), bytes.size(), d, slot, error));
  slot = 0;
  bytes[0] = 1 + 48;  // claims three records, carries two
  EXPECT_FALSE(DecodeProfileFile(bytes.data(), bytes.size(), d, slot, error));
  EXPECT_EQ(slot, 0);
  bytes[0] = 16;  // no record
  EXPECT_TRUE(DecodeProfileFile(bytes.data(), bytes.size(), d, slot, error));
  EXPECT_EQ(slot, 0);
}

// Clear empties every field checked here but keeps all 33600 profile slots.
TEST(ZuqDecode, ClearEmptiesTheModel) {
  TDeviceInfoData d;
  d.MeterNumber = "521.0000001";
  d.Archives[3].ExcessMode = 1;
  d.Profiles[100].Filled = true;
  d.Clear();
  EXPECT_TRUE(d.MeterNumber.empty());
  EXPECT_EQ(d.Archives[3].ExcessMode, 0);
  EXPECT_FALSE(d.Profiles[100].Filled);
  EXPECT_EQ(d.Profiles.size(), 33600u);
}

// --- paging -----------------------------------------------------------------

TEST(ZuqProfilePaging, RingStartAndBatches) {
  // The ring start is the oldest of the requested count of records ending at the newest, wrapping
  // over 33600 slots: 5 - 3360 + 1 + 33600 = 30246, while 4000 - 3360 + 1 = 641 needs no wrap.
  TDeviceInfoData d;
  std::string error;
  int start = -1;
  d.ProfileIndex = 5;
  ASSERT_TRUE(ZuqRingProfileStart(d, 3360, start, error)) << error;
  EXPECT_EQ(start, 30246);
  d.ProfileIndex = 4000;
  ASSERT_TRUE(ZuqRingProfileStart(d, 3360, start, error));
  EXPECT_EQ(start, 641);

  // From 33590 the batch reaches the ring end with 10 records in file 4, and next wraps to 0. From
  // 0 to 5 it takes 6 records. From 9995 it takes 15 records, and the next batch starts at 10010.
  ZuqFileBatch b;
  ASSERT_TRUE(ZuqProfileFileBatch(33590, 5, b, error));
  EXPECT_EQ(b.file, 4);
  EXPECT_EQ(b.record, 3590);
  EXPECT_EQ(b.count, 10);
  EXPECT_EQ(b.next, 0);
  ASSERT_TRUE(ZuqProfileFileBatch(0, 5, b, error));  // ends at the newest record
  EXPECT_EQ(b.count, 6);
  EXPECT_EQ(b.next, 6);
  ASSERT_TRUE(ZuqProfileFileBatch(9995, 20000, b, error));
  EXPECT_EQ(b.file, 1);
  EXPECT_EQ(b.record, 9995);
  EXPECT_EQ(b.count, 15);
  EXPECT_EQ(b.next, 10010);

  // A profile record is 8 registers, so 15 records from 5001 end before 5001 + 15 x 8 = 5121; a
  // request of 126 records is refused.
  ZuqRegsBatch r;
  ASSERT_TRUE(ZuqProfileRegsBatch(5001, 20, r, error));
  EXPECT_EQ(r.count, 15);
  EXPECT_EQ(r.next, 5121);
  ASSERT_TRUE(ZuqProfileRegsBatch(5121, 20, r, error));
  EXPECT_EQ(r.count, 5);
  ASSERT_TRUE(ZuqProfileRegsBatch(5001, 3, r, error));
  EXPECT_EQ(r.count, 3);
  EXPECT_FALSE(ZuqProfileRegsBatch(5001, 126, r, error));
}

// A zero profile period is refused with an error naming the 0. ProfileIndex 33600 is one past the
// last slot, and both the plan and the ring start refuse it. An end of 40000 lies past the ring.
TEST(ZuqProfilePaging, MeterValuesOutOfRangeGiveAnError) {
  TDeviceInfoData d;
  std::string error;
  int start = 0, length = 0;
  TDateTime from = 0, to = 0;
  d.ProfilePeriod = 0;
  d.CurrentDate = ZuqStampToDateTime(kStamp);
  EXPECT_FALSE(ZuqDateProfilePlan(d, from, to, start, length, error));
  EXPECT_NE(error.find("0"), std::string::npos);
  d.ProfilePeriod = 15;
  d.ProfileIndex = 33600;
  error.clear();
  EXPECT_FALSE(ZuqDateProfilePlan(d, from, to, start, length, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(ZuqRingProfileStart(d, 3360, start, error));
  ZuqFileBatch b;
  EXPECT_FALSE(ZuqProfileFileBatch(0, 40000, b, error));
}

// A full ring of 15-minute records, the newest at index 10.
TDeviceInfoData RingNewestAt10() {
  // Slot 10 holds the newest record, so in the full ring slot 11 holds the oldest.
  TDeviceInfoData d;
  d.ProfilePeriod = 15;
  d.ProfileIndex = 10;
  d.CurrentDate = ZuqStampToDateTime(kStamp);
  return d;
}

// A span wholly after the clock shrinks to the clock itself: one record, at the newest slot.
TEST(ZuqProfilePaging, DateSpanIsCutToTheMeterClock) {
  const TDeviceInfoData d = RingNewestAt10();
  std::string error;
  int start = 0, length = 0;
  TDateTime from = d.CurrentDate + 1, to = d.CurrentDate + 2;  // wholly after the clock
  ASSERT_TRUE(ZuqDateProfilePlan(d, from, to, start, length, error)) << error;
  EXPECT_EQ(from, d.CurrentDate);
  EXPECT_EQ(to, d.CurrentDate);
  EXPECT_EQ(start, 10);
  EXPECT_EQ(length, 1);

  from = d.CurrentDate - 1.0;  // one day back: 96 periods + 1
  to = d.CurrentDate - 0.5;
  ASSERT_TRUE(ZuqDateProfilePlan(d, from, to, start, length, error));
  // Going 97 records back from slot 10 wraps to 33514. The end of the span is half a day back, 48
  // periods earlier, so the span is 97 - 48 = 49 records.
  EXPECT_EQ(start, 10 - 97 + 1 + 33600);
  EXPECT_EQ(length, 49);
}

// A date far outside the calendar counts as long ago: the span starts at the
// oldest record. A date that is not a number is refused.
TEST(ZuqProfilePaging, DatesOutsideTheCalendar) {
  const TDeviceInfoData d = RingNewestAt10();
  std::string error;
  int start = 0, length = 0;
  TDateTime from = -1e15, to = d.CurrentDate;
  ASSERT_TRUE(ZuqDateProfilePlan(d, from, to, start, length, error)) << error;
  // Slot 11 follows the newest, 10, so the span starts at the oldest record and covers the whole
  // ring.
  EXPECT_EQ(start, 11);
  EXPECT_EQ(length, kProfileRingSize);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN at either end is refused with an error.
  for (const auto& [f, t] : {std::pair{nan, d.CurrentDate}, std::pair{d.CurrentDate - 1, nan}}) {
    from = f;
    to = t;
    error.clear();
    EXPECT_FALSE(ZuqDateProfilePlan(d, from, to, start, length, error));
    EXPECT_FALSE(error.empty());
  }
}

// Ring readings hand over the records up to the newest one when they began.
// Only a run at the head of the reading that is newer than its last record
// and not later than the meter clock (give or take a period) was written
// while the reading ran; the rest stays as read.
TEST(ZuqProfilePaging, RecordsWrittenDuringTheReadingAtItsHead) {
  const TDateTime clock = ZuqStampToDateTime(kStamp);
  // One 15-minute period in TDateTime days.
  const TDateTime q = 15.0 / 1440;
  struct Case {
    const char* name;
    std::vector<TDateTime> records;  // oldest first as read; the last is the newest the reading began with
    int leftOut;
  };
  // leftOut is the length of the head run taken as written during the reading. clock + 10 is ten
  // days past the clock, outside the one-period tolerance, and stamp-0 records are older than the
  // newest, so both end the run at once.
  const Case cases[] = {
      {"nothing new", {clock - 3 * q, clock - 2 * q, clock - q}, 0},
      {"one new record at the head", {clock, clock - 2 * q, clock - q}, 1},
      {"two new records", {clock, clock + q, clock - q}, 2},
      {"new record only after an old one", {clock - 3 * q, clock, clock - q}, 0},
      {"head later than the meter clock", {clock + 10, clock - 2 * q, clock - q}, 0},
      {"empty records", {ZuqStampToDateTime(0), ZuqStampToDateTime(0), clock - q}, 0},
  };
  for (const Case& c : cases) {
    TDeviceInfoData d;
    d.ProfilePeriod = 15;
    const int n = static_cast<int>(c.records.size());
    for (int i = 0; i < n; ++i) {
      d.Profiles[static_cast<std::size_t>(i)].RecordTime = c.records[static_cast<std::size_t>(i)];
      d.Profiles[static_cast<std::size_t>(i)].Filled = true;
    }
    // The return value is the count left out, and exactly those first slots lose Filled while the
    // rest stay filled.
    EXPECT_EQ(ZuqLeaveOutRecordsWrittenMeanwhile(d, n, clock), c.leftOut) << c.name;
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(d.Profiles[static_cast<std::size_t>(i)].Filled, i >= c.leftOut) << c.name << " " << i;
  }
}

}  // namespace
