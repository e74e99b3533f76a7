// The five zUQ readings against the simulated meter: the readout files are
// byte-identical to the golden files, progress runs up to its limit, and a
// fault ends the reading with its error code and no text.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "modbus-engine/readout_file.h"
#include "tests/modbus-engine/zuq_rig.h"
#include "tests/sim/zuq_fixture.h"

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

}  // namespace
