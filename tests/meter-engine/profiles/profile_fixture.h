#pragma once
// A TLZQJ signed on to a simulated IEC meter with profile memories, in lcmRR,
// ready for ReadProfile.
#include <memory>

#include "meter-engine/core/lzqj_state_table.h"
#include "tests/meter-engine/iec/iec_fixture.h"
#include "tests/meter-engine/profiles/profile_time_test.h"
#include "tests/sim/iec_profiles.h"

namespace iectest {

class ProfileFixture : public IecFixture {
 protected:
  // Signs on to a meter of `cfg` whose clock shows `clock`.
  void SignOn(IecMeterConfig cfg, platform::TDateTime clock, TLZQJMode mode = lcmRR) {
    MakeMeter(std::move(cfg));
    iec->SetClock(clock);
    mem = std::make_unique<corvant::sim::IecProfiles>([this] { return iec->Clock(); });
    mem->Attach(*iec);
    MakeIecEngine(mode);
    lzqj->OnOnMeterReading = [this](TCustomLZQJ&, std::int32_t c, std::int32_t l) {
      progress.push_back({c, l});
    };
    // The maker's meters wait for their password's acknowledgement in state
    // 42, Landis meters for their number in state 49; where this build does
    // not hold those dialogues yet, the test puts the connection where they
    // lead, idle, and waits for the meter's answer.
    lzqj->OnChangeState = [this](TCustomLZQJ& s) {
      const auto* entry = lzqj::FindState(s.MachineState);
      if ((s.MachineState == 42 || s.MachineState == 49) && entry && !entry->step) {
        s.MachineState = 1;
        s.FConnected = true;
        s.IdleStart = s.Timer = s.Now();
      }
      states.push_back(s.GetMachineState());
      results.push_back(s.StepResult);
    };
    lzqj->Connect();
    ASSERT_TRUE(sim.RunUntil([&] { return lzqj->MachineState == 1 && lzqj->Connected(); }, 60000));
    sim.RunFor(100);  // the meter's answer to the last sign-on message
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
    sim.RunUntil([&] { return (!readouts.empty() || !errors.empty()) && lzqj->MachineState != 254; },
                 limitMs);
  }
  std::unique_ptr<corvant::sim::IecProfiles> mem;
  std::vector<std::pair<std::int32_t, std::int32_t>> progress;
};

}  // namespace iectest
