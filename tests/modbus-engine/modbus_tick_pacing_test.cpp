// How often the engine's main timer ticks: slowly while the link idles or is
// stopped, every millisecond while a request is under way, and never at the
// cost of a request, a disconnect or an answer time limit.
#include <gtest/gtest.h>

#include "modbus-engine/modbus_device.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/modbus_rtu_peer.h"

using platform::sim::SimLine;
using platform::sim::SimPlatform;
using sim::ModbusPeer;

namespace {

// The simulation platform with an eye on the timers it hands out: each counts
// its ticks and can be set from the test as an operation of the engine would.
class TimerSpy : public platform::Timer {
 public:
  explicit TimerSpy(std::unique_ptr<platform::Timer> inner) : inner_(std::move(inner)) {
    inner_->OnTimer = [this] {
      ++ticks;
      if (auto fn = OnTimer) fn();
    };
  }
  void SetInterval(std::uint32_t ms) override { inner_->SetInterval(ms); }
  std::uint32_t Interval() const override { return inner_->Interval(); }
  void SetEnabled(bool on) override { inner_->SetEnabled(on); }
  bool Enabled() const override { return inner_->Enabled(); }
  int ticks = 0;

 private:
  std::unique_ptr<platform::Timer> inner_;
};

class SpyPlatform : public platform::Platform {
 public:
  explicit SpyPlatform(SimPlatform& sim) : sim_(sim) {}
  platform::Tick TickCount() override { return sim_.TickCount(); }
  platform::TDateTime Now() override { return sim_.Now(); }
  std::unique_ptr<platform::Timer> CreateTimer() override {
    auto t = std::make_unique<TimerSpy>(sim_.CreateTimer());
    if (!timer) timer = t.get();
    return t;
  }
  std::unique_ptr<platform::Port> CreatePort() override { return sim_.CreatePort(); }
  void ProcessMessages() override { sim_.ProcessMessages(); }
  bool DelayWithMessages(std::uint32_t ms) override { return sim_.DelayWithMessages(ms); }
  void Sleep(std::uint32_t ms) override { sim_.Sleep(ms); }
  void RequestQuit() override { sim_.RequestQuit(); }
  bool QuitRequested() const override { return sim_.QuitRequested(); }
  std::string AppDir() const override { return sim_.AppDir(); }
  void Post(std::function<void()> fn) override { sim_.Post(std::move(fn)); }
  TimerSpy* timer = nullptr;  // the first one made: the engine's main timer

 private:
  SimPlatform& sim_;
};

class ModbusTickPacing : public ::testing::Test {
 protected:
  ModbusTickPacing() : line(sim), peer(line.B(), ModbusPeer::Framing::RTU, 1), spy(sim), dev(spy) {
    line.B().SetBaud(9600);
    sim.PlaceLine(1, &line);
    dev.SetTimeout(1500);
    dev.SetMaxRepeat(0);
    dev.OnConnect = [this](TModbusDevice&) { ++connects; };
    dev.OnDisconnect = [this](TModbusDevice&) { ++disconnects; };
    dev.OnError = [this](TModbusDevice&, int code) { errors.push_back(code); };
    dev.OnReadHoldingRegs = [this](TModbusDevice&, std::uint8_t, std::uint16_t, std::uint16_t,
                                   const std::vector<std::uint8_t>&) { ++answers; };
  }
  void ConnectNow() {
    dev.Connect();
    ASSERT_TRUE(sim.RunUntil([&] { return connects == 1; }, 100));
  }
  // Ticks of the main timer during `ms` of virtual time.
  int TicksDuring(std::uint32_t ms) {
    const int before = spy.timer->ticks;
    sim.RunFor(ms);
    return spy.timer->ticks - before;
  }

  SimPlatform sim;
  SimLine line;
  ModbusPeer peer;
  SpyPlatform spy;
  TModbusDevice dev;
  int connects = 0, disconnects = 0, answers = 0;
  std::vector<int> errors;
};

TEST_F(ModbusTickPacing, IdleStoppedOrWaitingTheTimerTicksSeldom) {
  ConnectNow();
  EXPECT_LE(TicksDuring(1000), 100) << "connected and idle";

  peer.silent = true;  // a wait that runs into its time limit
  dev.ReadHoldingRegs(1, 2);
  EXPECT_LE(TicksDuring(1000), 10) << "waiting for an answer";
  ASSERT_TRUE(sim.RunUntil([&] { return disconnects == 1; }, 2000));
  EXPECT_EQ(errors, std::vector<int>{errNoData});

  EXPECT_EQ(dev.GetState(), msNone);
  EXPECT_TRUE(spy.timer->Enabled());
  EXPECT_LE(TicksDuring(1000), 100) << "stopped";
}

// An answer that comes while a handler pumps messages inside a step is taken
// as soon as that step ends, not when the wait's time limit would tick.
TEST_F(ModbusTickPacing, AnAnswerThatCameWhileAHandlerPumpedIsTakenWhenTheStepEnds) {
  ConnectNow();
  bool pumped = false;
  dev.OnChangeState = [&](TModbusDevice& d) {
    if (d.GetState() != msWaitForReadHoldingRegs || pumped) return;
    pumped = true;
    sim.DelayWithMessages(100);  // the answer arrives meanwhile
  };
  const std::uint64_t asked = sim.NowMicros();
  dev.ReadHoldingRegs(1, 2);
  ASSERT_TRUE(sim.RunUntil([&] { return answers == 1; }, 1000));
  EXPECT_TRUE(pumped);
  EXPECT_LT(sim.NowMicros() - asked, 102000u);
  EXPECT_TRUE(errors.empty());
}

// The slow tick delays nothing: a request from outside goes out and is
// answered within its wire time, a disconnect takes effect within the two
// steps it always took, and an answer time limit runs out to the millisecond.
TEST_F(ModbusTickPacing, NothingWaitsForTheIdleTick) {
  ConnectNow();
  sim.RunFor(1000);
  // 8 + 9 bytes at 9600 Bd 8N1 are about 18 ms on the wire.
  const std::uint64_t asked = sim.NowMicros();
  dev.ReadHoldingRegs(1, 2);
  ASSERT_TRUE(sim.RunUntil([&] { return answers == 1; }, 100));
  EXPECT_LT(sim.NowMicros() - asked, 20000u);

  sim.RunFor(1000);
  peer.silent = true;
  const std::uint64_t sent = sim.NowMicros();
  dev.ReadHoldingRegs(1, 2);
  ASSERT_TRUE(sim.RunUntil([&] { return !errors.empty(); }, 3000));
  EXPECT_NEAR(static_cast<double>(sim.NowMicros() - sent) / 1000.0, 1501.0, 1.5);
  ASSERT_TRUE(sim.RunUntil([&] { return disconnects == 1; }, 100));

  peer.silent = false;
  ConnectNow();
  sim.RunFor(1000);
  const std::uint64_t leaving = sim.NowMicros();
  dev.Disconnect();
  ASSERT_TRUE(sim.RunUntil([&] { return disconnects == 2; }, 100));
  EXPECT_LE(sim.NowMicros() - leaving, 2000u);  // the disconnect check, then the closing tick
}

// An interval set while the link idles (as an operation with timing of its
// own would) is not overwritten when the idle switch ends.
TEST_F(ModbusTickPacing, LeavingIdlePutsBackOnlyWhatTheIdleSwitchChanged) {
  ConnectNow();
  sim.RunFor(100);
  spy.timer->SetInterval(200);
  dev.ReadHoldingRegs(1, 2);
  ASSERT_TRUE(sim.RunUntil([&] { return answers == 1; }, 1000));
  EXPECT_EQ(spy.timer->Interval(), 200u);
  sim.RunFor(100);
  EXPECT_EQ(spy.timer->Interval(), 200u);
}

}  // namespace
