// Online readings of the simulated M-Bus meters (zUQ and zOVU, both data
// sets, 2400 and 9600 baud) against their floor: the wire time of the reset,
// the acknowledgement, every REQ_UD2 and every telegram at the line's
// character time, plus the meter's own turnaround before each answer. Virtual
// time on the simulation backend, so the ratio shows what the engine's steps
// add; the real time per reading is printed too, median and spread of rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/online/online_record.h"
#include "platform/port.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/mbus_meter.h"

namespace {

struct Case {
  const char* name;
  std::uint32_t baud;
  int family;
  std::uint32_t stany;
};

struct Result {
  double elapsedMs = 0, floorMs = 0, realUs = 0;
  bool ok = false;
};

Result RunOnce(const Case& c) {
  platform::sim::SimPlatform sim;
  platform::sim::SimLine line(sim);
  sim.PlaceLine(3, &line);
  corvant::sim::MBusMeterConfig cfg;
  cfg.baud = c.baud;
  cfg.family = c.family;
  corvant::sim::MBusMeter meter(sim, line.B(), cfg);
  TLZQJ lzqj(sim);
  lzqj.SetComNumber(3);
  lzqj.SetWithMBus(true);
  lzqj.SetWithCLO(true);
  lzqj.SetComSpeed(static_cast<std::int32_t>(c.baud));
  lzqj.SetMBusAddr(atBasic);
  lzqj.SetMBusNo("1");
  lzqj.SetLZQJMode(lcmRR);
  int records = 0;
  lzqj.OnOnlineReaded = [&](TCustomLZQJ&, TOnlineRec&) { ++records; };
  lzqj.Connect();
  Result r;
  if (!sim.RunUntil([&] { return lzqj.GetMachineState() == 136; }, 600000)) return r;
  sim.RunFor(50);

  const double charMs = platform::CharTimeMicros(c.baud, 8, platform::Parity::Even, 1) / 1000.0;
  std::size_t replyBytes = 0;
  int replies = 0;
  meter.OnReply = [&](const std::string& bytes) {
    replyBytes += bytes.size();
    ++replies;
  };
  auto& port = *dynamic_cast<platform::sim::SimPort*>(lzqj.FComPort);
  port.ClearSentLog();
  const std::uint64_t start = sim.NowMicros();
  const auto realStart = std::chrono::steady_clock::now();
  lzqj.ReadOnline(0x1FFFFFFF, c.stany);
  r.ok = sim.RunUntil([&] { return records == 1; }, 600000);
  r.realUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - realStart).count();
  r.elapsedMs = static_cast<double>(sim.NowMicros() - start) / 1000.0;
  r.floorMs = static_cast<double>(port.SentLog().size() + replyBytes) * charMs + replies * cfg.replyDelayMs;
  return r;
}

}  // namespace

int main() {
  const Case cases[] = {{"zUQ  instantaneous 2400", 2400, 0, 0}, {"zUQ  with energies 2400", 2400, 0, 0xFFFFF},
                        {"zOVU with energies 2400", 2400, 1, 0xFFFFF}, {"zUQ  instantaneous 9600", 9600, 0, 0},
                        {"zUQ  with energies 9600", 9600, 0, 0xFFFFF}, {"zOVU with energies 9600", 9600, 1, 0xFFFFF}};
  constexpr int kRounds = 7;
  std::printf("M-Bus online reading, virtual time against the wire floor (goal ratio <= 1.05)\n");
  int failed = 0;
  for (const Case& c : cases) {
    std::vector<double> real;
    Result last;
    for (int i = 0; i < kRounds; ++i) {
      last = RunOnce(c);
      if (!last.ok) break;
      real.push_back(last.realUs);
    }
    if (!last.ok) {
      std::printf("%s: reading failed\n", c.name);
      ++failed;
      continue;
    }
    std::sort(real.begin(), real.end());
    std::printf("%s: elapsed %8.1f ms  floor %8.1f ms  ratio %.3f  real %.0f us (spread %.0f-%.0f)\n", c.name,
                last.elapsedMs, last.floorMs, last.elapsedMs / last.floorMs, real[real.size() / 2], real.front(),
                real.back());
  }
  return failed ? 1 : 0;
}
