// Online readings of the PM700, PM800, PM200, A2000 and zUQ meters and the
// M8D readings, each against its simulated meter in virtual time.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "modbus-engine/modbus_device.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/modbus-engine/zuq_rig.h"
#include "tests/sim/other_meters.h"

using platform::sim::SimLine;
using platform::sim::SimPlatform;
using sim::MeterValues;
using sim::OtherMeter;

namespace {

// Tests that a TModbusDevice reads online records and M8D values from a simulated meter of each
// kind, over a simulated serial line in virtual time. OtherMeterRig builds the platform, line,
// meter and device in that order, connects, and collects whatever the device's error, online-data
// and data-value callbacks hand back. Each test loads a MeterValues set into the meter, starts one
// reading, runs until one of those callbacks fires, then checks the record's fields and the list
// of request pairs the meter logged. SampleValues is the common set that tests alter before
// building the rig; ExpectNear, ExpectPhases and AllNaN compare the long-double arrays.
MeterValues SampleValues() {
  MeterValues v;
  v.frequency = 50.0;
  v.factorI = -2;
  v.factorU = -1;
  v.factorP = 1;
  v.factorE = 0;
  // Index 0 holds the total and 1..3 the phases, which is how ExpectPhases, AllNaN and the
  // Power_P[0] checks read these arrays.
  v.powerP = {3000, 1000, 1010, 990};
  v.powerQ = {-600, -200, -210, -190};
  v.powerS = {3100, 0, 0, 0};
  v.current = {0, 4.56, 4.57, 4.58};
  v.voltage = {0, 230.1, 230.2, 229.9};
  v.voltageABC = {0, 400.1, 400.2, 399.9};
  v.thdI = {0, 1.5, 1.6, 1.7};
  v.thdU = {0, 2.5, 2.6, 2.7};
  v.energyP = 123456;
  v.energyQ = 2345;
  v.energyS = 130000;
  return v;
}

class OtherMeterRig {
 public:
  // The constructor connects and runs up to 1000 ms of virtual time without asserting the result,
  // so a failed connect only shows up later as an error or a Run that times out.
  OtherMeterRig(TDeviceTypes type, OtherMeter::Kind kind, const MeterValues& v) : line(p), meter(line.B(), kind) {
    meter.Load(v);
    line.B().SetBaud(9600);
    p.PlaceLine(1, &line);
    // Port 1 is the number the line is placed under just above.
    dev.SetComNumber(1);
    dev.SetDeviceType(type);
    // No repeats and a 1000 ms time limit: a meter that goes quiet ends the reading with a single
    // error after about a second.
    dev.SetMaxRepeat(0);
    dev.SetTimeout(1000);
    dev.OnError = [this](TModbusDevice&, int code) { errors.push_back(code); };
    dev.OnOnlineData = [this](TModbusDevice&, const TOnlineData& d) {
      online.push_back(d);
    };
    // valueTypes grows with each call while values keeps only the last set; the M8D energy test
    // relies on this when it reads three times with one rig.
    dev.OnDataValues = [this](TModbusDevice&, TValueTypes t, const std::vector<float>& values) {
      valueTypes.push_back(t);
      this->values = values;
    };
    dev.Connect();
    p.RunUntil([this] { return dev.Connected(); }, 1000);
  }

  // True as soon as any of the three sinks holds something, false after 60 s of virtual time; a
  // sink left non-empty from an earlier reading makes the next Run return at once, hence the
  // clear() calls between readings.
  bool Run() {
    return p.RunUntil([this] { return !online.empty() || !valueTypes.empty() || !errors.empty(); }, 60000);
  }

  // Declared first because line is built from it and dev takes it, so both are made after it and
  // destroyed before it.
  SimPlatform p;
  SimLine line;
  OtherMeter meter;
  TModbusDevice dev{p};
  std::vector<int> errors;
  std::vector<TOnlineData> online;
  std::vector<TValueTypes> valueTypes;
  std::vector<float> values;
};

// Absolute slack of 1e-6 plus a relative part: for want = 123456 about 1.24e-4 is allowed.
void ExpectNear(long double got, double want) { EXPECT_NEAR(static_cast<double>(got), want, 1e-6 + std::fabs(want) * 1e-9); }

// Only the phases 1..3 are compared; index 0 is checked on its own where a test needs it.
void ExpectPhases(const std::array<Extended, 4>& got, const std::array<double, 4>& want) {
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    ExpectNear(got[i], want[i]);
  }
}

// Starts at index 1 by default so that a total in index 0 may be set while every phase is NaN, as
// in the PM200 case.
bool AllNaN(const std::array<Extended, 4>& a, int from = 1) {
  for (int i = from; i < 4; ++i)
    if (!std::isnan(a[i])) return false;
  return true;
}

TEST(OtherMeters, Pm700ReadsItsWholeMapIntoTheRecord) {
  MeterValues v = SampleValues();
  v.missing = {4036};  // phase-1 active power not measured
  OtherMeterRig rig(dvtPM700, OtherMeter::Kind::PM700, v);
  ASSERT_TRUE(rig.dev.Read_Online());
  ASSERT_TRUE(rig.Run());
  ASSERT_TRUE(rig.errors.empty());
  ASSERT_EQ(rig.online.size(), 1u);
  const TOnlineData& o = rig.online[0];
  EXPECT_EQ(o.MeterNumber, "1234ABCD");
  EXPECT_EQ(o.DeviceID, 1);
  ExpectNear(o.Frequency, 50.0);
  EXPECT_EQ(o.FactorP, 1);
  EXPECT_EQ(o.Power_P[1], 0.0L);  // 0x8000 is stored as 0, not NaN
  ExpectNear(o.Power_P[2], 1010);
  ExpectNear(o.Power_P[0], 3000);
  ExpectPhases(o.Power_Q, v.powerQ);
  ExpectNear(o.Power_S[0], 3100);
  ExpectPhases(o.Current, v.current);
  ExpectPhases(o.Voltage, v.voltage);
  ExpectPhases(o.Voltage_ABC, v.voltageABC);
  ExpectPhases(o.THD_I, v.thdI);
  ExpectPhases(o.THD_U, v.thdU);
  ExpectNear(o.Energy_PP, 123456);
  ExpectNear(o.Energy_QP, 2345);
  ExpectNear(o.Energy_SP, 130000);
  EXPECT_TRUE(std::isnan(o.Energy_PM));
  EXPECT_TRUE(std::isnan(o.Energy_P[4]));  // nothing of an energy array was read
  EXPECT_EQ(rig.dev.ValueType(), vtNone);
  EXPECT_EQ(rig.dev.OnlineState(), osNone);
  // Every request of the reading in the order sent, as pairs the meter logged; 4036 is still asked
  // for with 3 even though one of its values is marked missing.
  const std::vector<std::pair<int, int>> order = {
      {7002, 2}, {4013, 1}, {4105, 1}, {4106, 1}, {4107, 1}, {4108, 1}, {4036, 3}, {4006, 1}, {4042, 3}, {4008, 1},
      {4007, 1}, {4020, 3}, {4033, 3}, {4030, 3}, {4000, 2}, {4004, 2}, {4002, 2}, {4045, 3}, {4049, 3}};
  EXPECT_EQ(rig.meter.Requests(), order);
}

TEST(OtherMeters, Pm800SerialAndEnergyInFourDecimalRegisters) {
  MeterValues v = SampleValues();
  v.factorP = 0;
  // 4·10^12 + 3·10^8 + 2·10^4 + 1, over 1000: each base-10000 group of the number is a different
  // non-zero digit, so a group placed in the wrong register would change the result.
  v.energyP = (4e12 + 3e8 + 2e4 + 1) / 1000;
  OtherMeterRig rig(dvtPM800, OtherMeter::Kind::PM800, v);
  ASSERT_TRUE(rig.dev.Read_Online());
  ASSERT_TRUE(rig.Run());
  ASSERT_TRUE(rig.errors.empty());
  ASSERT_EQ(rig.online.size(), 1u);
  const TOnlineData& o = rig.online[0];
  EXPECT_EQ(o.MeterNumber, "131073");
  EXPECT_EQ(o.FactorE, 0);  // taken from the power exponent
  ExpectNear(o.Energy_PP, (4e12 + 3e8 + 2e4 + 1) / 1000);
  ExpectPhases(o.Power_P, v.powerP);
  ExpectPhases(o.THD_U, v.thdU);
  EXPECT_TRUE(std::isnan(o.Frequency));  // the PM800 has no frequency block
  EXPECT_TRUE(AllNaN(o.Voltage_ABC));
  // Fifteen requests, from (3017, 2) to (1207, 3), with no frequency block among them.
  EXPECT_EQ(rig.meter.Requests().size(), 15u);
  EXPECT_EQ(rig.meter.Requests().front(), std::make_pair(3017, 2));
  EXPECT_EQ(rig.meter.Requests().back(), std::make_pair(1207, 3));
}

TEST(OtherMeters, Pm200LeavesPhasePowersAndDistortionUnread) {
  const MeterValues v = SampleValues();
  OtherMeterRig rig(dvtPM200, OtherMeter::Kind::PM200, v);
  ASSERT_TRUE(rig.dev.Read_Online());
  ASSERT_TRUE(rig.Run());
  ASSERT_EQ(rig.online.size(), 1u);
  const TOnlineData& o = rig.online[0];
  EXPECT_TRUE(AllNaN(o.Power_P));
  EXPECT_TRUE(AllNaN(o.Power_Q));
  EXPECT_TRUE(AllNaN(o.THD_I));
  EXPECT_TRUE(AllNaN(o.THD_U));
  ExpectNear(o.Power_P[0], 3000);
  ExpectPhases(o.Voltage_ABC, v.voltageABC);
  EXPECT_EQ(rig.meter.Requests().size(), 15u);
}

TEST(OtherMeters, A2000InPhaseModeReadsPhasesInReverseOrder) {
  MeterValues v = SampleValues();
  v.factorP = 3;  // kW with three decimals
  v.powerS = {3000, 0, 0, 0};
  v.factorE = 0;
  // Mode 13 is the one that makes the device report msaL123 and Is_L123, checked below.
  v.a2000Mode = 13;
  v.powerFactors = {98, 97, 96, 95};
  v.a2000EnergyP = {6000.5, 1000, 2000, 3000};
  v.a2000EnergyQ = {-60, -10, -20, -30};
  v.thdU = {0, 3, 4, 5};
  v.thdI = {0, 6, 7, 8};
  v.factorI = 0;
  v.factorU = -1;
  v.current = {0, 5, 6, 7};
  OtherMeterRig rig(dvtA2000, OtherMeter::Kind::A2000, v);
  rig.dev.SetSerialNo("A2000-0042");
  ASSERT_TRUE(rig.dev.Read_Online());
  ASSERT_TRUE(rig.Run());
  ASSERT_TRUE(rig.errors.empty());
  ASSERT_EQ(rig.online.size(), 1u);
  const TOnlineData& o = rig.online[0];
  EXPECT_EQ(rig.dev.Mode_A2000(), msaL123);
  EXPECT_EQ(o.MeterNumber, "A2000-0042");
  EXPECT_TRUE(o.Is_L123);
  ExpectNear(o.Frequency, 50);
  EXPECT_EQ(o.PowerFactors, (std::array<std::uint8_t, 4>{98, 97, 96, 95}));
  ExpectPhases(o.Power_P, v.powerP);
  ExpectNear(o.Power_Q[0], -600);
  ExpectNear(o.Power_S[0], 3000);
  ExpectPhases(o.Current, v.current);
  ExpectPhases(o.Voltage, v.voltage);
  ExpectPhases(o.Voltage_ABC, v.voltageABC);
  ExpectNear(o.Energy_P[0], 6000.5);
  ExpectNear(o.Energy_P[3], 3000);
  ExpectNear(o.Energy_Q[1], -10);
  ExpectPhases(o.THD_U, v.thdU);
  ExpectPhases(o.THD_I, v.thdI);
  EXPECT_EQ(rig.meter.Requests().front(), std::make_pair(54, 1));
  EXPECT_EQ(rig.meter.Requests().size(), 12u);
}

TEST(OtherMeters, A2000InLowHighModeGivesImportExportAndBalance) {
  MeterValues v = SampleValues();
  v.factorE = 0;
  // Mode 12 gives msaLTHT; the balances follow as differences: 5000 − 1250.25 = 3749.75 and 800 −
  // 100 = 700.
  v.a2000Mode = 12;
  v.energyPP = 5000;
  v.energyPM = 1250.25;
  v.energyQP = 800;
  v.energyQM = 100;
  OtherMeterRig rig(dvtA2000, OtherMeter::Kind::A2000, v);
  ASSERT_TRUE(rig.dev.Read_Online());
  ASSERT_TRUE(rig.Run());
  ASSERT_EQ(rig.online.size(), 1u);
  const TOnlineData& o = rig.online[0];
  EXPECT_EQ(rig.dev.Mode_A2000(), msaLTHT);
  EXPECT_FALSE(o.Is_L123);
  ExpectNear(o.Energy_PP, 5000);
  ExpectNear(o.Energy_PM, 1250.25);
  ExpectNear(o.Energy_PB, 3749.75);
  ExpectNear(o.Energy_QB, 700);
  EXPECT_TRUE(std::isnan(o.Energy_P[0]));
}

TEST(OtherMeters, A2000AnswerOfOnlyTheAskedRegistersLeavesTheRestUnread) {
  // The current, power-factor and energy blocks are longer than the
  // registers asked for; a meter that sends only those is not read past.
  MeterValues v = SampleValues();
  v.factorP = 3;
  v.powerFactors = {98, 97, 96, 95};
  v.a2000EnergyQ = {-60, -10, -20, -30};
  v.a2000EnergyP = {6000, 1000, 2000, 3000};
  OtherMeterRig rig(dvtA2000, OtherMeter::Kind::A2000, v);
  // The meter answers with exactly the registers asked for, shorter than the blocks the device
  // would otherwise take.
  rig.meter.exactLength = true;
  ASSERT_TRUE(rig.dev.Read_Online());
  ASSERT_TRUE(rig.Run());
  ASSERT_TRUE(rig.errors.empty());
  ASSERT_EQ(rig.online.size(), 1u);
  const TOnlineData& o = rig.online[0];
  EXPECT_TRUE(AllNaN(o.Current));
  // Power factors are bytes, so unread ones stay 0 rather than NaN.
  EXPECT_EQ(o.PowerFactors, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  ExpectNear(o.Energy_Q[0], -60);  // bytes 0-15 came: the reactive energies
  ExpectNear(o.Energy_Q[1], -10);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(o.Energy_P[i])) << i;  // bytes 16-31 did not
  ExpectPhases(o.Voltage, v.voltage);
}

TEST(OtherMeters, SilentMeterMidReadingEndsWithErrorAndNoRecord) {
  OtherMeterRig rig(dvtPM700, OtherMeter::Kind::PM700, SampleValues());
  rig.meter.silentAfter = true;
  // Three requests are answered, then the meter goes quiet; with no repeats the reading ends with
  // one errNoData and no record.
  rig.meter.answersLeft = 3;
  ASSERT_TRUE(rig.dev.Read_Online());
  ASSERT_TRUE(rig.Run());
  EXPECT_EQ(rig.errors, std::vector<int>{errNoData});
  EXPECT_TRUE(rig.online.empty());
  EXPECT_EQ(rig.dev.ValueType(), vtNone);
  EXPECT_EQ(rig.dev.OnlineState(), osNone);
}

TEST(OtherMeters, ReadOnlineWithoutAnOnlineMapClearsTheRecordAndSendsNothing) {
  // Neither type has an online map: Read_Online returns false yet sets ValueType to vtOnline and
  // clears the record, which the seeded 7s past index 3 show.
  for (TDeviceTypes type : {dvtNone, dvtM8D}) {
    OtherMeterRig rig(type, OtherMeter::Kind::M8D, SampleValues());
    rig.dev.OnlineData().Energy_Q[4] = 7;
    rig.dev.OnlineData().Energy_PMinus[2] = 7;
    EXPECT_FALSE(rig.dev.Read_Online());
    EXPECT_EQ(rig.dev.ValueType(), vtOnline);
    EXPECT_TRUE(std::isnan(rig.dev.OnlineData().Energy_Q[4]));
    EXPECT_TRUE(std::isnan(rig.dev.OnlineData().Energy_PMinus[2]));
    rig.p.RunFor(100);
    EXPECT_TRUE(rig.meter.Requests().empty());
  }
}

TEST(OtherMeters, M8dInstantaneousValuesAreSinglesLowWordFirst) {
  MeterValues v;
  // Eight singles, two registers each, give the one request (2, 16) checked below.
  v.m8dValues = {50.0f, 230.5f, -1.25f, 0, 0, 0, 0, 1e6f};
  OtherMeterRig rig(dvtM8D, OtherMeter::Kind::M8D, v);
  ASSERT_TRUE(rig.dev.Read_InstPower());
  ASSERT_TRUE(rig.Run());
  EXPECT_EQ(rig.valueTypes, std::vector<TValueTypes>{vtInstPower});
  EXPECT_EQ(rig.values, (std::vector<float>(v.m8dValues.begin(), v.m8dValues.end())));
  EXPECT_EQ(rig.meter.Requests(), (std::vector<std::pair<int, int>>{{2, 16}}));
  EXPECT_EQ(rig.dev.ValueType(), vtNone);
}

TEST(OtherMeters, M8dEnergyCountersOneOrAll) {
  MeterValues v;
  // 10.5, 20.25 and 123456.0625 are all exact in a float (123456.0625 needs 21 significant bits of
  // the 24), so the checks below can compare with ==.
  v.m8dEnergy = {10.5, 20.25, 0, 0, 0, 0, 0, 123456.0625};
  OtherMeterRig rig(dvtM8D, OtherMeter::Kind::M8D, v);
  ASSERT_TRUE(rig.dev.Read_Energy(1));
  ASSERT_TRUE(rig.Run());
  EXPECT_EQ(rig.values, std::vector<float>{10.5f});
  rig.valueTypes.clear();
  ASSERT_TRUE(rig.dev.Read_Energy(8));
  ASSERT_TRUE(rig.Run());
  EXPECT_EQ(rig.values, std::vector<float>{123456.0625f});
  rig.valueTypes.clear();
  ASSERT_TRUE(rig.dev.Read_All_Energy());
  ASSERT_TRUE(rig.Run());
  EXPECT_EQ(rig.valueTypes, std::vector<TValueTypes>{vtEnergy});
  ASSERT_EQ(rig.values.size(), 8u);
  EXPECT_EQ(rig.values[1], 20.25f);
  // Counter 1 at 34 and counter 8 at 258 are read with 4 registers each; the whole set is one
  // request of 8 × 4 = 32 registers from 34.
  EXPECT_EQ(rig.meter.Requests(), (std::vector<std::pair<int, int>>{{34, 4}, {258, 4}, {34, 32}}));
}

TEST(OtherMeters, M8dReadingsOnOtherTypes) {
  struct Case {
    TDeviceTypes type;
    bool result;
  };
  // A2000 and zUQ accept the M8D calls and return true, PM700 and dvtNone refuse them; in either
  // case the M8D meter gets no request within 100 ms.
  for (const Case c : {Case{dvtA2000, true}, Case{dvtzUQ, true}, Case{dvtPM700, false}, Case{dvtNone, false}}) {
    OtherMeterRig rig(c.type, OtherMeter::Kind::M8D, MeterValues{});
    EXPECT_EQ(rig.dev.Read_InstPower(), c.result);
    EXPECT_EQ(rig.dev.Read_All_Energy(), c.result);
    rig.p.RunFor(100);
    EXPECT_TRUE(rig.meter.Requests().empty());
  }
}

TEST(OtherMeters, ZuqOnlineReadingEndsAfterTheEnergiesWithTheRecord) {
  ZuqRig rig;
  std::vector<TOnlineData> online;
  rig.dev.OnOnlineData = [&](TModbusDevice&, const TOnlineData& d) { online.push_back(d); };
  ASSERT_TRUE(rig.dev.Read_Online());
  ASSERT_TRUE(rig.p.RunUntil([&] { return !online.empty() || !rig.errors.empty(); }, 60000));
  ASSERT_TRUE(rig.errors.empty());
  ASSERT_EQ(online.size(), 1u);
  // The record carries at most the first 20 characters of the number read into the device
  // information.
  EXPECT_EQ(online[0].MeterNumber, rig.dev.DeviceInfoData().MeterNumber.substr(0, 20));
  EXPECT_FALSE(online[0].MeterNumber.empty());
  EXPECT_FALSE(std::isnan(online[0].Voltage[1]));
  EXPECT_EQ(rig.readed, 0);  // an online reading builds no readout text
  EXPECT_EQ(rig.meter.Requests().size(), 5u);
  EXPECT_EQ(rig.dev.ValueType(), vtNone);
}

}  // namespace
