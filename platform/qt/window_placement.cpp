#include "platform/qt/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <limits>

namespace platform::qt {
namespace {

// The title bar can be seen and grabbed on a screen: its top-left corner
// (system menu and title) lies on it, with the title bar's whole height and
// 100 pixels of its width (the whole width of a narrower window).
constexpr int kTitleHeight = 24;
constexpr int kGrabWidth = 100;

bool TitleOn(const QRect& frame, const QRect& screen) {
  const QRect title(frame.topLeft(), QSize(frame.width(), std::min(frame.height(), kTitleHeight)));
  const QRect on = title.intersected(screen);
  return screen.contains(frame.topLeft()) && on.height() == title.height() &&
         on.width() >= std::min(kGrabWidth, frame.width());
}

// Squared distance from a point to a rectangle (0 inside it).
long long Distance(const QPoint& p, const QRect& r) {
  const long long dx = p.x() < r.left() ? r.left() - p.x() : p.x() > r.right() ? p.x() - r.right() : 0;
  const long long dy = p.y() < r.top() ? r.top() - p.y() : p.y() > r.bottom() ? p.y() - r.bottom() : 0;
  return dx * dx + dy * dy;
}

int Clamp(int at, int size, int first, int room) {
  return std::max(first, std::min(at, first + room - size));
}

}  // namespace

QPoint KeptOnScreen(const QRect& frame, const QList<QRect>& screens) {
  if (screens.isEmpty()) return frame.topLeft();
  for (const QRect& s : screens)
    if (TitleOn(frame, s)) return frame.topLeft();
  const QRect* nearest = &screens.front();
  long long best = std::numeric_limits<long long>::max();
  for (const QRect& s : screens) {
    const long long d = Distance(frame.center(), s);
    if (d < best) {
      best = d;
      nearest = &s;
    }
  }
  return {Clamp(frame.x(), frame.width(), nearest->x(), nearest->width()),
          Clamp(frame.y(), frame.height(), nearest->y(), nearest->height())};
}

void KeepOnScreen(QWidget& window) {
  QList<QRect> areas;
  for (QScreen* s : QGuiApplication::screens()) areas.push_back(s->availableGeometry());
  const QRect frame = window.frameGeometry();
  const QPoint to = KeptOnScreen(frame, areas);
  if (to != frame.topLeft()) window.move(to);
}

}  // namespace platform::qt
