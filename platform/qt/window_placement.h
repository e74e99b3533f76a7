#pragma once
#include <QList>
#include <QPoint>
#include <QRect>

class QWidget;

namespace platform::qt {

// Where a top-level window with this frame goes so that it can be seen and
// moved: where it is while the start of its title bar lies on one of the
// screens; else on the screen nearest to it, whole where it fits and with its
// top-left corner always on that screen. With no screens it stays put.
QPoint KeptOnScreen(const QRect& frame, const QList<QRect>& screens);

// Moves a top-level window onto the screens by that rule (available areas,
// without task bars and panels).
void KeepOnScreen(QWidget& window);

}  // namespace platform::qt
