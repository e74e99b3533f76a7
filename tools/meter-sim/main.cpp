// meter-sim: simulated meters on a pseudo-terminal placed on a port number, or
// a simulated carrier peer listening on a loopback TCP port.
//   meter-sim --port 50 --mbus 5:9600:12345678 --mbus 7:2400:23456789
//   meter-sim --port 51 --modem 9600:7E1
//   meter-sim --gtu 4001:tajne
// Runs until Ctrl+C; then the port number is freed again.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <map>
#include <unistd.h>

#include "platform/qt/port_catalogue.h"
#include "platform/qt/qt_platform.h"
#include "tools/meter-sim/meter_sim.h"

namespace {

// A self-pipe: the signal handler only writes one byte to it, and the event loop, watching the
// read end, quits in ordinary code, where the port number can be freed.
int signalPipe[2] = {-1, -1};
// Only write() is called here, as it is safe inside a signal handler. A failed write is ignored.
void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

// Returns 2 so that callers can end main with it. The help text for each kind is taken from
// Kinds().
int Usage(const char* error) {
  if (error) std::fprintf(stderr, "meter-sim: %s\n\n", error);
  std::fprintf(stderr, "usage: meter-sim --port NUMBER --KIND VALUE [--KIND VALUE ...]\n"
                       "       meter-sim --KIND VALUE          (the kinds on TCP)\n");
  for (const auto& k : meter_sim::Kinds()) std::fprintf(stderr, "  --%s %s\n", k.option.c_str(), k.help.c_str());
  std::fprintf(stderr,
               "One kind per run. mbus, zuq, iec and modem put one line on port NUMBER (mbus and iec\n"
               "meters share it); gateway, radio and gtu listen on 127.0.0.1 (TCPPORT 0: any free port,\n"
               "printed at the start).\n"
               "The meter behind a modem, gateway, radio link or module tunnel is an M-Bus meter at primary\n"
               "address 1.\n");
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  int port = 0;
  std::map<std::string, std::vector<std::string>> values;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return Usage(nullptr);
    // Every option takes exactly one value, so an option with nothing after it is rejected.
    if (arg.rfind("--", 0) != 0 || i + 1 >= argc) return Usage(("unexpected argument " + arg).c_str());
    const std::string value = argv[++i];
    if (arg == "--port") {
      try {
        port = std::stoi(value);
      } catch (...) {
        port = 0;
      }
      // A non-number or a number of 0 or less is refused.
      if (port <= 0) return Usage("--port needs a number above 0");
    } else {
      // Values are grouped under the option name without "--". A repeated option adds to the list,
      // e.g. two --mbus options give one entry holding two values.
      values[arg.substr(2)].push_back(value);
    }
  }
  // Counts distinct options other than --port, so "--mbus A --mbus B" passes but mixing "--mbus"
  // with "--iec" does not.
  if (values.size() != 1) return Usage("name one kind of meter");
  const meter_sim::Kind* kind = nullptr;
  for (const auto& k : meter_sim::Kinds())
    if (k.option == values.begin()->first) kind = &k;
  if (!kind) return Usage(("unknown option --" + values.begin()->first).c_str());
  // Terminal kinds need a port number, and TCP kinds must not have one.
  if (kind->onTerminal && port == 0) return Usage("--port is missing");
  if (!kind->onTerminal && port != 0) return Usage(("--" + kind->option + " listens on TCP and takes no --port").c_str());

  platform::qt::QtPlatform platform;
  std::string error;
  auto line = kind->start(platform, values.begin()->second, error);
  if (!line) return Usage(error.c_str());
  // Puts the slave path on the port number; if that fails, the run ends with status 1.
  if (kind->onTerminal && !platform::qt::PortCatalogue::Place(port, line->SlavePath())) {
    std::fprintf(stderr, "meter-sim: cannot place %s on port %d (%s)\n", line->SlavePath().c_str(), port,
                 platform::qt::PortCatalogue::PlacedDir().c_str());
    return 1;
  }
  if (kind->onTerminal) std::printf("Port %d is %s\n", port, line->SlavePath().c_str());
  std::printf("%sCtrl+C ends the simulation.\n", line->Describe().c_str());
  std::fflush(stdout);

  if (::pipe(signalPipe) == 0) {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // The notifier is parented to the app, so it lives as long as the event loop.
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  }
  const int result = QCoreApplication::exec();
  // The port number is freed first; resetting the line afterwards stops its meters and closes the
  // terminal before main returns.
  if (kind->onTerminal) platform::qt::PortCatalogue::Unplace(port);
  line.reset();
  return result;
}
