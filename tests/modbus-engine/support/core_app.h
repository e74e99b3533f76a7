#pragma once
// The one Qt core application of the Modbus test program, made on first use
// by the tests that run on the Qt backend.
#include <QCoreApplication>

namespace testsupport {

inline QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "modbus_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
  return *QCoreApplication::instance();
}

}  // namespace testsupport
