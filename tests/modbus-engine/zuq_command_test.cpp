// The zUQ command writes against the simulated meter: the frame the meter
// receives byte for byte, the meter changed after its echo, the summer-time
// correction at both switch days, and the values refused before writing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "modbus-engine/zuq_commands.h"
#include "tests/modbus-engine/zuq_rig.h"
#include "tests/sim/hex_text.h"
#include "tests/sim/zuq_fixture.h"

namespace {

using corvant::sim::Bytes;

using platform::EncodeDate;
using platform::EncodeTime;
using platform::Parity;

// Adds the date and time parts, so At(2017, 3, 26, 1, 59, 59) is that local instant as one
// TDateTime.
platform::TDateTime At(int y, int mo, int d, int h, int mi, int s) { return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0); }

// One row per command: send starts the write, frame is the expected request before its CRC is
// appended (nullptr skips the byte check), and applied checks the meter state afterwards.
struct Command {
  const char* name;
  std::function<bool(TModbusDevice&)> send;
  const char* frame;  // without the CRC
  std::function<bool(const sim::ZuqMeter&)> applied;
};

// 86400 in the first check is one day after 2000-01-01, the date sent; the last row is checked
// only by the meter clock, which ends up one hour behind the local time given.
const Command kCommands[] = {
    {"clock 2000-01-02", [](TModbusDevice& d) { return d.Write_DateTime(EncodeDate(2000, 1, 2)); },
     "01 10 00 00 00 03 06 3D 71 00 01 51 80", [](const sim::ZuqMeter& m) { return m.Clock() == 86400u; }},
    {"unit address 17", [](TModbusDevice& d) { return d.Write_DeviceID(17); }, "01 10 00 03 00 02 04 5E 24 00 11",
     [](const sim::ZuqMeter& m) { return m.Unit() == 17; }},
    {"frame odd 19200", [](TModbusDevice& d) { return d.Write_FrameBaud(Parity::Odd, 19200); },
     "01 10 00 05 00 03 06 6A 93 00 06 00 01",
     [](const sim::ZuqMeter& m) { return m.Baud() == 19200u && m.GetParity() == Parity::Odd; }},
    {"frame even 9600", [](TModbusDevice& d) { return d.Write_FrameBaud(Parity::Even, 9600); },
     "01 10 00 05 00 03 06 6A 93 00 05 00 00",
     [](const sim::ZuqMeter& m) { return m.Baud() == 9600u && m.GetParity() == Parity::Even; }},
    {"frame none 300", [](TModbusDevice& d) { return d.Write_FrameBaud(Parity::None, 300); },
     "01 10 00 05 00 03 06 6A 93 00 00 00 00",
     // parity code 0 stands for even and none alike: the meter takes even
     [](const sim::ZuqMeter& m) { return m.Baud() == 300u && m.GetParity() == Parity::Even; }},
    {"clock summer 2017-03-26 01:59:59", [](TModbusDevice& d) { return d.Write_DateTime(At(2017, 3, 26, 1, 59, 59)); },
     nullptr, [](const sim::ZuqMeter& m) { return m.Clock() == sim::ZuqFixtureStamp(2017, 3, 26, 0, 59, 59); }},
};

TEST(ZuqCommand, FrameOnTheWireAndMeterChanged) {
  // A fresh rig per command keeps Requests()[0] the only request and makes CommandsApplied count
  // this command alone.
  for (const Command& c : kCommands) {
    ZuqRig rig;
    ASSERT_TRUE(c.send(rig.dev)) << c.name;
    ASSERT_TRUE(rig.RunWrite()) << c.name;
    EXPECT_TRUE(rig.errors.empty()) << c.name;
    EXPECT_EQ(rig.written, 1) << c.name;
    ASSERT_EQ(rig.meter.Requests().size(), 1u) << c.name;
    if (c.frame) {
      EXPECT_EQ(rig.meter.Requests()[0], sim::WithModbusCrc(Bytes(c.frame))) << c.name;
    }
    EXPECT_TRUE(c.applied(rig.meter)) << c.name;
    EXPECT_EQ(rig.meter.CommandsApplied(), 1u) << c.name;
  }
}

// The synch request is the clock frame with zeros in its last four bytes, and the meter clock set
// to 1234 must stay as it was.
TEST(ZuqCommand, SynchSendsTheClockCommandWithoutTime) {
  ZuqRig rig;
  rig.meter.SetClock(1234);
  ASSERT_TRUE(rig.dev.Synch_DateTime());
  ASSERT_TRUE(rig.RunWrite());
  EXPECT_EQ(rig.meter.Requests().at(0), sim::WithModbusCrc(Bytes("01 10 00 00 00 03 06 3D 71 00 00 00 00")));
  EXPECT_EQ(rig.meter.Clock(), 1234u);
}

// The meter keeps standard time: the second before the spring switch is
// already summer time, the autumn switch instant itself is not.
TEST(ZuqCommand, SummerTimeCorrectionAtBothSwitchDays) {
  // Each case pairs a local time with the meter seconds expected; inside summer time the value
  // sent is one hour behind, e.g. 03:00:00 on the spring day goes out as 02:00:00, while 01:59:58
  // goes out unchanged.
  struct Case { platform::TDateTime in; std::uint32_t sent; };
  const Case cases[] = {
      {At(2017, 3, 26, 1, 59, 59), sim::ZuqFixtureStamp(2017, 3, 26, 0, 59, 59)},
      {At(2017, 3, 26, 1, 59, 58), sim::ZuqFixtureStamp(2017, 3, 26, 1, 59, 58)},
      {At(2017, 3, 26, 3, 0, 0), sim::ZuqFixtureStamp(2017, 3, 26, 2, 0, 0)},
      {At(2017, 10, 29, 1, 59, 59), sim::ZuqFixtureStamp(2017, 10, 29, 0, 59, 59)},
      {At(2017, 10, 29, 2, 0, 0), sim::ZuqFixtureStamp(2017, 10, 29, 2, 0, 0)},
      {At(2017, 1, 15, 12, 0, 0), sim::ZuqFixtureStamp(2017, 1, 15, 12, 0, 0)},
      {EncodeDate(2000, 1, 2), 86400u},
  };
  for (const Case& c : cases) {
    std::uint32_t s = 0;
    std::string error;
    ASSERT_TRUE(ZuqClockSeconds(c.in, s, error)) << error;
    EXPECT_EQ(s, c.sent) << platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", c.in);
  }
}

// Values the meter cannot take are refused with a log line and nothing is sent.
TEST(ZuqCommand, RefusedBeforeWriting) {
  // Dates before 2000 or past the 32-bit second count, unit addresses 0 and 248, and baud rates
  // 12345 and 0.
  const std::function<bool(TModbusDevice&)> refused[] = {
      [](TModbusDevice& d) { return d.Write_DateTime(At(1999, 12, 31, 23, 59, 59)); },
      [](TModbusDevice& d) { return d.Write_DateTime(EncodeDate(2136, 2, 8)); },
      [](TModbusDevice& d) { return d.Write_DeviceID(0); },
      [](TModbusDevice& d) { return d.Write_DeviceID(248); },
      [](TModbusDevice& d) { return d.Write_FrameBaud(Parity::Even, 12345); },
      [](TModbusDevice& d) { return d.Write_FrameBaud(Parity::Even, 0); },
  };
  std::uint32_t s = 0;
  std::string error;
  // The last second that fits: 2136-02-07 06:28:15 gives 0xFFFFFFFF seconds, and one second more
  // is refused with an error text.
  EXPECT_TRUE(ZuqClockSeconds(At(2136, 2, 7, 6, 28, 15), s, error));
  EXPECT_EQ(s, 0xFFFFFFFFu);
  EXPECT_FALSE(ZuqClockSeconds(At(2136, 2, 7, 6, 28, 16), s, error));
  EXPECT_FALSE(error.empty());
  for (const auto& send : refused) {
    ZuqRig rig;
    EXPECT_FALSE(send(rig.dev));
    // RunFor gives the rig time in which a request could go out; the meter must still have seen
    // none and no write may be counted.
    rig.p.RunFor(1000);
    EXPECT_TRUE(rig.meter.Requests().empty());
    EXPECT_EQ(rig.written, 0);
  }
}

TEST(ZuqCommand, TypesWithoutTheCommands) {
  struct Case { TDeviceTypes type; bool result; };
  // Only dvtA2000 accepts the three writes, while dvtPM800 and dvtNone return false; no case calls
  // RunWrite, and no request reaches the meter within RunFor(1000).
  for (const Case c : {Case{dvtA2000, true}, Case{dvtPM800, false}, Case{dvtNone, false}}) {
    ZuqRig rig;
    rig.dev.SetDeviceType(c.type);
    EXPECT_EQ(rig.dev.Write_DateTime(EncodeDate(2017, 1, 1)), c.result);
    EXPECT_EQ(rig.dev.Write_DeviceID(17), c.result);
    EXPECT_EQ(rig.dev.Write_FrameBaud(Parity::Even, 9600), c.result);
    rig.p.RunFor(1000);
    EXPECT_TRUE(rig.meter.Requests().empty());
  }
}

TEST(ZuqCommand, SilentMeterGivesNoData) {
  ZuqRig rig;
  // A silent meter reads the request but never answers: RunWrite still returns true, the only
  // error is errNoData, and the unit address stays 1.
  rig.meter.faults.silent = true;
  ASSERT_TRUE(rig.dev.Write_DeviceID(17));
  ASSERT_TRUE(rig.RunWrite());
  EXPECT_EQ(rig.errors, std::vector<int>{errNoData});
  EXPECT_EQ(rig.meter.Unit(), 1);
}

}  // namespace
