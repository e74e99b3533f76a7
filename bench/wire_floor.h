#pragma once
// Timing one reading of the engine against a simulated meter and its wire
// floor: every byte the engine sent and the meter answered at the line's
// character time, plus the meter's turnaround before each answer. Rounds of
// it print the virtual time, the floor, their ratio and the real time per
// reading (median and spread).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "meter-engine/custom_lzqj.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"

namespace bench {

struct FloorResult {
  double elapsedMs = 0, floorMs = 0, realUs = 0;
  bool ok = false;
};

// Starts a reading with `start` on an engine that is ready for it and runs
// virtual time until `done` holds (at most `limitMs`). `Meter` is a simulated
// peer with an OnReply hook.
template <class Meter>
FloorResult TimeAgainstFloor(platform::sim::SimPlatform& sim, TCustomLZQJ& lzqj, Meter& meter, double charMs,
                             std::uint32_t replyDelayMs, const std::function<void()>& start,
                             const std::function<bool()>& done, std::uint32_t limitMs) {
  FloorResult r;
  std::size_t replyBytes = 0;
  int replies = 0;
  meter.OnReply = [&](const std::string& bytes) {
    replyBytes += bytes.size();
    ++replies;
  };
  auto& port = *dynamic_cast<platform::sim::SimPort*>(lzqj.FComPort);
  port.ClearSentLog();
  const std::uint64_t startMicros = sim.NowMicros();
  const auto realStart = std::chrono::steady_clock::now();
  start();
  r.ok = sim.RunUntil(done, limitMs);
  r.realUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - realStart).count();
  r.elapsedMs = static_cast<double>(sim.NowMicros() - startMicros) / 1000.0;
  r.floorMs = static_cast<double>(port.SentLog().size() + replyBytes) * charMs + replies * replyDelayMs;
  meter.OnReply = nullptr;
  return r;
}

// Runs `once` for `rounds` rounds (stopping at a failed one) and prints one
// line under `label`; false when a reading failed.
inline bool PrintRounds(const std::string& label, int rounds, const std::function<FloorResult()>& once) {
  std::vector<double> real;
  FloorResult last;
  for (int i = 0; i < rounds; ++i) {
    last = once();
    if (!last.ok) break;
    real.push_back(last.realUs);
  }
  if (!last.ok) {
    std::printf("%s: reading failed\n", label.c_str());
    return false;
  }
  std::sort(real.begin(), real.end());
  std::printf("%s: elapsed %8.1f ms  floor %8.1f ms  ratio %.3f  real %.0f us (spread %.0f-%.0f)\n", label.c_str(),
              last.elapsedMs, last.floorMs, last.elapsedMs / last.floorMs, real[real.size() / 2], real.front(),
              real.back());
  return true;
}

}  // namespace bench
