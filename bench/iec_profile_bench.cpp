// Daily-profile readings of the simulated zUQ (the last 100 and 1000 periods
// at 9600 baud) against their floor: the wire time of every request and
// answer at the line's character time, plus the meter's turnaround before
// each answer. Virtual time on the simulation backend, so the ratio shows
// what the engine's steps (its 50 ms ticks, the 10 ms wait ticks and the
// pause before each send) add; the real time per reading is printed too,
// median and spread of rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "meter-engine/core/lzqj_state_table.h"
#include "meter-engine/custom_lzqj.h"
#include "platform/port.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/iec_meter.h"
#include "tests/sim/iec_profiles.h"

namespace {

struct Result {
  double elapsedMs = 0, floorMs = 0, realUs = 0;
  bool ok = false;
};

Result RunOnce(int cyclesBack) {
  platform::sim::SimPlatform sim;
  platform::sim::SimLine line(sim);
  sim.PlaceLine(3, &line);
  line.B().SetBaud(300);
  line.B().SetDataBits(7);
  line.B().SetParity(platform::Parity::Even);
  corvant::sim::IecMeterConfig cfg = corvant::sim::IecPreset(corvant::sim::IecFamily::Maker);
  corvant::sim::IecMeter meter(sim, line.B(), cfg);
  corvant::sim::IecProfiles memory([&] { return meter.Clock(); });
  corvant::sim::DailyProfileConfig daily;
  daily.blocks = 10;
  daily.configWord = 3;
  daily.periodIn1101 = true;
  memory.SetDaily(daily);
  memory.Attach(meter);

  TLZQJ lzqj(sim);
  lzqj.SetComNumber(3);
  lzqj.SetLZQJMode(lcmRR);
  // The password acknowledgement's dialogue is not in this build: idle there.
  lzqj.OnChangeState = [](TCustomLZQJ& s) {
    const auto* entry = lzqj::FindState(s.MachineState);
    if (s.MachineState == 42 && entry && !entry->step) {
      s.MachineState = 1;
      s.FConnected = true;
      s.IdleStart = s.Timer = s.Now();
    }
  };
  int readouts = 0;
  lzqj.OnMeterReaded = [&](TCustomLZQJ&, const std::string&, bool) { ++readouts; };
  lzqj.Connect();
  Result r;
  if (!sim.RunUntil([&] { return lzqj.MachineState == 1 && lzqj.Connected(); }, 600000)) return r;
  sim.RunFor(100);

  const double charMs = platform::CharTimeMicros(9600, 7, platform::Parity::Even, 1) / 1000.0;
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
  lzqj.ReadProfile(cyclesBack, 0, 0);
  r.ok = sim.RunUntil([&] { return readouts == 1; }, 3600000);
  r.realUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - realStart).count();
  r.elapsedMs = static_cast<double>(sim.NowMicros() - start) / 1000.0;
  r.floorMs = static_cast<double>(port.SentLog().size() + replyBytes) * charMs + replies * cfg.replyDelayMs;
  return r;
}

}  // namespace

int main() {
  constexpr int kRounds = 5;
  std::printf("Daily profile of a zUQ at 9600 Bd, virtual time against the wire floor (goal ratio <= 1.05)\n");
  int failed = 0;
  for (int cycles : {100, 1000}) {
    std::vector<double> real;
    Result last;
    for (int i = 0; i < kRounds; ++i) {
      last = RunOnce(cycles);
      if (!last.ok) break;
      real.push_back(last.realUs);
    }
    if (!last.ok) {
      std::printf("%4d periods: reading failed\n", cycles);
      ++failed;
      continue;
    }
    std::sort(real.begin(), real.end());
    std::printf("%4d periods: elapsed %8.1f ms  floor %8.1f ms  ratio %.3f  real %.0f us (spread %.0f-%.0f)\n", cycles,
                last.elapsedMs, last.floorMs, last.elapsedMs / last.floorMs, real[real.size() / 2], real.front(),
                real.back());
  }
  return failed ? 1 : 0;
}
