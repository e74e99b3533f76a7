#pragma once
// Internals of SimPlatform shared by the simulation backend's sources.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/sim/sim_platform.h"

namespace platform::sim {

struct SimPlatform::Impl {
  struct Event {
    std::uint64_t id;
    std::function<void()> fn;
  };
  using Key = std::pair<std::uint64_t, std::uint64_t>;  // time, scheduling order

  Tick startTick = 0;
  TDateTime wallStart = 0;
  std::string appDir;
  std::uint64_t now = 0;
  std::uint64_t nextId = 1;
  bool quit = false;
  std::map<Key, Event> queue;
  std::map<std::uint64_t, Key> byId;

  // Runaway guard: dispatches and pumps within one virtual microsecond.
  std::uint64_t guardTime = ~0ull;
  std::uint64_t guardCount = 0;
  static constexpr std::uint64_t kRunawayLimit = 50'000'000;

  std::map<int, SimLine*> lines;
  std::map<std::string, SimSocketServer*> servers;
  // Listeners created for server-mode SimPorts.
  std::map<const SimPort*, std::unique_ptr<SimSocketServer>> listeners;

  std::uint64_t Schedule(std::uint64_t at, std::function<void()> fn);
  void Cancel(std::uint64_t id);
  bool HasDue(std::uint64_t limit) const;
  std::uint64_t NextTime() const;
  // Takes the earliest event, advances the clock to it and runs it.
  void DispatchNext();
  void CountAtNow();
};

}  // namespace platform::sim
