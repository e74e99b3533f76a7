#pragma once
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/event_loop.h"
#include "platform/qt/port_catalogue.h"

namespace qt_test {

// One QApplication for the whole test program, made on first use (tests that
// need none stay free of it). Off-screen when no platform is chosen.
inline void EnsureApp() {
  if (QCoreApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "platform_qt_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives until the process ends
}

// Pumps events until `done` holds or `timeoutMs` passed; false on time-out.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 2000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QThread::msleep(1);
  }
  return true;
}

// Pauses on `platform` 2 ms at a time until `done` holds or `timeoutMs` of
// wall time passed; false on time-out. For engines whose own pauses nest.
inline bool PauseUntil(platform::Platform& platform, const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    platform.DelayWithMessages(2);
  }
  return true;
}

// Puts `device` on the first port number in [from, to] that no link holds
// yet. The link is made under its final name, so two test programs running at
// the same time can never take the same number. Unplace it when done.
inline std::optional<int> PlaceOnFreeNumber(const std::string& device, int from, int to) {
  const std::string dir = platform::qt::PortCatalogue::PlacedDir();
  if (::mkdir(dir.c_str(), 0777) == 0) ::chmod(dir.c_str(), 01777);
  for (int n = from; n <= to; ++n)
    if (::symlink(device.c_str(), (dir + "/COM" + std::to_string(n)).c_str()) == 0) return n;
  return std::nullopt;
}

}  // namespace qt_test
