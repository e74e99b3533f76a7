/*
 * Tests QtPlatform's timers, message pumping, nested pauses made with DelayWithMessages, quit
 * requests, posted calls and tick counting against a real Qt event loop. Each test uses a fixture
 * platform built with a fixed app directory, and EnsureApp provides the one application object.
 * Timer ticks and posted calls run only while ProcessMessages, DelayWithMessages or the main loop
 * pumps messages. A quit request makes running and later pauses return false and ends
 * QCoreApplication::exec with code 0.
 */
#include "platform/qt/qt_platform.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <thread>

#include "qt_test_support.h"

namespace {

using platform::qt::QtPlatform;

class QtPlatformTest : public ::testing::Test {
 protected:
  // The application is made once per process, and later tests find it already there.
  void SetUp() override { qt_test::EnsureApp(); }
  // AppDir must return exactly this path, as the Post test checks.
  QtPlatform plat{"/tmp/corvant-app"};
};

TEST_F(QtPlatformTest, TimerTicksOnlyWhileMessagesArePumpedAndKeepsOneTickPending) {
  auto timer = plat.CreateTimer();
  int ticks = 0;
  timer->OnTimer = [&] { ++ticks; };
  timer->SetInterval(20);
  timer->SetEnabled(true);
  // The sleep blocks the thread, so nothing is delivered: 150 ms at a 20 ms interval is about
  // seven missed periods.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // several periods, no pumping
  EXPECT_EQ(ticks, 0);
  plat.ProcessMessages();
  EXPECT_EQ(ticks, 1);  // the overdue periods collapse into one tick
  timer->SetEnabled(false);
  // This is three more periods after disabling, and a disabled timer must add no tick even when
  // messages are pumped.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  plat.ProcessMessages();
  EXPECT_EQ(ticks, 1);
}

TEST_F(QtPlatformTest, SettingTheIntervalRestartsTheTimer) {
  auto timer = plat.CreateTimer();
  int ticks = 0;
  timer->OnTimer = [&] { ++ticks; };
  timer->SetInterval(400);
  timer->SetEnabled(true);
  ASSERT_TRUE(plat.DelayWithMessages(250));
  timer->SetInterval(400);  // restart: the next tick is 400 ms from here
  ASSERT_TRUE(plat.DelayWithMessages(250));
  // 250 + 250 = 500 ms have passed since the first start, beyond the 400 ms period, yet no tick
  // came, because the second SetInterval restarted the count at 250 ms and the tick is now due
  // near 650 ms.
  EXPECT_EQ(ticks, 0);
  // The restarted period gets up to 1.5 s of pumping to end.
  ASSERT_TRUE(qt_test::PumpUntil([&] { return ticks > 0; }, 1500));
  EXPECT_EQ(timer->Interval(), 400u);
}

TEST_F(QtPlatformTest, HandlerThatPausesSeesItsOwnTimerTickInsideThePause) {
  auto timer = plat.CreateTimer();
  int depth = 0, maxDepth = 0, ticks = 0;
  timer->OnTimer = [&] {
    ++ticks;
    ++depth;
    maxDepth = std::max(maxDepth, depth);
    // Only the outermost call pauses; a tick delivered during its 150 ms pause re-enters the
    // handler at depth 2, which returns at once.
    if (depth == 1) {
      EXPECT_TRUE(plat.DelayWithMessages(150));
      // Disabling after the pause is what ends the PumpUntil wait below.
      timer->SetEnabled(false);
    }
    --depth;
  };
  timer->SetInterval(10);
  timer->SetEnabled(true);
  ASSERT_TRUE(qt_test::PumpUntil([&] { return !timer->Enabled(); }, 1500));
  // maxDepth of 2 shows one nested entry, and more than two ticks shows the 10 ms timer kept
  // firing through the pause.
  EXPECT_EQ(maxDepth, 2);
  EXPECT_GT(ticks, 2);
}

TEST_F(QtPlatformTest, NestedPausesBothEndOnTheirOwnTick) {
  bool innerDone = false;
  auto timer = plat.CreateTimer();
  timer->OnTimer = [&] {
    // Disabled first, so the 5 ms timer cannot re-enter the handler during the inner 30 ms pause.
    timer->SetEnabled(false);
    EXPECT_TRUE(plat.DelayWithMessages(30));
    innerDone = true;
  };
  timer->SetInterval(5);
  timer->SetEnabled(true);
  // The first tick comes about 5 ms into this 100 ms pause, and its inner 30 ms pause must end
  // inside it; both return true.
  EXPECT_TRUE(plat.DelayWithMessages(100));
  EXPECT_TRUE(innerDone);
}

TEST_F(QtPlatformTest, QuitInsideNestedPauseEndsThePausesAndTheMainLoop) {
  bool outer = true, inner = true, outerReturned = false;
  // Queued so it runs once exec starts: the outer pause begins at 0 ms, the inner one at 20 ms,
  // and RequestQuit fires inside both at about 40 ms.
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(20, [&] {
      QTimer::singleShot(20, [&] { plat.RequestQuit(); });
      inner = plat.DelayWithMessages(5000);
    });
    outer = plat.DelayWithMessages(5000);
    outerReturned = true;
  });
  QTimer guard;  // keeps a broken quit from hanging the suite
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  guard.start(3000);
  // It is 0 when the quit request ended the loop and 7 when the guard fired.
  const int rc = QCoreApplication::exec();
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(inner);
  EXPECT_FALSE(outer);
  EXPECT_TRUE(outerReturned);
  EXPECT_TRUE(plat.QuitRequested());
  EXPECT_FALSE(plat.DelayWithMessages(10));  // the request stays set
}

TEST_F(QtPlatformTest, QuitRequestedBeforeTheMainLoopStillEndsIt) {
  // The request is made before exec starts, and the main loop must still end with 0 rather than
  // waiting for the guard.
  plat.RequestQuit();
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  guard.start(3000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(QtPlatformTest, PostRunsLaterFromTheLoopAndAppDirIsKept) {
  int calls = 0;
  plat.Post([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  plat.ProcessMessages();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(plat.AppDir(), "/tmp/corvant-app");
  // A default-constructed platform picks a non-empty directory of its own.
  EXPECT_FALSE(QtPlatform().AppDir().empty());

  auto gone = std::make_unique<QtPlatform>();
  gone->Post([&] { ++calls; });
  gone.reset();  // its pending calls die with it
  plat.ProcessMessages();
  // The count is still 1, so the call posted to the destroyed platform never ran.
  EXPECT_EQ(calls, 1);
}

TEST_F(QtPlatformTest, TickCountIsMonotonicMilliseconds) {
  const platform::Tick a = plat.TickCount();
  ASSERT_TRUE(plat.DelayWithMessages(30));
  // TicksSince takes the later tick first; a 30 ms pause must give at least 30, and the 5000 bound
  // rejects a huge value.
  const std::uint32_t passed = platform::TicksSince(plat.TickCount(), a);
  EXPECT_GE(passed, 30u);
  EXPECT_LT(passed, 5000u);
}

}  // namespace
