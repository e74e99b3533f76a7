// Windows are kept where the user can see and move them.
#include "platform/qt/window_placement.h"

#include <gtest/gtest.h>

#include <QScreen>
#include <QWidget>

#include "qt_test_support.h"

namespace {

using platform::qt::KeptOnScreen;

// Two screens side by side, the second one lower and smaller.
const QList<QRect> kScreens{QRect(0, 0, 1920, 1040), QRect(1920, 100, 1280, 984)};

// Each case pairs a window frame with the top-left point KeptOnScreen must return for it against
// kScreens.
struct Case {
  const char* name;
  QRect frame;
  QPoint expected;
};
// gtest calls this to print a parameter, so a failure shows the case name instead of the struct's
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class KeptOnScreenTest : public ::testing::TestWithParam<Case> {};

TEST_P(KeptOnScreenTest, PutsTheTitleBarOnAScreen) {
  const Case& c = GetParam();
  EXPECT_EQ(KeptOnScreen(c.frame, kScreens), c.expected) << c.name;
}

// The descriptive names hold spaces and commas, which gtest does not accept in test names, so
// instances are named by index and the name reaches failures through PrintTo and the streamed
// message. In the expected points, 2400 is the second screen's right edge 3200 minus the 800
// width, and 584 is its bottom 1084 minus the 500 height.
INSTANTIATE_TEST_SUITE_P(
    Frames, KeptOnScreenTest,
    ::testing::Values(Case{"inside the first screen", QRect(100, 200, 800, 500), QPoint(100, 200)},
                      Case{"inside the second screen", QRect(2000, 300, 800, 500), QPoint(2000, 300)},
                      Case{"across both screens", QRect(1500, 150, 800, 500), QPoint(1500, 150)},
                      Case{"partly off to the left, system menu off screen", QRect(-600, 100, 800, 500),
                           QPoint(0, 100)},
                      Case{"partly off to the right, title start on screen", QRect(1500, 100, 800, 500),
                           QPoint(1500, 100)},
                      Case{"far off to the top left", QRect(-5000, -5000, 800, 500), QPoint(0, 0)},
                      Case{"far off to the right", QRect(9000, 400, 800, 500), QPoint(2400, 400)},
                      Case{"far below the second screen", QRect(2500, 5000, 800, 500), QPoint(2400, 584)},
                      Case{"title bar above the top edge", QRect(300, -10, 800, 500), QPoint(300, 0)},
                      Case{"only a sliver of title on screen", QRect(1860, 50, 800, 500), QPoint(1920, 100)},
                      Case{"in the gap above the lower second screen", QRect(2500, 0, 800, 500),
                           QPoint(2400, 100)},
                      Case{"larger than every screen", QRect(-3000, -3000, 4000, 2000), QPoint(0, 0)}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

// With an empty screen list the frame's own top-left comes back unchanged.
TEST(KeptOnScreen, NoScreensLeavesTheWindowWhereItIs) {
  EXPECT_EQ(KeptOnScreen(QRect(-5000, -5000, 800, 500), {}), QPoint(-5000, -5000));
}

TEST(KeepOnScreen, MovesAShownWindowBackOntoTheScreen) {
  qt_test::EnsureApp();
  QWidget window;
  window.resize(300, 200);
  window.move(-20000, -20000);
  window.show();
  platform::qt::KeepOnScreen(window);
  // The real desktop differs between machines, so only an overlap with the available area of the
  // window's screen is checked, not an exact position.
  EXPECT_FALSE(window.frameGeometry().intersected(window.screen()->availableGeometry()).isEmpty());
}

}  // namespace
