// Corvant_MBus search against meter-sim on a pseudo-terminal, in real time:
// 251 addresses at 9600 Bd with three meters, against the floor the link
// prescribes; then the CPU time of a connected, idle configure connection.
//   mbus_search_bench [idle seconds, default 60]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QCheckBox>
#include <QThread>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "mbus-configurator/main_cfg.h"
#include "platform/port.h"
#include "platform/qt/port_catalogue.h"
#include "platform/qt/qt_platform.h"
#include "platform/sim/scripted_dialogs.h"
#include "tests/platform-qt/qt_test_support.h"
#include "tools/meter-sim/mbus_line.h"

namespace {

using qt_test::PumpUntil;

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
  platform::qt::QtPlatform qt;
  meter_sim::MBusLine line(qt, {{5, 9600, 12345678}, {77, 9600, 23456789}, {200, 9600, 34567890}});
  std::size_t replyBytes = 0;
  int telegrams = 0;
  for (std::size_t i = 0; i < line.MeterCount(); ++i)
    line.Meter(i).OnReply = [&](const std::string& r) {
      replyBytes += r.size();
      telegrams += r.size() > 1 && r[0] == '\x68' ? 1 : 0;
    };
  const int number = 800 + static_cast<int>(::getpid() % 90);
  if (!platform::qt::PortCatalogue::Place(number, line.SlavePath())) return 1;
  platform::sim::ScriptedDialogs dialogs;
  TfrmMainMbusConfig w({qt, &dialogs, [number] { return std::vector<mbus_cfg::PortItem>{{number, "pts"}}; },
                        "/tmp"});
  w.show();
  w.cbSearch[5]->setChecked(true);
  QElapsedTimer clock;
  clock.start();
  w.btnStartSearch->click();
  const bool done = PumpUntil([&] { return w.btnStartSearch->isEnabled() && !w.Met->MTEnabled; }, 600000);
  const double elapsed = static_cast<double>(clock.elapsed()) / 1000.0;

  // The floor: every address costs its SND_NKE on the wire and the 50 ms pause
  // before the port closes at the end of the probe; a silent one also the
  // response time of the rate (the engine's own value, FWatchDogInterval after
  // a 9600 Bd link start). An answering one also the 10 ms pause after the
  // acknowledgement, the application reset and one REQ_UD2 per telegram, and
  // the meters' replies take their wire time (meter-sim paces them; the
  // program's own requests cross the pseudo-terminal at once).
  const double charMs = static_cast<double>(platform::CharTimeMicros(9600, 8, platform::Parity::Even, 1)) / 1000.0;
  const double responseMs = w.Met->WatchDogInterval();
  const int found = w.memSearch->toPlainText().count(QStringLiteral("Adres podstawowy:"));
  const int silent = 251 - found;
  constexpr double kClosePauseMs = 50;
  const double floorMs = 251 * kClosePauseMs + silent * (5 * charMs + responseMs) + found * (5 * charMs + 10 + 10 * charMs) +
                         telegrams * 5 * charMs + static_cast<double>(replyBytes) * charMs;
  std::printf("search 0..250 at 9600 Bd, 3 meters on meter-sim: %s, %d found\n", done ? "done" : "NOT DONE", found);
  std::printf("  elapsed %.3f s, floor %.3f s (response time %.0f ms, %d telegrams, %zu reply bytes)\n", elapsed,
              floorMs / 1000.0, responseMs, telegrams, replyBytes);
  std::printf("  ratio %.3f (goal <= 1.05)\n", elapsed / (floorMs / 1000.0));

  // Connected and idle.
  w.rgSpeed->SetItemIndex(5);
  w.edAddress->setText("5");
  w.btnCfgConnect->click();
  // Connected once the first telegram names the meter; idle once the rest of
  // its readout has come in and the window offers the commands.
  QElapsedTimer readout;
  readout.start();
  if (!PumpUntil([&] { return w.gbCFG->isVisible() && w.btnSetBasicAddress->isEnabled(); }, 60000)) {
    std::printf("configure connection failed\n");
    return 1;
  }
  std::printf("configure connection: readout ended after %.3f s\n", static_cast<double>(readout.elapsed()) / 1000.0);
  // The program's own event loop, as in the running program (no polling here).
  const double cpu0 = CpuSeconds();
  QEventLoop idle;
  QTimer::singleShot(idleSeconds * 1000, &idle, &QEventLoop::quit);
  idle.exec();
  const double cpu = CpuSeconds() - cpu0;
  std::printf("connected and idle for %d s: CPU %.3f s = %.2f%% of one core (goal < 1%%)\n", idleSeconds, cpu,
              100.0 * cpu / idleSeconds);
  w.btnCfgDisconnect->click();
  PumpUntil([&] { return !w.mCFG->MTEnabled; }, 5000);
  platform::qt::PortCatalogue::Unplace(number);
  return 0;
}
