// What a port holds when the engine opens it: bytes left from an earlier,
// cut-short dialogue (the meter's late answer, line noise) must not be taken
// for the answer to the first request of the new connection.
#include <gtest/gtest.h>

#include "modbus-engine/modbus_device.h"
#include "platform/memo.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/hex_text.h"
#include "tests/sim/modbus_crc.h"
#include "tests/sim/modbus_rtu_peer.h"

using platform::sim::SimLine;
using platform::sim::SimPlatform;
using sim::ModbusPeer;

namespace {

using corvant::sim::Bytes;

std::string Rtu(const std::string& unitAndPdu) { return sim::WithModbusCrc(unitAndPdu); }

struct Leftover {
  const char* name;
  std::string bytes;
};
void PrintTo(const Leftover& l, std::ostream* os) { *os << l.name; }

class StaleInputAtOpen : public ::testing::TestWithParam<Leftover> {};

TEST_P(StaleInputAtOpen, FirstRequestOfTheConnectionReadsTheMetersAnswer) {
  SimPlatform platform;
  SimLine line(platform);
  line.B().SetBaud(9600);
  line.SetKeepWhileClosed(0, true);  // the driver keeps what comes while the port is closed
  platform.PlaceLine(1, &line);
  ModbusPeer meter(line.B(), ModbusPeer::Framing::RTU, 1);
  meter.holding[0] = 0x0521;

  // The earlier dialogue ended before these bytes came.
  line.B().PutBlock(GetParam().bytes);
  platform.RunFor(100);

  platform::StringMemo memo;
  TModbusDevice dev(platform, &memo);
  std::vector<int> errors;
  std::vector<std::uint8_t> data;
  dev.OnConnect = [](TModbusDevice& d) { d.ReadHoldingRegs(1, 1); };  // as the window asks at once
  dev.OnError = [&](TModbusDevice&, int code) { errors.push_back(code); };
  dev.OnReadHoldingRegs = [&](TModbusDevice&, std::uint8_t, std::uint16_t, std::uint16_t,
                              const std::vector<std::uint8_t>& v) { data = v; };
  dev.Connect();
  ASSERT_TRUE(platform.RunUntil([&] { return !data.empty() || !errors.empty(); }, 5000));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0x05, 0x21}));
  EXPECT_EQ(meter.requestsSeen(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, StaleInputAtOpen,
    ::testing::Values(Leftover{"LateAnswerOfAnEarlierRequest", Rtu(Bytes({1, 3, 2, 0x07, 0x21}))},
                      Leftover{"CutOffAnswer", Bytes({1, 3, 4, 0x00})},
                      Leftover{"Noise", Bytes({0xFF, 0x00, 0xFF})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
