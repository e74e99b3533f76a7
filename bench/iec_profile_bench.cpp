// Daily-profile readings of the simulated zUQ (the last 100 and 1000 periods
// at 9600 baud) against their floor: the wire time of every request and
// answer at the line's character time, plus the meter's turnaround before
// each answer. Virtual time on the simulation backend, so the ratio shows
// what the engine's steps (its 50 ms ticks, the 10 ms wait ticks and the
// pause before each send) add; the real time per reading is printed too,
// median and spread of rounds.
#include <cstdio>

#include "bench/wire_floor.h"
#include "meter-engine/custom_lzqj.h"
#include "platform/port.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/iec_meter.h"
#include "tests/sim/iec_profiles.h"

namespace {

bench::FloorResult RunOnce(int cyclesBack) {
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
  int readouts = 0;
  lzqj.OnMeterReaded = [&](TCustomLZQJ&, const std::string&, bool) { ++readouts; };
  lzqj.Connect();
  if (!sim.RunUntil([&] { return lzqj.MachineState == 1 && lzqj.Connected(); }, 600000)) return {};
  sim.RunFor(100);

  const double charMs = platform::CharTimeMicros(9600, 7, platform::Parity::Even, 1) / 1000.0;
  return bench::TimeAgainstFloor(
      sim, lzqj, meter, charMs, cfg.replyDelayMs, [&] { lzqj.ReadProfile(cyclesBack, 0, 0); },
      [&] { return readouts == 1; }, 3600000);
}

}  // namespace

int main() {
  constexpr int kRounds = 5;
  std::printf("Daily profile of a zUQ at 9600 Bd, virtual time against the wire floor (goal ratio <= 1.05)\n");
  int failed = 0;
  for (int cycles : {100, 1000}) {
    char label[32];
    std::snprintf(label, sizeof label, "%4d periods", cycles);
    if (!bench::PrintRounds(label, kRounds, [&] { return RunOnce(cycles); })) ++failed;
  }
  return failed ? 1 : 0;
}
