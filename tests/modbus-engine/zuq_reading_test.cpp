// The five zUQ readings against the simulated meter: the readout files are
// byte-identical to the golden files, progress runs up to its limit, and a
// fault ends the reading with its error code and no text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>

#include "modbus-engine/readout_file.h"
#include "tests/modbus-engine/zuq_rig.h"
#include "tests/sim/zuq_fixture.h"
#include "tests/sim/zuq_meter_plausible.h"

namespace {

const std::string kDataDir = std::string(CORVANT_SOURCE_DIR) + "/tests/modbus-engine/data/";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using Start = std::function<bool(TModbusDevice&)>;

struct Reading {
  const char* file;
  Start start;
  std::uint8_t versionType;
  int baud;
  std::uint16_t config2;
  std::uint32_t limit;
  std::size_t requests;
};

const Reading kReadings[] = {
    {"current_data.org", [](TModbusDevice& d) { return d.Read_CurrentData(); }, 0, 9600, 0x00, 9, 9},
    {"archive_data.org", [](TModbusDevice& d) { return d.Read_ArchiveData(); }, 1, 19200, 0x80, 21, 21},
    // 3360 records from ring index 30246: 223 batches up to the ring's end, then 0..5.
    {"full_profile.org", [](TModbusDevice& d) { return d.Read_FullProfile(); }, 2, 300, 0x00, 3381, 21 + 225},
    {"ext_profile.org", [](TModbusDevice& d) { return d.Read_ExtProfile(); }, 3, 2400, 0x00, 33621, 21 + 2241},
    {"cycles_back.org",
     [](TModbusDevice& d) {
       d.SetCyclesBack(3);
       return d.Read_DateProfile();
     },
     0, 115200, 0x00, 7, 5},
};

TEST(ZuqReading, EveryReadingGivesItsGoldenFile) {
  for (const Reading& r : kReadings) {
    auto rig = std::make_unique<ZuqRig>(r.baud);
    sim::LoadZuqFixture(rig->meter, r.versionType, r.config2);
    ASSERT_TRUE(rig->dev.Connected()) << r.file;
    ASSERT_TRUE(r.start(rig->dev)) << r.file;
    ASSERT_TRUE(rig->RunReading()) << r.file;
    EXPECT_TRUE(rig->errors.empty()) << r.file;
    EXPECT_EQ(rig->readed, 1) << r.file;
    const std::string golden = ReadFile(kDataDir + r.file);
    ASSERT_FALSE(golden.empty());
    EXPECT_TRUE(DataORGFileText(rig->dev.Data_ORG()) == golden) << r.file;
    EXPECT_EQ(rig->limit, r.limit) << r.file;
    ASSERT_FALSE(rig->counters.empty());
    EXPECT_EQ(rig->counters.back(), r.limit) << r.file;
    EXPECT_EQ(rig->meter.Requests().size(), r.requests) << r.file;
    EXPECT_EQ(rig->dev.ValueType(), vtNone);
    EXPECT_EQ(rig->dev.OnlineState(), osNone);
  }
}

TEST(ZuqReading, CurrentDataCountsOneToNine) {
  ZuqRig rig;
  sim::LoadZuqFixture(rig.meter, 0, 0);
  ASSERT_TRUE(rig.dev.Read_CurrentData());
  ASSERT_TRUE(rig.RunReading());
  EXPECT_EQ(rig.counters, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(rig.limit, 9u);
}

TEST(ZuqReading, FullProfileProgressAndRingWrap) {
  ZuqRig rig(19200);
  sim::LoadZuqFixture(rig.meter, 0, 0);
  ASSERT_TRUE(rig.dev.Read_FullProfile());
  ASSERT_TRUE(rig.RunReading());
  // Blocks 1..21, then 21 + 15, 21 + 30, ... and the end at the limit.
  ASSERT_GE(rig.counters.size(), 23u);
  EXPECT_EQ(rig.counters[20], 21u);
  EXPECT_EQ(rig.counters[21], 36u);
  EXPECT_EQ(rig.counters[22], 51u);
  EXPECT_EQ(rig.counters.back(), 3381u);
  const auto& profile = rig.dev.DeviceInfoData().Profiles;
  EXPECT_EQ(profile[0].ChannelValues[1], 30246);  // oldest first
  EXPECT_EQ(profile[3353].ChannelValues[1], 33599);
  EXPECT_EQ(profile[3354].ChannelValues[1], 0);
  EXPECT_EQ(profile[3359].ChannelValues[1], 5);  // the newest
  EXPECT_FALSE(profile[3360].Filled);
}

// The identification block names the meter: its number becomes SerialNo (the
// readout file's name), replacing whatever an earlier meter left there. The
// online reading passes the same block.
TEST(ZuqReading, IdentificationSetsSerialNo) {
  struct Case {
    Start start;
    std::uint16_t type;
    std::uint32_t serial;
    const char* number;
  };
  const Case cases[] = {
      {[](TModbusDevice& d) { return d.Read_CurrentData(); }, 521, 42, "521.0000042"},
      {[](TModbusDevice& d) { return d.Read_CurrentData(); }, 723, 123456789, "723.123456789"},
      {[](TModbusDevice& d) { return d.Read_Online(); }, 523, 7654321, "523.7654321"},
  };
  for (const Case& c : cases) {
    ZuqRig rig(19200);
    sim::LoadZuqFixture(rig.meter, 0, 0);
    rig.meter.SetIdentification(c.type, c.serial);
    rig.dev.SetSerialNo("721.0000001");
    ASSERT_TRUE(c.start(rig.dev)) << c.number;
    ASSERT_TRUE(rig.p.RunUntil([&rig] { return rig.dev.ValueType() == vtNone; }, 200000)) << c.number;
    EXPECT_TRUE(rig.errors.empty()) << c.number;
    EXPECT_EQ(rig.dev.SerialNo(), c.number);
    EXPECT_EQ(rig.dev.DeviceInfoData().MeterNumber, c.number);
  }
}

TEST(ZuqReading, TypesWithoutTheReading) {
  struct Case { TDeviceTypes type; bool result; };
  for (const Case c : {Case{dvtPM700, false}, Case{dvtNone, false}, Case{dvtA2000, true}}) {
    ZuqRig rig;
    rig.dev.SetDeviceType(c.type);
    EXPECT_EQ(rig.dev.Read_CurrentData(), c.result);
    rig.p.RunFor(1000);
    EXPECT_TRUE(rig.meter.Requests().empty());
    EXPECT_EQ(rig.dev.ValueType(), vtCurrentData);
  }
}

struct Fault {
  const char* name;
  std::function<void(ZuqRig&)> arm;
  int error;
};

const Fault kFaults[] = {
    {"silent mid-profile", [](ZuqRig& r) { r.meter.faults.answersBeforeSilence = 40; }, errNoData},
    {"corrupted answer", [](ZuqRig& r) { r.meter.faults.corruptCrc = true; }, errCRC},
    {"short answer", [](ZuqRig& r) { r.meter.faults.truncateBy = 2; }, errNoData},
    {"ring index past the ring", [](ZuqRig& r) { r.meter.SetProfileIndex(40000); }, errNoData},
    {"profile period 0", [](ZuqRig& r) {
       r.meter.SetInputRegisters(401, {0});
       r.dev.SetCyclesBack(0);
     }, errNoData},
};

// A good reading first, then the faulty one: it ends with its code, fires no
// OnDataReaded, and leaves neither the earlier text nor the earlier model.
TEST(ZuqReading, FaultsEndTheReadingWithNothingStale) {
  for (const Fault& f : kFaults) {
    ZuqRig rig(19200);
    sim::LoadZuqFixture(rig.meter, 0, 0);
    ASSERT_TRUE(rig.dev.Read_FullProfile());
    ASSERT_TRUE(rig.RunReading());
    ASSERT_EQ(rig.readed, 1);
    ASSERT_TRUE(rig.dev.DeviceInfoData().Profiles[3359].Filled);
    ASSERT_FALSE(rig.dev.Data_ORG().empty());
    rig.readed = 0;
    f.arm(rig);
    const bool dateProfile = std::string(f.name) == "profile period 0";
    ASSERT_TRUE(dateProfile ? rig.dev.Read_DateProfile() : rig.dev.Read_FullProfile()) << f.name;
    ASSERT_TRUE(rig.RunReading()) << f.name;
    EXPECT_EQ(rig.readed, 0) << f.name;
    ASSERT_EQ(rig.errors.size(), 1u) << f.name;
    EXPECT_EQ(rig.errors[0], f.error) << f.name;
    EXPECT_TRUE(rig.dev.Data_ORG().empty()) << f.name;
    EXPECT_FALSE(rig.dev.DeviceInfoData().Profiles[3359].Filled) << f.name;
    EXPECT_EQ(rig.dev.ValueType(), vtNone) << f.name;
    EXPECT_EQ(rig.dev.OnlineState(), osNone) << f.name;
  }
}

// --- the profile ring and a meter that writes new records ---------------------

constexpr std::uint32_t kQuarter = 900;

// A meter in service (full ring, 15-minute records) whose newest record sits
// at ring index `newest`, its clock `toNext` seconds before it closes the next
// period. Returns the stamp of the newest record.
std::uint32_t LoadServiceMeter(sim::ZuqMeter& m, int newest, std::uint32_t toNext = 450) {
  const std::uint32_t newestStamp = (20u * sim::ZuqMeter::kRingSize + static_cast<std::uint32_t>(newest)) * kQuarter;
  sim::LoadPlausibleZuq(m, 4711, newestStamp + kQuarter - toNext);
  return newestStamp;
}

TDateTime MeterClock(const sim::ZuqMeter& m) { return ZuqStampToDateTime(m.Clock()); }

// The stamps (meter seconds) of the profile records the reading handed over,
// in the readout's order; the readout must list exactly as many.
std::vector<std::uint32_t> HandedOver(ZuqRig& rig) {
  std::vector<std::uint32_t> stamps;
  for (const TProfileEntry& p : rig.dev.DeviceInfoData().Profiles)
    if (p.Filled) stamps.push_back(static_cast<std::uint32_t>(std::llround((p.RecordTime - kZuqEpoch) * 86400.0)));
  std::size_t lines = 0;
  for (const std::string& line : rig.dev.Data_ORG())
    if (line.rfind("3.4.0.1(", 0) == 0 || line.rfind("(", 0) == 0) ++lines;
  EXPECT_EQ(lines, stamps.size());
  return stamps;
}

// `count` records one period apart, each once, oldest first, ending with `newest`.
::testing::AssertionResult RecordsUpTo(const std::vector<std::uint32_t>& got, std::uint32_t newest,
                                       std::size_t count) {
  if (got.size() != count)
    return ::testing::AssertionFailure() << got.size() << " records instead of " << count;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t want = newest - static_cast<std::uint32_t>(count - 1 - i) * kQuarter;
    if (got[i] != want)
      return ::testing::AssertionFailure() << "record " << i << " of " << count << ": " << got[i] << " instead of "
                                           << want << " (newest " << newest << ")";
  }
  return ::testing::AssertionSuccess();
}

// The meter runs its clock on by `seconds` (closing the periods it passes)
// just before it answers each request that `when` picks.
void MeterMovesOn(ZuqRig& rig, std::function<bool(const std::string& pdu)> when, std::uint32_t seconds) {
  rig.meter.OnRequest = [&rig, when = std::move(when), seconds](const std::string& pdu) {
    if (when(pdu)) sim::AdvancePlausibleZuq(rig.meter, seconds);
  };
}

bool FileRequest(const std::string& pdu) { return static_cast<std::uint8_t>(pdu[0]) == 20; }

bool RegisterRequest(const std::string& pdu, std::uint16_t reg) {
  return static_cast<std::uint8_t>(pdu[0]) == 4 &&
         (static_cast<std::uint8_t>(pdu[1]) << 8 | static_cast<std::uint8_t>(pdu[2])) + 1 == reg;
}

const Start kFull = [](TModbusDevice& d) { return d.Read_FullProfile(); };
const Start kExt = [](TModbusDevice& d) { return d.Read_ExtProfile(); };

// Whatever ring index holds the newest record, the ring readings ask only for
// slots of the ring and hand over each record once, oldest first, up to the
// newest.
TEST(ZuqReading, RingReadingsHandOverEachRecordOnceInOrder) {
  struct Case {
    const char* name;
    Start start;
    int newest;
    std::size_t count;
  };
  const Case cases[] = {
      {"3360 records, newest at index 0", kFull, 0, 3360},
      {"3360 records from index 0", kFull, 3359, 3360},
      {"3360 records from the ring's last index", kFull, 3358, 3360},
      {"3360 records, newest at the ring's last index", kFull, 33599, 3360},
      {"whole ring, newest at index 0", kExt, 0, 33600},
      {"whole ring, newest at the ring's last index", kExt, 33599, 33600},
  };
  for (const Case& c : cases) {
    ZuqRig rig(115200);
    const std::uint32_t newest = LoadServiceMeter(rig.meter, c.newest);
    ASSERT_TRUE(c.start(rig.dev)) << c.name;
    ASSERT_TRUE(rig.RunReading()) << c.name;
    ASSERT_TRUE(rig.errors.empty()) << c.name;
    EXPECT_TRUE(RecordsUpTo(HandedOver(rig), newest, c.count)) << c.name;
  }
}

// The meter closes a period between reading its device information (the
// newest record's ring index) and the first profile batch. On a full ring the
// new record takes the oldest slot: a reading that starts there would hand it
// over as the oldest record. It is left out; the reading ends with the newest
// record it began with.
TEST(ZuqReading, RecordWrittenIntoTheOldestSlotDuringTheReadingIsLeftOut) {
  struct Case {
    const char* name;
    Start start;
    std::size_t count;
  };
  const Case cases[] = {
      {"whole ring", kExt, 33599},
      {"date span from before the oldest record to now",
       [](TModbusDevice& d) {
         d.SetCyclesBack(0);
         d.SetDateFrom(1.0);
         d.SetDateTo(d.DateFrom() + 100000);
         return d.Read_DateProfile();
       },
       33599},
      {"3360 records (the new record is past their window)", kFull, 3360},
  };
  for (const Case& c : cases) {
    ZuqRig rig(115200);
    const std::uint32_t newest = LoadServiceMeter(rig.meter, 20000, 1);
    bool once = false;
    MeterMovesOn(
        rig, [&once](const std::string& pdu) { return FileRequest(pdu) && !std::exchange(once, true); }, 1);
    ASSERT_TRUE(c.start(rig.dev)) << c.name;
    ASSERT_TRUE(rig.RunReading()) << c.name;
    ASSERT_TRUE(rig.errors.empty()) << c.name;
    ASSERT_EQ(rig.meter.GetProfileRecord(20001).stamp, newest + kQuarter) << c.name;
    EXPECT_TRUE(RecordsUpTo(HandedOver(rig), newest, c.count)) << c.name;
  }
}

// The recent profile (register 5001 = the newest record) moves on by one
// record when the meter closes a period between two batches: the next batch
// would repeat a record and the oldest one would be missing. The reading
// starts again from register 5001 and hands over the newest records then.
TEST(ZuqReading, RecentProfileStartsAgainWhenTheMeterMovesOn) {
  struct Case {
    std::uint16_t cycles;
    std::uint16_t movesBefore;  // register of the batch before which the meter moves on
  };
  for (const Case c : {Case{40, 5121}, Case{40, 5241}, Case{125, 5961}}) {
    ZuqRig rig(115200);
    const std::uint32_t newest = LoadServiceMeter(rig.meter, 100, 1);
    bool once = false;
    MeterMovesOn(
        rig, [&](const std::string& pdu) { return RegisterRequest(pdu, c.movesBefore) && !std::exchange(once, true); },
        1);
    rig.dev.SetCyclesBack(c.cycles);
    ASSERT_TRUE(rig.dev.Read_DateProfile());
    ASSERT_TRUE(rig.RunReading());
    ASSERT_TRUE(rig.errors.empty()) << c.cycles << "/" << c.movesBefore;
    EXPECT_TRUE(RecordsUpTo(HandedOver(rig), newest + kQuarter, c.cycles)) << c.cycles << "/" << c.movesBefore;
    EXPECT_EQ(rig.counters.back(), c.cycles + 4u);
  }
}

// A new meter has written fewer records than asked for: the registers past
// its oldest record hold empty records, all alike. They are not records that
// moved on, and the reading hands them over as the meter gives them.
TEST(ZuqReading, RecentProfileOfANewMeter) {
  ZuqRig rig(115200);
  const std::uint32_t newest = LoadServiceMeter(rig.meter, 100, 1);
  for (int age = 20; age < sim::ZuqMeter::kRingSize; ++age)
    rig.meter.SetProfileRecord((100 - age + sim::ZuqMeter::kRingSize) % sim::ZuqMeter::kRingSize, {});
  rig.dev.SetCyclesBack(50);
  ASSERT_TRUE(rig.dev.Read_DateProfile());
  ASSERT_TRUE(rig.RunReading());
  ASSERT_TRUE(rig.errors.empty());
  std::vector<std::uint32_t> got = HandedOver(rig);
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(std::count(got.begin(), got.begin() + 30, 0u), 30);
  got.erase(got.begin(), got.begin() + 30);
  EXPECT_TRUE(RecordsUpTo(got, newest, 20));
  EXPECT_EQ(rig.meter.Requests().size(), 4u + 4u);
}

// A meter that closes a period before every second batch (a profile period
// shorter than one pass of the reading) gets a few passes, then the reading
// ends with an error instead of running on.
TEST(ZuqReading, RecentProfileEndsOnAMeterThatKeepsMovingOn) {
  ZuqRig rig(115200);
  LoadServiceMeter(rig.meter, 100, 1);
  int passes = 0;
  MeterMovesOn(
      rig,
      [&passes](const std::string& pdu) {
        if (!RegisterRequest(pdu, 5121)) return false;
        ++passes;
        return true;
      },
      kQuarter);
  rig.dev.SetCyclesBack(40);
  ASSERT_TRUE(rig.dev.Read_DateProfile());
  ASSERT_TRUE(rig.RunReading());
  ASSERT_EQ(rig.errors, std::vector<int>{errNoData});
  EXPECT_EQ(rig.readed, 0);
  EXPECT_TRUE(rig.dev.Data_ORG().empty());
  EXPECT_LE(passes, 5);
  EXPECT_EQ(rig.dev.ValueType(), vtNone);
}

// Date spans against a full ring whose newest record closes the last period
// before the meter clock: the reading starts no earlier than the oldest
// record, never runs past the newest one, and a date that is no date gives an
// error.
TEST(ZuqReading, DateSpanStaysBetweenTheOldestAndTheNewestRecord) {
  struct Case {
    const char* name;
    double from, to;    // days from the meter clock
    std::size_t count;  // records ending with the newest; 0: an error
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"the last hour", -1.0 / 24, 0, 5},
      {"ends before it begins", -1.0 / 24, -1, 5},
      {"begins before the oldest record, ends after the clock", -400, 1, 33600},
      {"begins at no date", nan, 0, 0},
      {"ends at no date", -1, nan, 0},
  };
  for (const Case& c : cases) {
    ZuqRig rig(115200);
    const std::uint32_t newest = LoadServiceMeter(rig.meter, 7, 450);
    const TDateTime clock = MeterClock(rig.meter);
    rig.dev.SetCyclesBack(0);
    rig.dev.SetDateFrom(clock + c.from);
    rig.dev.SetDateTo(clock + c.to);
    ASSERT_TRUE(rig.dev.Read_DateProfile()) << c.name;
    ASSERT_TRUE(rig.RunReading()) << c.name;
    if (c.count == 0) {
      EXPECT_EQ(rig.errors, std::vector<int>{errNoData}) << c.name;
      EXPECT_TRUE(rig.dev.Data_ORG().empty()) << c.name;
      EXPECT_LE(rig.meter.Requests().size(), 4u) << c.name;
      continue;
    }
    ASSERT_TRUE(rig.errors.empty()) << c.name;
    EXPECT_TRUE(RecordsUpTo(HandedOver(rig), newest, c.count)) << c.name;
  }
}

}  // namespace
