// The port's device goes away under a running link (an unplugged converter,
// a simulator that ended): the link ends at once with one error and one
// disconnect, whatever the engine was doing, and a later start works again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "modbus-engine/modbus_device.h"
#include "platform/memo.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/modbus_rtu_peer.h"

using platform::sim::SimLine;
using platform::sim::SimPlatform;
using platform::sim::SimPort;
using sim::ModbusPeer;

namespace {

class PortLost : public ::testing::Test {
 public:
  PortLost() : line(platform), peer(line.B(), ModbusPeer::Framing::RTU, 1), dev(platform, &memo) {
    line.B().SetBaud(9600);
    platform.PlaceLine(1, &line);
    dev.SetTimeout(1500);
    dev.SetMaxRepeat(3);
    dev.OnConnect = [this](TModbusDevice&) { ++connects; };
    dev.OnListen = [this](TModbusDevice&) { ++connects; };
    dev.OnDisconnect = [this](TModbusDevice&) { ++disconnects; };
    dev.OnError = [this](TModbusDevice&, int code) { errors.push_back(code); };
  }

  SimPort& EnginePort() { return *static_cast<SimPort*>(dev.PortObject()); }
  int CountLog(const std::string& text) const {
    return static_cast<int>(std::count(memo.Lines().begin(), memo.Lines().end(), text));
  }

  SimPlatform platform;
  SimLine line;
  ModbusPeer peer;
  platform::StringMemo memo;
  TModbusDevice dev;
  std::vector<int> errors;
  int connects = 0, disconnects = 0;
};

// Where the loss finds the engine.
struct LossCase {
  const char* name;
  std::function<void(PortLost&)> reach;  // starts the link and brings it there
  int requestsBeforeLoss;                // what the peer has seen when the port goes
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

const LossCase kLossCases[] = {
    {"MasterIdle",
     [](PortLost& t) {
       t.dev.Connect();
       ASSERT_TRUE(t.platform.RunUntil([&] { return t.dev.Connected(); }, 100));
       ASSERT_EQ(t.dev.GetState(), msIdle);
     },
     0},
    {"MasterWaitingForAnAnswer",
     [](PortLost& t) {
       t.peer.silent = true;
       t.dev.Connect();
       ASSERT_TRUE(t.platform.RunUntil([&] { return t.dev.Connected(); }, 100));
       t.dev.ReadHoldingRegs(1, 2);
       ASSERT_TRUE(t.platform.RunUntil([&] { return t.peer.requestsSeen() == 1; }, 100));
       ASSERT_EQ(t.dev.GetState(), msWaitForReadHoldingRegs);
     },
     1},
    {"SlaveListening",
     [](PortLost& t) {
       t.dev.Listen();
       ASSERT_TRUE(t.platform.RunUntil([&] { return t.dev.GetState() == msIdleSlave; }, 100));
     },
     0},
};

class PortLostEndsTheLink : public PortLost, public ::testing::WithParamInterface<LossCase> {};

TEST_P(PortLostEndsTheLink, AtOnceWithOneErrorAndOneDisconnect) {
  GetParam().reach(*this);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(connects, 1);
  EnginePort().Lose("device unplugged");
  platform.RunFor(5);
  EXPECT_EQ(errors, std::vector<int>{errConnectionLost});
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(dev.GetState(), msNone);
  EXPECT_FALSE(dev.Connected());
  EXPECT_EQ(CountLog("Utracono port: device unplugged"), 1);
  EXPECT_EQ(CountLog("Połączenie zostało utracone."), 1);

  platform.RunFor(60000);  // nothing more: no repeat, no time-out
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(peer.requestsSeen(), GetParam().requestsBeforeLoss);

  // The converter is plugged back in: the next start works.
  peer.silent = false;
  peer.holding[0] = 0x0521;
  std::vector<std::uint8_t> data;
  dev.OnReadHoldingRegs = [&](TModbusDevice&, std::uint8_t, std::uint16_t, std::uint16_t,
                              const std::vector<std::uint8_t>& v) { data = v; };
  dev.Connect();
  ASSERT_TRUE(platform.RunUntil([&] { return dev.Connected(); }, 100));
  dev.ReadHoldingRegs(1, 1);
  ASSERT_TRUE(platform.RunUntil([&] { return !data.empty() || errors.size() > 1; }, 5000));
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0x05, 0x21}));
}

INSTANTIATE_TEST_SUITE_P(Where, PortLostEndsTheLink, ::testing::ValuesIn(kLossCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lost while a handler of the running step pumps messages (a message box):
// the step ends as it would, asks for nothing more, and the loss is reported
// once as that step ends.
TEST_F(PortLost, DuringAHandlerThatPumpsMessagesItIsReportedOnceAfterIt) {
  dev.Connect();
  ASSERT_TRUE(platform.RunUntil([&] { return dev.Connected(); }, 100));
  bool handled = false;
  std::vector<int> errorsDuringHandler;
  dev.OnReadHoldingRegs = [&](TModbusDevice& d, std::uint8_t, std::uint16_t, std::uint16_t,
                              const std::vector<std::uint8_t>&) {
    handled = true;
    EnginePort().Lose();
    platform.DelayWithMessages(500);
    errorsDuringHandler = errors;
    d.ReadHoldingRegs(2, 1);  // the next block, as a reading would ask
  };
  dev.ReadHoldingRegs(1, 1);
  ASSERT_TRUE(platform.RunUntil([&] { return handled; }, 5000));
  platform.RunFor(5);
  EXPECT_TRUE(errorsDuringHandler.empty());
  EXPECT_EQ(errors, std::vector<int>{errConnectionLost});
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(dev.GetState(), msNone);
  platform.RunFor(60000);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(peer.requestsSeen(), 1);
}

// The application had asked to end the link when the port went: it ends as
// asked, with no error.
TEST_F(PortLost, WhileADisconnectIsPendingItOnlyDisconnects) {
  dev.Connect();
  ASSERT_TRUE(platform.RunUntil([&] { return dev.Connected(); }, 100));
  dev.OnReadHoldingRegs = [&](TModbusDevice& d, std::uint8_t, std::uint16_t, std::uint16_t,
                              const std::vector<std::uint8_t>&) {
    d.Disconnect();
    EnginePort().Lose();
    platform.DelayWithMessages(50);
  };
  dev.ReadHoldingRegs(1, 1);
  ASSERT_TRUE(platform.RunUntil([&] { return disconnects > 0; }, 5000));
  platform.RunFor(1000);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(dev.GetState(), msNone);
}

}  // namespace
