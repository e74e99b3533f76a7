// The readout text file of a zUQ reading, against golden files.
//
// The golden files under data/ were produced from FixedModel() below and every
// line kind checked by hand. Every value is one a meter can send
// (thousandths in 32 bits), so a reading of the simulated meter loaded with
// the same contents gives the same files:
//  - line 0 identification "/QVN" + baud digit + "zUQ-" + meter number + "-VP"
//    + firmware + "*", line 1 empty;
//  - STX + "28.(" clock + summer offset, "29.(" its date, the nominal-data
//    line of the connection variant (one variant per file: current data
//    dvrtDirect, archives dvrtSemiDirect, full profile dvrtAaron, extended
//    profile dvrtIntermediate, cycles back dvrtDirect);
//  - the current-value lines 0.0.0 .. 0.1. (not in the cycles-back file):
//    energies with the variant's energy mask (12.345 rounds to 12.35 with two
//    decimals), 107/109 powers ("00.00" for the direct meter, W as "0000"
//    otherwise, -1.234 kW as -1234), negative demands in 0.4./0.4.1, the zero
//    date "102.2(00:00:00 00-00-00)", "90(hh:nn dd-mm-yy;counter)", a maximum
//    stamped 2000-01-01 01:00 written as a real date and one zero-dated
//    maximum "0.6.4(00:00 00-00-00;...)", 0.2.2/94 when bit 7 of Configs[2] is
//    set (archives file) and 0.2.1/93 otherwise, 110.i configuration words in
//    hex (0x1AB keeps three digits), 28.1.rr tariff rows (zone + 1);
//  - 0.44. and 0.43. periods (in every file);
//  - archive lines (archives, full and extended profile): 25 a month, the
//    zero-dated archive 3 writes "00:00 00-00-00;" in its dated lines and
//    its maximum 1.6.4.03 has a zero date too, archive 5 has
//    ExcessMode set (0.2.2.05 and 94.05);
//  - profile lines: "3.4.0.1(" first, then "(", time part yy + quarter hour
//    of the year in hex (the newest record, 2017-03-26 10:15, is quarter
//    8106 = 1FAA), zero-dated
//    ring slots as "000000;", channel values as 4 hex digits; the full profile
//    wraps the ring (ring index 33599 followed by 0; channel 1 holds the ring
//    index); cycles back lists Profiles[0..2];
//  - "!" and ETX + block check (XOR of everything after STX up to ETX).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "modbus-engine/readout_file.h"
#include "platform/datetime.h"

namespace {

using platform::EncodeDate;
using platform::EncodeTime;

TDateTime At(int y, int mo, int d, int h, int mi, int s = 0) { return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0); }

const std::string kDataDir = std::string(CORVANT_SOURCE_DIR) + "/tests/modbus-engine/data/";

// The newest profile record: ring index 5 at 2017-03-26 10:15.
constexpr int kNewest = 5;
const TDateTime kNewestTime = EncodeDate(2017, 3, 26) + EncodeTime(10, 15, 0, 0);

// A ring slot as the meter holds it: the last 4000 records written, the rest empty.
TProfileEntry RingRecord(int ringIndex) {
  TProfileEntry p;
  p.Filled = true;
  const int age = ((kNewest - ringIndex) % kProfileRingSize + kProfileRingSize) % kProfileRingSize;
  if (age < 4000) {
    p.RecordTime = kNewestTime - age * 15.0 / 1440.0;
    p.ChannelValues = {0, static_cast<std::uint16_t>(ringIndex), static_cast<std::uint16_t>(age),
                       static_cast<std::uint16_t>(0xFFFF - age), 0, 0xABCD};
  } else {
    p.RecordTime = kZuqEpoch;
  }
  return p;
}

// Slots as a ring reading of `length` records ending with the newest fills them.
void FillRingReading(TDeviceInfoData& d, int length) {
  const int start = (kNewest - length + 1 + kProfileRingSize) % kProfileRingSize;
  for (int k = 0; k < length; ++k) d.Profiles[static_cast<std::size_t>(k)] = RingRecord((start + k) % kProfileRingSize);
}

void FillMax(TMaxData& m, Extended base, TDateTime when) {
  for (int k = 1; k <= 3; ++k) {
    m.PPMax[k] = base + k;
    m.PPMax_Date[k] = when + k / 24.0;
    m.PMMax[k] = base / 2 + k;
    m.PMMax_Date[k] = when + k / 1440.0;
  }
}

struct Model {
  TDeviceInfoData d;
  TOnlineData o;
};

void FixedModel(Model& m, TDeviceVersionTypes type) {
  TDeviceInfoData& d = m.d;
  TOnlineData& o = m.o;
  d.MeterNumber = "521.0000042";
  d.Firmware = "03.07";
  d.DeviceVersionType = type;
  d.Account = "0123456789";
  d.CurrentDate = At(2017, 3, 26, 10, 20, 30);
  d.SummerTimeOffset = 3600;
  d.ProfileIndex = kNewest;
  d.PowerOffCounter = 7;
  d.PowerOffTime = At(2017, 2, 1, 8, 0, 5);
  d.PowerOnTime = kZuqEpoch;
  d.ProgramModeCounter = 3;
  d.ProgramModeTime = At(2017, 3, 1, 12, 30, 15);
  d.ProgramModeTimeOffset = 7200;
  d.MagneticField = true;
  d.ClosePeriodsCounter = 11;
  d.ExcessOrderPowerCounter = 4;
  d.OverPPowerSummary = 17.5;
  d.ExcessQEnergy = 0.125;
  d.MagneticFieldEnergy = 3.001;
  d.PhaseDetection = 0x0007;
  d.ProfilePeriod = 15;
  d.PowerPeriod = 15;
  d.NeutralTg = 0.4;
  d.OrderPower = 40.5;
  FillMax(d.MaxData, 10.25, At(2017, 3, 2, 6, 15));
  d.MaxData.PPMax_Date[1] = kZuqEpoch + 1 / 24.0;  // stamp 0 plus one hour: a real date
  d.MaxData.PMMax_Date[1] = kZuqEpoch;              // no event
  const std::uint16_t configs[] = {0x0001, 0x0020, 0x0000, 0x1AB, 4, 5, 6, 7, 8, 0xFF};
  for (std::size_t i = 0; i < 10; ++i) d.Configs[i] = configs[i];
  for (int r = 1; r <= 12; ++r)
    for (int h = 1; h <= 24; ++h) {
      d.TarrifZones_WorkDay[r][h] = static_cast<std::uint8_t>((h >= 7 && h < 22) ? (r % 4) : 0);
      d.TarrifZones_FreeDay[r][h] = static_cast<std::uint8_t>(h % 4);
    }
  for (int h = 1; h <= 24; ++h) d.TarrifZones_Saturday[h] = h > 12 ? 3 : 1;
  for (int n = 1; n <= 12; ++n) {
    TArchiveEntry& a = d.Archives[n];
    a.ArchiveDate = n == 3 ? kZuqEpoch : At(2016, n, 1, 0, 0);
    for (int t = 1; t <= 4; ++t) {
      a.Energy_P[t] = 1000 * n + t + 0.125;
      a.Energy_PMinus[t] = 10 * n + t;
      a.Energy_Q[t] = n + t / 1000.0;
      a.Energy_QMinus[t] = 0;
    }
    a.ExcessOrderPowerCounter = static_cast<std::uint16_t>(n);
    a.OverPPowerSummary = n * 1.5;
    a.ExcessQEnergy = n * 0.25;
    a.ExcessMode = n == 5 ? 1 : 0;
    FillMax(a.MaxData, n, At(2016, n, 15, 12, 0));
    if (n == 3) a.MaxData.PMMax_Date[2] = kZuqEpoch;  // a maximum without an event
  }
  o.Energy_P = {100000.004L, 12.345L, 0.005L, 99999.999L, 1234567.5L};
  o.Energy_PMinus = {1.5L, 0.123L, 0, 0, 7};
  o.Energy_Q = {2.5L, 1, 2, 3, 4};
  o.Energy_QMinus = {3.5L, 0.001L, 0.002L, 0.003L, 0.004L};
  o.Power_P = {3.5L, 1.0L, -1.234L, 0.001L};
  o.Power_Q = {-0.5L, 0, 0.25L, -0.25L};
  o.Frequency = 50.01L;
  o.Voltage = {0, 230.1L, 230.255L, 229.9L};
  o.Current = {0, 5.12L, 0, 655.35L};
  o.PPNMin = 7;
  o.PPNVal = 12.345L;
  o.PMNVal = -2.5L;
  o.QPNVal = 0;
  o.QMNVal = 0.001L;
  o.PPVal_Prev = 1;
  o.PMVal_Prev = -0.001L;
  o.QPVal_Prev = 2000;
  o.QMVal_Prev = 4;
}

struct Golden {
  const char* file;
  TReadoutKind kind;
  TDeviceVersionTypes type;
  int baud;
  std::uint32_t profileCount;
  std::uint16_t config2;
};

const Golden kGolden[] = {
    {"current_data.org", TReadoutKind::CurrentData, TDeviceVersionTypes::dvrtDirect, 9600, 0, 0x00},
    {"archive_data.org", TReadoutKind::ArchiveData, TDeviceVersionTypes::dvrtSemiDirect, 19200, 0, 0x80},
    {"full_profile.org", TReadoutKind::FullProfile, TDeviceVersionTypes::dvrtAaron, 300, 3360, 0x00},
    {"ext_profile.org", TReadoutKind::ExtProfile, TDeviceVersionTypes::dvrtIntermediate, 2400, 33600, 0x00},
    {"cycles_back.org", TReadoutKind::DateProfile, TDeviceVersionTypes::dvrtDirect, 115200, 3, 0x00},
};

std::string BuildFile(const Golden& g) {
  auto m = std::make_unique<Model>();
  FixedModel(*m, g.type);
  m->d.Configs[2] = g.config2;
  if (g.kind == TReadoutKind::DateProfile) {
    // Three records back: register 5001 (newest) went to slot 2.
    for (int k = 0; k < 3; ++k) m->d.Profiles[static_cast<std::size_t>(2 - k)] = RingRecord(kNewest - k);
  } else if (g.profileCount > 0) {
    FillRingReading(m->d, static_cast<int>(g.profileCount));
  }
  return DataORGFileText(BuildDataORG(m->d, m->o, g.kind, g.baud, g.profileCount));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

TEST(ReadoutFile, GoldenFiles) {
  const bool update = std::getenv("CORVANT_UPDATE_GOLDEN") != nullptr;
  for (const Golden& g : kGolden) {
    const std::string built = BuildFile(g);
    const std::string path = kDataDir + g.file;
    if (update) std::ofstream(path, std::ios::binary) << built;
    const std::string golden = ReadFile(path);
    ASSERT_FALSE(golden.empty()) << path;
    EXPECT_TRUE(built == golden) << g.file;
    if (built != golden) {
      const auto a = SplitLines(built), b = SplitLines(golden);
      for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) {
          ADD_FAILURE() << g.file << " line " << i << ": built \"" << a[i] << "\" golden \"" << b[i] << "\"";
          break;
        }
    }
  }
}

TEST(ReadoutFile, LineCountsOfEachReading) {
  struct Case { std::size_t golden; std::size_t lines; };
  const Case cases[] = {{0, 90}, {1, 390}, {2, 390 + 3360}, {3, 390 + 33600}, {4, 2 + 3 + 2 + 3 + 1 + 1}};
  for (const Case& c : cases) {
    const std::string text = BuildFile(kGolden[c.golden]);
    EXPECT_EQ(SplitLines(text).size(), c.lines) << kGolden[c.golden].file;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  }
}

// The block check is the XOR of every byte after STX up to and including ETX.
TEST(ReadoutFile, BlockCheckCoversStxToEtx) {
  for (const Golden& g : kGolden) {
    const std::string text = BuildFile(g);
    const std::size_t stx = text.find('\x02');
    const std::size_t etx = text.rfind('\x03');
    ASSERT_NE(stx, std::string::npos);
    ASSERT_EQ(etx, text.size() - 4);  // ETX, BCC, CR, LF
    std::uint8_t bcc = 0;
    for (std::size_t i = stx + 1; i <= etx; ++i) bcc ^= static_cast<std::uint8_t>(text[i]);
    EXPECT_EQ(static_cast<std::uint8_t>(text[etx + 1]), bcc) << g.file;
    EXPECT_EQ(text.substr(stx - 5, 5), "*\r\n\r\n") << "identification and empty line before STX";
  }
}

TEST(ReadoutFile, PhaseFlagsEndTheVoltageLine) {
  struct Case { std::uint16_t flags; const char* tail; };
  const Case cases[] = {{0x000F, ";1;1;1;1)"}, {0x0007, ";1;1;1;0)"}, {0x0003, ";1;1;0;x)"}, {0x0008, ";0;0;0;x)"}};
  for (const Case& c : cases) {
    auto m = std::make_unique<Model>();
    FixedModel(*m, TDeviceVersionTypes::dvrtDirect);
    m->d.PhaseDetection = c.flags;
    const auto lines = BuildDataORG(m->d, m->o, TReadoutKind::CurrentData, 9600, 0);
    std::string line;
    for (const auto& l : lines)
      if (l.rfind("97.5.6(", 0) == 0) line = l;
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.substr(line.size() - std::string(c.tail).size()), c.tail) << line;
  }
}

TEST(ReadoutFile, ProfileTimePartAndUnfilledSlots) {
  auto m = std::make_unique<Model>();
  FixedModel(*m, TDeviceVersionTypes::dvrtDirect);
  m->d.Profiles[0] = TProfileEntry{};
  m->d.Profiles[0].Filled = true;
  m->d.Profiles[0].RecordTime = kZuqEpoch;
  m->d.Profiles[2].Filled = true;
  m->d.Profiles[2].RecordTime = At(2017, 1, 1, 0, 15);
  m->d.Profiles[2].ChannelValues = {0, 1, 0x10, 0x100, 0x1000, 0xFFFF};
  // Slot 1 was not filled by this reading: it is left out.
  const auto lines = BuildDataORG(m->d, m->o, TReadoutKind::DateProfile, 9600, 3);
  ASSERT_EQ(lines.size(), 2u + 5u + 2u + 2u);
  EXPECT_EQ(lines[7], "3.4.0.1(000000;0000;0000;0000;0000;0000)");
  EXPECT_EQ(lines[8], "(170002;0001;0010;0100;1000;FFFF)");
}

TEST(ReadoutFile, CalcBCCTable) {
  struct Case { std::string text; std::uint8_t bcc; };
  const Case cases[] = {{"", 0}, {"A", 0x41}, {"AA", 0}, {"!\r\n\x03", 0x21 ^ 0x0D ^ 0x0A ^ 0x03},
                        {std::string("\xFF\x0F", 2), 0xF0}};
  for (const Case& c : cases) EXPECT_EQ(CalcBCC(c.text), c.bcc) << c.text;
}

TEST(ReadoutFile, BaudToIECCodeTable) {
  struct Case { int baud; int code; };
  const Case cases[] = {{300, 0},    {600, 1}, {1200, 2}, {2400, 3}, {4800, 4}, {9600, 5},
                        {19200, 6}, {115200, 5}, {0, 5},  {-1, 5}};
  for (const Case& c : cases) EXPECT_EQ(BaudToIECCode(c.baud), c.code) << c.baud;
}

}  // namespace
