// Register reads per second: our engine as master against libmodbus's own
// client, both against a libmodbus server, over TCP on loopback and RTU on a
// pseudo-terminal pair. The clients run interleaved over several rounds (each
// round starts with the next one), each run against a fresh server. Printed
// per link: the medians with their spread (min..max), the ratio of the
// medians (goal: engine / libmodbus >= 1), and the median of the ratios
// within each round, whose runs follow each other.
//
// A third client, "qt floor", is a bare notifier on the same event loop that
// sends the next request from the answer's wake-up, with nothing in between:
// the floor for any client on the program's event loop.
//
// On a virtual machine the rates swing by a factor of two from run to run
// (whether the two threads share a processor decides much of a round trip),
// so take many rounds. The CPU time the client's thread spends per request
// (the server runs in a thread of its own) is printed beside the rates.
// Most of a loopback round trip there is the wake-up of a thread on another
// processor; under `taskset -c 3` both threads share one, a TCP request
// takes about a tenth of the time, and the clients' own costs decide.
//
//   cmake --build build -j4 --target modbus_bench
//   build/bench/modbus_bench [requests per run, default 10000] [rounds, default 7] [tcp|rtu|both] [client]
//
// To see where a client's time goes, run it alone ("engine", "libmodbus" or "floor"):
//   perf record -g build/bench/modbus_bench 20000 1 tcp engine
//   valgrind --tool=callgrind build/bench/modbus_bench 2000 1 tcp engine
//   strace -f -c build/bench/modbus_bench 10000 1 rtu libmodbus
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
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

// The floor of any client on the program's event loop: a bare notifier on
// the descriptor that sends the next request from the answer's wake-up,
// with no port, engine or frame checks in between.
Run FloorRate(LibmodbusServer& server, bool tcp, int requests) {
  int fd = -1;
  if (tcp) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(server.tcpPort()));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (fd >= 0) ::close(fd);
      std::fprintf(stderr, "floor: no connection\n");
      return {};
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  } else {
    fd = ::open(server.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      std::fprintf(stderr, "floor: cannot open %s\n", server.slavePath().c_str());
      return {};
    }
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string tcpReq("\x00\x00\x00\x00\x00\x06\x01\x03\x00\x00\x00\x0a", 12);
  const std::string rtuReq("\x01\x03\x00\x00\x00\x0a\xc5\xcd", 8);
  const std::size_t answer = tcp ? 6 + 3 + 2 * kRegisters : 3 + 2 * kRegisters + 2;
  std::string req = tcp ? tcpReq : rtuReq;
  int done = 0;
  std::size_t got = 0;
  QEventLoop loop;
  QSocketNotifier notifier(fd, QSocketNotifier::Read);
  const auto send = [&] {
    if (tcp) req[1] = static_cast<char>(done);
    if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) loop.quit();
  };
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return loop.quit();
    got += static_cast<std::size_t>(n);
    if (got < answer) return;
    got = 0;
    if (++done < requests) return send();
    loop.quit();
  });
  const auto start = Clock::now();
  const double cpu0 = ThreadCpuSeconds();
  send();
  QTimer::singleShot(120000, &loop, &QEventLoop::quit);
  loop.exec();
  const Run run{done / Seconds(start), 1e6 * (ThreadCpuSeconds() - cpu0) / std::max(done, 1)};
  notifier.setEnabled(false);
  ::close(fd);
  return done == requests ? run : Run{};
}

enum class Client { Engine, Libmodbus, Floor };
const char* const kClientNames[] = {"engine", "libmodbus", "qt floor"};

Run RunOnce(Client client, bool tcp, int requests) {
  LibmodbusServer server(tcp ? LibmodbusServer::Kind::TCP : LibmodbusServer::Kind::RTU);
  switch (client) {
    case Client::Engine: return EngineRate(server, tcp, requests);
    case Client::Libmodbus: return LibmodbusRate(server, tcp, requests);
    case Client::Floor: return FloorRate(server, tcp, requests);
  }
  return {};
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
  const std::string only = argc > 4 ? argv[4] : "";  // "engine", "libmodbus" or "floor": that client alone
  std::vector<Client> clients;
  for (const Client c : {Client::Engine, Client::Libmodbus, Client::Floor})
    if (only.empty() || std::string(kClientNames[static_cast<int>(c)]).find(only) != std::string::npos)
      clients.push_back(c);

  std::printf("%d requests of %d holding registers per run, %d rounds, clients interleaved\n", requests, kRegisters,
              rounds);
  std::printf("%-16s %-10s %10s %21s %8s %14s\n", "link", "client", "median/s", "min..max/s", "CPU us", "min..max");
  for (const bool tcp : {true, false}) {
    if ((tcp && links == "rtu") || (!tcp && links == "tcp")) continue;
    const char* name = tcp ? "TCP loopback" : "RTU pseudo-tty";
    // One short warm-up run of each, not counted.
    for (const Client c : clients) RunOnce(c, tcp, std::min(requests, 500));
    std::vector<double> rate[3], cpu[3];
    for (int r = 0; r < rounds; ++r) {
      // Each round starts with the next client, so none always goes first.
      for (std::size_t i = 0; i < clients.size(); ++i) {
        const Client c = clients[(i + static_cast<std::size_t>(r)) % clients.size()];
        const Run run = RunOnce(c, tcp, requests);
        rate[static_cast<int>(c)].push_back(run.rate);
        cpu[static_cast<int>(c)].push_back(run.cpuMicros);
      }
    }
    Spread rates[3], cpus[3];
    for (const Client c : clients) {
      const int k = static_cast<int>(c);
      rates[k] = Summarize(rate[k]);
      cpus[k] = Summarize(cpu[k]);
      std::printf("%-16s %-10s %10.0f %10.0f..%-10.0f %8.1f %6.1f..%-6.1f\n", name, kClientNames[k], rates[k].median,
                  rates[k].min, rates[k].max, cpus[k].median, cpus[k].min, cpus[k].max);
    }
    if (clients.size() < 2 || clients[0] != Client::Engine || clients[1] != Client::Libmodbus) continue;
    const Spread &o = rates[0], &oc = cpus[0], &t = rates[1], &tc = cpus[1];
    std::printf("%-16s %-10s %10.2f %21s %8.2f  (rate: engine/libmodbus; CPU: libmodbus/engine)\n", name, "ratio",
                t.median > 0 ? o.median / t.median : 0.0, "", oc.median > 0 ? tc.median / oc.median : 0.0);
    // The runs of a round follow each other, so their ratio is spared
    // most of the machine's slower swings.
    std::vector<double> paired;
    for (std::size_t r = 0; r < rate[0].size() && r < rate[1].size(); ++r)
      if (rate[1][r] > 0) paired.push_back(rate[0][r] / rate[1][r]);
    const Spread p = Summarize(paired);
    std::printf("%-16s %-10s %10.2f %10.2f..%-10.2f (engine/libmodbus within each round)\n", name, "paired", p.median,
                p.min, p.max);
  }
  return 0;
}
