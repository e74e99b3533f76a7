// Register reads per second: our engine as master against libmodbus's own
// client, both against the same libmodbus server, over TCP on loopback and
// RTU on a pseudo-terminal pair. Prints both rates and their ratio.
//   modbus_bench [requests]
#include <modbus.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "modbus-engine/modbus_device.h"
#include "platform/qt/port_catalogue.h"
#include "platform/qt/qt_platform.h"
#include "tests/modbus-engine/support/libmodbus_server.h"

using testsupport::LibmodbusServer;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRegisters = 10;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Our engine: each answer's handler queues the next read.
double EngineRate(LibmodbusServer& server, bool tcp, int requests) {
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
  dev.OnConnect = [&](TModbusDevice&) { connected = true; };
  dev.OnError = [&](TModbusDevice&, int) { ++errors; };
  dev.OnReadHoldingRegs = [&](TModbusDevice& d, std::uint8_t, std::uint16_t, std::uint16_t, const std::vector<std::uint8_t>&) {
    if (++done < requests) d.ReadHoldingRegs(1, kRegisters);
  };
  dev.Connect();
  const auto limit = Clock::now() + std::chrono::seconds(5);
  while (!connected && errors == 0 && Clock::now() < limit) platform.DelayWithMessages(1);
  if (!connected) {
    std::fprintf(stderr, "engine: no connection\n");
    return 0;
  }
  const auto start = Clock::now();
  dev.ReadHoldingRegs(1, kRegisters);
  while (done < requests && errors == 0 && Seconds(start) < 60) platform.DelayWithMessages(1);
  const double rate = done / Seconds(start);
  if (errors) std::fprintf(stderr, "engine: %d errors\n", errors);
  dev.Disconnect();
  platform.DelayWithMessages(20);
  if (comNumber) platform::qt::PortCatalogue::Unplace(comNumber);
  return rate;
}

double LibmodbusRate(LibmodbusServer& server, bool tcp, int requests) {
  modbus_t* ctx = tcp ? modbus_new_tcp("127.0.0.1", server.tcpPort())
                      : modbus_new_rtu(server.slavePath().c_str(), 9600, 'N', 8, 1);
  if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
    std::fprintf(stderr, "libmodbus client: no connection\n");
    if (ctx) modbus_free(ctx);
    return 0;
  }
  std::uint16_t regs[kRegisters];
  int done = 0;
  const auto start = Clock::now();
  while (done < requests && modbus_read_registers(ctx, 0, kRegisters, regs) == kRegisters) ++done;
  const double rate = done / Seconds(start);
  modbus_close(ctx);
  modbus_free(ctx);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  std::printf("%-18s %14s %14s %8s\n", "link", "engine req/s", "libmodbus req/s", "ratio");
  for (const bool tcp : {true, false}) {
    double ours, theirs;
    {
      LibmodbusServer server(tcp ? LibmodbusServer::Kind::TCP : LibmodbusServer::Kind::RTU);
      ours = EngineRate(server, tcp, requests);
    }
    {
      LibmodbusServer server(tcp ? LibmodbusServer::Kind::TCP : LibmodbusServer::Kind::RTU);
      theirs = LibmodbusRate(server, tcp, requests);
    }
    std::printf("%-18s %14.0f %14.0f %8.2f\n", tcp ? "TCP loopback" : "RTU pseudo-tty", ours, theirs,
                theirs > 0 ? ours / theirs : 0.0);
  }
  return 0;
}
