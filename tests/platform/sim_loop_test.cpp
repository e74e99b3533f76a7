/*
 * Checks the simulated event loop: its virtual clock moves only while RunFor, RunUntil or
 * DelayWithMessages pump, and ProcessMessages runs only what is already due. Timers, posted and
 * delayed events, nested pauses, quit, tick wrap-around and the wall clock all follow that clock,
 * so each result is an exact microsecond count.
 */
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"

using namespace platform;
using platform::sim::SimPlatform;

namespace {
// NowMicros and After work in microseconds, while RunFor and DelayWithMessages take milliseconds.
std::uint64_t Ms(std::uint64_t ms) { return ms * 1000; }
}  // namespace

TEST(SimLoop, TimerTicksAtItsIntervalOnlyWhileThePumpRuns) {
  SimPlatform p;
  auto t = p.CreateTimer();
  std::vector<std::uint64_t> at;
  t->OnTimer = [&] { at.push_back(p.NowMicros()); };
  t->SetInterval(250);
  t->SetEnabled(true);
  p.ProcessMessages();  // nothing is due yet and the clock stands still
  EXPECT_TRUE(at.empty());
  EXPECT_EQ(p.NowMicros(), 0u);
  p.RunFor(1000);
  EXPECT_EQ(at, (std::vector<std::uint64_t>{Ms(250), Ms(500), Ms(750), Ms(1000)}));
}

TEST(SimLoop, SetIntervalRestartsAndDisableOrDestroyDropsThePendingTick) {
  SimPlatform p;
  auto t = p.CreateTimer();
  std::vector<std::uint64_t> at;
  t->OnTimer = [&] { at.push_back(p.NowMicros()); };
  t->SetInterval(100);
  t->SetEnabled(true);
  p.RunFor(60);
  // Setting the interval again at 60 ms restarts the count, so the only tick lands at 160 ms,
  // inside the run that ends at 170.
  t->SetInterval(100);
  p.RunFor(110);
  EXPECT_EQ(at, std::vector<std::uint64_t>{Ms(160)});
  t->SetEnabled(false);
  p.RunFor(500);
  EXPECT_EQ(at.size(), 1u);
  t->SetEnabled(true);
  // Destroying a timer that is still enabled drops its pending tick as well.
  t.reset();
  p.RunFor(500);
  EXPECT_EQ(at.size(), 1u);
}

TEST(SimLoop, AHandlerThatPausesSeesItsOwnTickNestedOneAtATime) {
  SimPlatform p;
  auto t = p.CreateTimer();
  int depth = 0;
  bool paused = false;
  std::vector<std::pair<std::uint64_t, int>> ticks;
  t->OnTimer = [&] {
    ticks.push_back({p.NowMicros() / 1000, depth});
    if (paused) return;
    paused = true;
    ++depth;
    p.DelayWithMessages(35);
    --depth;
  };
  t->SetInterval(10);
  t->SetEnabled(true);
  p.RunFor(50);
  // The tick at 10 ms pauses until 45; the ticks at 20, 30 and 40 run inside that pause at depth 1
  // and return at once, and the tick at 50 is back at depth 0.
  const std::vector<std::pair<std::uint64_t, int>> want{{10, 0}, {20, 1}, {30, 1}, {40, 1}, {50, 0}};
  EXPECT_EQ(ticks, want);
}

TEST(SimLoop, EventsAtTheSameTimeRunInSchedulingOrder) {
  SimPlatform p;
  std::string order;
  p.Post([&] { order += 'a'; });
  // A zero delay is queued behind the earlier post and ahead of the later one.
  p.After(0, [&] { order += 'b'; });
  p.Post([&] { order += 'c'; });
  p.ProcessMessages();
  EXPECT_EQ(order, "abc");
}

TEST(SimLoop, NestedDelaysReturnInTurn) {
  SimPlatform p;
  std::uint64_t innerEnd = 0;
  p.After(Ms(10), [&] {
    EXPECT_TRUE(p.DelayWithMessages(200));
    innerEnd = p.NowMicros();
  });
  EXPECT_TRUE(p.DelayWithMessages(100));
  // The outer pause ended inside the inner one and returned when control came back.
  EXPECT_EQ(innerEnd, Ms(210));
  EXPECT_EQ(p.NowMicros(), Ms(210));
}

TEST(SimLoop, QuitEndsEveryPauseAndStaysSet) {
  SimPlatform p;
  bool innerResult = true;
  p.After(Ms(10), [&] { innerResult = p.DelayWithMessages(1000); });
  p.After(Ms(50), [&] { p.RequestQuit(); });
  EXPECT_FALSE(p.DelayWithMessages(1000));
  EXPECT_FALSE(innerResult);
  EXPECT_EQ(p.NowMicros(), Ms(50));
  EXPECT_TRUE(p.QuitRequested());
  EXPECT_FALSE(p.DelayWithMessages(10));
  p.ClearQuit();
  EXPECT_TRUE(p.DelayWithMessages(10));
  // 60 is 50 plus 10, so the delay refused while quit was set took no time.
  EXPECT_EQ(p.NowMicros(), Ms(60));
}

TEST(SimLoop, TickCountWrapsAndTimeUpHoldsAcrossTheWrap) {
  // The start is 256 ticks below the 32-bit wrap, so 300 ms later the count reads 44.
  SimPlatform p(0xFFFFFF00u);
  const Tick stamp = p.TickCount();
  p.RunFor(300);
  const Tick now = p.TickCount();
  EXPECT_EQ(now, 44u);
  EXPECT_TRUE(TimeUp(now, stamp, 300));
  EXPECT_FALSE(TimeUp(now, stamp, 301));
  EXPECT_EQ(TicksSince(now, stamp), 300u);
}

TEST(SimLoop, NowFollowsTheVirtualClock) {
  SimPlatform p;
  p.SetWallClock(EncodeDate(2024, 1, 1));
  p.RunFor(90 * 60 * 1000);
  const auto d = DecodeDateTime(p.Now());
  EXPECT_EQ(std::tie(d.hour, d.minute), std::make_tuple(1, 30));
}

TEST(SimLoop, RunUntilStopsAtItsLimitEvenWithNothingQueued) {
  SimPlatform p;
  bool flag = false;
  EXPECT_FALSE(p.RunUntil([&] { return flag; }, 500));
  EXPECT_EQ(p.NowMicros(), Ms(500));
  p.After(Ms(20), [&] { flag = true; });
  p.After(Ms(30), [&] { flag = false; });
  // The flag turns true at 520 ms and RunUntil returns there, before the event at 530 can reset
  // it.
  EXPECT_TRUE(p.RunUntil([&] { return flag; }, 500));
  EXPECT_EQ(p.NowMicros(), Ms(520));
}

TEST(SimLoop, CancelledEventsDoNotRun) {
  SimPlatform p;
  bool ran = false;
  const auto id = p.After(Ms(5), [&] { ran = true; });
  p.Cancel(id);
  p.RunFor(10);
  EXPECT_FALSE(ran);
}

TEST(SimLoop, ABusyLoopWithoutTimePassingFailsInsteadOfHanging) {
  SimPlatform p;
  EXPECT_THROW(
      {
        for (;;) p.ProcessMessages();
      },
      std::logic_error);
}
