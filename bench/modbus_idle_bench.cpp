// CPU time of Corvant_Modbus while it idles: the window connected to a zUQ
// meter of meter-sim on a pseudo-terminal (19200 Bd, 8E1), left alone on its
// own event loop, as in the running program. For comparison the same window
// before it connects (its engines stopped) and after it disconnected (the
// engine's timer still runs, nothing to do). Goal: connected and idle under
// 1 % of one core.
//
//   cmake --build build -j4 --target modbus_idle_bench
//   build/bench/modbus_idle_bench [seconds per stretch, default 30]
#include <QApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "modbus-configurator/main_cfg.h"
#include "platform/qt/port_catalogue.h"
#include "platform/qt/qt_platform.h"
#include "platform/sim/scripted_dialogs.h"
#include "tests/platform-qt/qt_test_support.h"
#include "tools/meter-sim/meter_sim.h"

namespace {

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the program's own event loop for `ms`.
void RunLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Per cent of one core used during `seconds` of the program's own event
// loop, after two seconds for what the last step left to do (the window's
// reads after a connect, its memo and layout) to settle.
double IdleCpuPercent(int seconds) {
  RunLoop(2000);
  const double cpu0 = CpuSeconds();
  RunLoop(seconds * 1000);
  return 100.0 * (CpuSeconds() - cpu0) / seconds;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  platform::qt::QtPlatform qt;
  const meter_sim::Kind* zuq = nullptr;
  for (const auto& k : meter_sim::Kinds())
    if (k.option == "zuq") zuq = &k;
  std::string error;
  auto line = zuq ? zuq->start(qt, {"1:19200:8E1:42"}, error) : nullptr;
  if (!line) {
    std::printf("meter-sim: %s\n", error.c_str());
    return 1;
  }
  const auto number = qt_test::PlaceOnFreeNumber(line->SlavePath(), 200, 250);
  if (!number) return 1;
  int rc = 0;
  {
    platform::sim::ScriptedDialogs dialogs;
    TfrmMainModbusConfig w(qt, dialogs);
    w.show();
    w.SpinEdit_ComNumber->setValue(*number);
    w.RadioGroup_Speed->SetItemIndex(6);           // 19200 Bd
    w.RadioGroup_InterfaceFrame->SetItemIndex(0);  // 8E1
    w.Edit_ConfigAddress->setText("1");

    const double before = IdleCpuPercent(seconds);
    w.Button_ConfigConnect->click();
    if (!qt_test::PumpUntil([&] { return w.GroupBox_Readout->isVisibleTo(&w) || !dialogs.shown.empty(); }, 15000) ||
        !dialogs.shown.empty()) {
      std::printf("connection failed\n");
      rc = 1;
    } else {
      const double connected = IdleCpuPercent(seconds);
      w.Button_ConfigDisconnect->click();
      qt_test::PumpUntil([&] { return w.Button_ConfigConnect->isEnabled(); }, 5000);
      const double after = IdleCpuPercent(seconds);
      std::printf("idle CPU of Corvant_Modbus over %d s each, %% of one core:\n", seconds);
      std::printf("  before connecting     %6.2f %%\n", before);
      std::printf("  connected and idle    %6.2f %%   (goal < 1 %%)\n", connected);
      std::printf("  after disconnecting   %6.2f %%\n", after);
    }
  }
  platform::qt::PortCatalogue::Unplace(*number);
  return rc;
}
