// Online readings of the simulated M-Bus meters (zUQ and zOVU, both data
// sets, 2400 and 9600 baud) against their floor: the wire time of the reset,
// the acknowledgement, every REQ_UD2 and every telegram at the line's
// character time, plus the meter's own turnaround before each answer. Virtual
// time on the simulation backend, so the ratio shows what the engine's steps
// add; the real time per reading is printed too, median and spread of rounds.
#include <cstdio>

#include "bench/wire_floor.h"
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

bench::FloorResult RunOnce(const Case& c) {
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
  if (!sim.RunUntil([&] { return lzqj.GetMachineState() == 136; }, 600000)) return {};
  sim.RunFor(50);

  const double charMs = platform::CharTimeMicros(c.baud, 8, platform::Parity::Even, 1) / 1000.0;
  return bench::TimeAgainstFloor(
      sim, lzqj, meter, charMs, cfg.replyDelayMs, [&] { lzqj.ReadOnline(0x1FFFFFFF, c.stany); },
      [&] { return records == 1; }, 600000);
}

}  // namespace

int main() {
  const Case cases[] = {{"zUQ  instantaneous 2400", 2400, 0, 0}, {"zUQ  with energies 2400", 2400, 0, 0xFFFFF},
                        {"zOVU with energies 2400", 2400, 1, 0xFFFFF}, {"zUQ  instantaneous 9600", 9600, 0, 0},
                        {"zUQ  with energies 9600", 9600, 0, 0xFFFFF}, {"zOVU with energies 9600", 9600, 1, 0xFFFFF}};
  constexpr int kRounds = 7;
  std::printf("M-Bus online reading, virtual time against the wire floor (goal ratio <= 1.05)\n");
  int failed = 0;
  for (const Case& c : cases)
    if (!bench::PrintRounds(c.name, kRounds, [&] { return RunOnce(c); })) ++failed;
  return failed ? 1 : 0;
}
