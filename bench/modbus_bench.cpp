// Register reads per second: our engine as master against libmodbus's own
// client, both against a libmodbus server, over TCP on loopback and RTU on a
// pseudo-terminal pair. The two clients run interleaved over several rounds
// (the first of a round alternates), each run against a fresh server, and the
// medians per link are printed with their spread (min..max) and the ratio of
// the medians (goal: engine / libmodbus >= 1). On a busy machine the rates
// swing with the load; the CPU time the client's thread spends per request
// (the server runs in a thread of its own) is printed beside them and holds
// steadier.
//
//   cmake --build build -j4 --target modbus_bench
//   build/bench/modbus_bench [requests per run, default 10000] [rounds, default 7] [tcp|rtu|both]
//
// To see where a client's time goes, run it alone ("engine" or "libmodbus"):
//   perf record -g build/bench/modbus_bench 20000 1 tcp engine
//   valgrind --tool=callgrind build/bench/modbus_bench 2000 1 tcp engine
//   strace -f -c build/bench/modbus_bench 10000 1 rtu libmodbus
#include <modbus.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modbus-engine/modbus_device.h"
#include "platform/qt/port_catalogue.h"
#include "platform/qt/qt_platform.h"
#include "tests/modbus-engine/support/libmodbus_server.h"

using testsupport::LibmodbusServer;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRegisters = 10;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// CPU seconds (user and system) of the calling thread.
double ThreadCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One run: requests per second and the client thread's CPU microseconds per request.
struct Run {
  double rate = 0, cpuMicros = 0;
};

// Runs the program's own event loop until `done` says so or `limitMs` passed.
template <typename Done>
void RunLoopUntil(Done done, int limitMs) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(1);
  QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
  if (!done()) loop.exec();
}

// Our engine: each answer's handler queues the next read; the last answer
// ends the event loop at once.
Run EngineRate(LibmodbusServer& server, bool tcp, int requests) {
  platform::qt::QtPlatform platform;
  TModbusDevice dev(platform);
  int comNumber = 0;
  if (tcp) {
    dev.SetProtocol(mbpTCP);
    dev.SetInterfaceType(mbiEthernet);
    dev.SetEthIP("127.0.0.1");
    dev.SetEthPort(static_cast<std::uint16_t>(server.tcpPort()));
  } else {
    comNumber = 700 + static_cast<int>(getpid() % 200);
    platform::qt::PortCatalogue::Place(comNumber, server.slavePath());
    dev.SetComNumber(comNumber);
  }
  int done = 0, errors = 0;
  bool connected = false;
  QEventLoop loop;
  dev.OnConnect = [&](TModbusDevice&) { connected = true; };
  dev.OnError = [&](TModbusDevice&, int) {
    ++errors;
    loop.quit();
  };
  dev.OnReadHoldingRegs = [&](TModbusDevice& d, std::uint8_t, std::uint16_t, std::uint16_t, const std::vector<std::uint8_t>&) {
    if (++done < requests)
      d.ReadHoldingRegs(1, kRegisters);
    else
      loop.quit();
  };
  dev.Connect();
  RunLoopUntil([&] { return connected || errors > 0; }, 5000);
  Run run;
  if (connected) {
    const auto start = Clock::now();
    const double cpu0 = ThreadCpuSeconds();
    dev.ReadHoldingRegs(1, kRegisters);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    run = {done / Seconds(start), 1e6 * (ThreadCpuSeconds() - cpu0) / std::max(done, 1)};
  } else {
    std::fprintf(stderr, "engine: no connection\n");
  }
  if (errors) std::fprintf(stderr, "engine: %d errors\n", errors);
  dev.Disconnect();
  RunLoopUntil([&] { return dev.GetState() == msNone; }, 2000);
  if (comNumber) platform::qt::PortCatalogue::Unplace(comNumber);
  return done == requests ? run : Run{};
}

Run LibmodbusRate(LibmodbusServer& server, bool tcp, int requests) {
  modbus_t* ctx = tcp ? modbus_new_tcp("127.0.0.1", server.tcpPort())
                      : modbus_new_rtu(server.slavePath().c_str(), 9600, 'N', 8, 1);
  if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
    std::fprintf(stderr, "libmodbus client: no connection\n");
    if (ctx) modbus_free(ctx);
    return {};
  }
  std::uint16_t regs[kRegisters];
  int done = 0;
  const auto start = Clock::now();
  const double cpu0 = ThreadCpuSeconds();
  while (done < requests && modbus_read_registers(ctx, 0, kRegisters, regs) == kRegisters) ++done;
  const Run run{done / Seconds(start), 1e6 * (ThreadCpuSeconds() - cpu0) / std::max(done, 1)};
  modbus_close(ctx);
  modbus_free(ctx);
  if (done < requests) std::fprintf(stderr, "libmodbus client: stopped after %d requests\n", done);
  return done == requests ? run : Run{};
}

Run RunOnce(bool engine, bool tcp, int requests) {
  LibmodbusServer server(tcp ? LibmodbusServer::Kind::TCP : LibmodbusServer::Kind::RTU);
  return engine ? EngineRate(server, tcp, requests) : LibmodbusRate(server, tcp, requests);
}

struct Spread {
  double median, min, max;
};

Spread Summarize(std::vector<double> v) {
  if (v.empty()) return {0, 0, 0};
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const std::string links = argc > 3 ? argv[3] : "both";
  const std::string only = argc > 4 ? argv[4] : "";  // "engine" or "libmodbus": run that client alone
  const bool engineOnly = only == "engine", libmodbusOnly = only == "libmodbus";

  std::printf("%d requests of %d holding registers per run, %d rounds, clients interleaved\n", requests, kRegisters,
              rounds);
  std::printf("%-16s %-10s %10s %21s %8s %14s\n", "link", "client", "median/s", "min..max/s", "CPU us", "min..max");
  for (const bool tcp : {true, false}) {
    if ((tcp && links == "rtu") || (!tcp && links == "tcp")) continue;
    const char* name = tcp ? "TCP loopback" : "RTU pseudo-tty";
    // One short warm-up run of each, not counted.
    if (!libmodbusOnly) RunOnce(true, tcp, std::min(requests, 500));
    if (!engineOnly) RunOnce(false, tcp, std::min(requests, 500));
    std::vector<double> ours, theirs, ourCpu, theirCpu;
    for (int r = 0; r < rounds; ++r) {
      const bool engineFirst = r % 2 == 0;
      for (const bool engine : {engineFirst, !engineFirst}) {
        if ((engineOnly && !engine) || (libmodbusOnly && engine)) continue;
        const Run run = RunOnce(engine, tcp, requests);
        (engine ? ours : theirs).push_back(run.rate);
        (engine ? ourCpu : theirCpu).push_back(run.cpuMicros);
      }
    }
    const auto print = [&](const char* client, const Spread& rate, const Spread& cpu) {
      std::printf("%-16s %-10s %10.0f %10.0f..%-10.0f %8.1f %6.1f..%-6.1f\n", name, client, rate.median, rate.min,
                  rate.max, cpu.median, cpu.min, cpu.max);
    };
    const Spread o = Summarize(ours), oc = Summarize(ourCpu);
    const Spread t = Summarize(theirs), tc = Summarize(theirCpu);
    if (!libmodbusOnly) print("engine", o, oc);
    if (!engineOnly) print("libmodbus", t, tc);
    if (engineOnly || libmodbusOnly) continue;
    std::printf("%-16s %-10s %10.2f %21s %8.2f  (rate: engine/libmodbus; CPU: libmodbus/engine)\n", name, "ratio",
                t.median > 0 ? o.median / t.median : 0.0, "", oc.median > 0 ? tc.median / oc.median : 0.0);
  }
  return 0;
}
