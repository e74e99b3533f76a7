#pragma once
// A TLZQJ against a simulated IEC meter with profile memories. The engine
// signs on through its own sign-on, password and meter-number states, as it
// would on a real optical head.
#include <memory>

#include "tests/meter-engine/iec/iec_fixture.h"
#include "tests/meter-engine/profiles/profile_time_test.h"
#include "tests/sim/iec_profiles.h"

namespace iectest {

class ProfileFixture : public IecFixture {
 protected:
  // A meter of `cfg` whose clock shows `clock`, its profile memories, and an
  // engine in `mode` that has not connected yet.
  void Prepare(IecMeterConfig cfg, platform::TDateTime clock, TLZQJMode mode = lcmRR) {
    MakeMeter(std::move(cfg));
    iec->SetClock(clock);
    mem = std::make_unique<corvant::sim::IecProfiles>([this] { return iec->Clock(); });
    mem->Attach(*iec);
    MakeIecEngine(mode);
    lzqj->OnOnMeterReading = [this](TCustomLZQJ&, std::int32_t c, std::int32_t l) {
      progress.push_back({c, l});
    };
  }
  // Connects and waits until the connection stands idle, ready for
  // ReadProfile; what the sign-on left in the records is dropped.
  void SignOn(IecMeterConfig cfg, platform::TDateTime clock, TLZQJMode mode = lcmRR) {
    Prepare(std::move(cfg), clock, mode);
    lzqj->Connect();
    ASSERT_TRUE(sim.RunUntil([&] { return lzqj->MachineState == 1 && lzqj->Connected(); }, 60000));
    requests.clear();
    arrivals.clear();
    states.clear();
    results.clear();
    log.clear();
    mem->Asked.clear();
  }
  // ReadProfile, then runs until the reading ended (a readout or an error) and
  // the machine left state 254.
  void Read(std::int32_t cyclesBack, platform::TDateTime from, platform::TDateTime to,
            std::uint32_t limitMs = 3600000) {
    lzqj->ReadProfile(cyclesBack, from, to);
    RunUntilTheReadingEnded(limitMs);
  }
  void RunUntilTheReadingEnded(std::uint32_t limitMs = 3600000) {
    sim.RunUntil([&] { return (!readouts.empty() || !errors.empty()) && lzqj->MachineState != 254; },
                 limitMs);
  }
  // Time passes that the engine's time limits do not see (the link held the
  // bytes, or the PC slept): the meter's clock, and with it its memories, and
  // the PC's wall clock move on until the meter's clock shows `t`.
  void MeterClockMovesOnTo(platform::TDateTime t) {
    const platform::TDateTime by = t - iec->Clock();
    iec->SetClock(t);
    sim.SetWallClock(sim.Now() - sim.NowMicros() / 86400e6 + by);
  }
  std::unique_ptr<corvant::sim::IecProfiles> mem;
  std::vector<std::pair<std::int32_t, std::int32_t>> progress;
};

}  // namespace iectest
