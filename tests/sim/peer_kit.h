#pragma once
// Small parts the simulated carrier peers share: a one-shot timer on the
// platform's window timers, and a pair of ports joined in memory for a peer
// that sits behind another (a meter behind a modem, a gateway or a module)
// on any platform, the Qt one included.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/event_loop.h"
#include "platform/port.h"

namespace corvant::sim {

// Writes to a peer's port; false when it is closed or the write fails (a
// client that left a listening socket), which a simulated peer shrugs off.
bool Put(platform::Port& port, const std::string& bytes);

// A window timer that stops itself before it runs `fn`: each time it is
// enabled, `fn` runs once after its interval.
std::unique_ptr<platform::Timer> SelfStoppingTimer(platform::Platform& platform, std::function<void()> fn);

// Runs a function once, `ms` after Start; a new Start replaces the pending one.
class OneShot {
 public:
  explicit OneShot(platform::Platform& platform);
  void Start(std::uint32_t ms, std::function<void()> fn);
  void Stop();
  bool Active() const { return timer_->Enabled(); }

 private:
  std::unique_ptr<platform::Timer> timer_;
  std::function<void()> fn_;
};

// Two ports joined back to back with no wire time: bytes put on one end
// arrive at the other from the message loop, in the order they were put.
// DTR shows at the other end as DSR and a driven DCD as DCD, as on a
// simulated line. Both ends are open from the start.
class PortPipe {
 public:
  explicit PortPipe(platform::Platform& platform);
  ~PortPipe();
  PortPipe(const PortPipe&) = delete;
  PortPipe& operator=(const PortPipe&) = delete;
  platform::Port& A();
  platform::Port& B();

  class End;

 private:
  std::shared_ptr<bool> alive_;
  std::unique_ptr<End> a_, b_;
};

}  // namespace corvant::sim
