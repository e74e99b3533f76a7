// A full profile reading (3381 blocks and records) at 19200 baud from the
// simulated zUQ meter on a pseudo-terminal, against the wire-time floor of
// all its requests and answers.
//
// A pty passes bytes at once, so the meter's side paces itself as a line
// would: every answer is written when the request and the answer would have
// crossed the wire at the line's character time (8E1: 11 bits a character).
#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "modbus-engine/modbus_device.h"
#include "platform/qt/port_catalogue.h"
#include "platform/qt/pty_port.h"
#include "platform/qt/qt_platform.h"
#include "tests/sim/zuq_fixture.h"
#include "tests/sim/zuq_meter.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBaud = 19200;
constexpr double kCharSeconds = 11.0 / kBaud;

// The meter's end of the line, paced at the character time.
class PacedPtyPort : public platform::qt::PtyMasterPort {
 public:
  int GetChar() override {
    const int c = PtyMasterPort::GetChar();
    if (c >= 0) {
      if (requestBytes_ == 0) requestStart_ = Clock::now();
      ++requestBytes_;
    }
    return c;
  }
  void PutBlock(const std::string& bytes) override {
    const double wire = (static_cast<double>(requestBytes_) + static_cast<double>(bytes.size())) * kCharSeconds;
    wireSeconds += wire;
    answerBytes += bytes.size();
    requestBytes_ = 0;
    const auto due = requestStart_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wire));
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(due - Clock::now()).count();
    const int ms = left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
    QTimer::singleShot(ms, Qt::PreciseTimer, [this, bytes] { PtyMasterPort::PutBlock(bytes); });
  }
  double wireSeconds = 0;
  std::size_t answerBytes = 0;

 private:
  std::size_t requestBytes_ = 0;
  Clock::time_point requestStart_ = Clock::now();
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  platform::qt::QtPlatform platform;
  PacedPtyPort line;
  line.Open();
  sim::ZuqMeter meter(platform, 1);
  sim::LoadZuqFixture(meter, 0, 0);
  meter.AttachRtu(line);
  meter.SetLine(kBaud, platform::Parity::Even);

  const int comNumber = 700 + static_cast<int>(getpid() % 200);
  platform::qt::PortCatalogue::Place(comNumber, line.SlavePath());
  TModbusDevice dev(platform);
  dev.SetComNumber(comNumber);
  dev.SetComSpeed(kBaud);
  dev.SetParity(platform::Parity::Even);
  dev.SetDeviceType(dvtzUQ);
  bool connected = false, done = false;
  int error = -1;
  dev.OnConnect = [&](TModbusDevice&) { connected = true; };
  dev.OnError = [&](TModbusDevice&, int code) { error = code; };
  dev.OnDataReaded = [&](TModbusDevice&) { done = true; };
  dev.Connect();
  const auto limit = Clock::now() + std::chrono::seconds(5);
  while (!connected && error < 0 && Clock::now() < limit) platform.DelayWithMessages(1);
  if (!connected) {
    std::fprintf(stderr, "no connection\n");
    return 1;
  }
  line.wireSeconds = 0;
  const auto start = Clock::now();
  dev.Read_FullProfile();
  while (!done && error < 0 && Clock::now() - start < std::chrono::seconds(600)) platform.DelayWithMessages(1);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  dev.Disconnect();
  platform.DelayWithMessages(20);
  meter.Detach(line);
  platform::qt::PortCatalogue::Unplace(comNumber);
  if (!done) {
    std::fprintf(stderr, "reading failed (error %d)\n", error);
    return 1;
  }
  std::printf("full profile at %d baud: %zu requests, %zu lines\n", kBaud, meter.Requests().size(),
              dev.Data_ORG().size());
  std::printf("elapsed %.3f s  wire floor %.3f s  ratio %.3f (goal <= 1.15)\n", elapsed, line.wireSeconds,
              elapsed / line.wireSeconds);
  return 0;
}
