/*
 * Implements the virtual-time event loop. Events sit in a map ordered by (time, id), so events due
 * at the same time run in the order they were scheduled, and a second map from id to key makes
 * Cancel a lookup. DispatchNext is the only step that runs an event; it moves the clock to that
 * event's time and counts work per virtual microsecond to stop runaway loops. DelayWithMessages,
 * RunFor and RunUntil advance time only by dispatching, while Sleep moves the clock without
 * running anything. Timers reschedule themselves through the same queue, and the line and server
 * catalogues are plain maps that ports look up when they open.
 */
#include "platform/sim/sim_platform.h"

#include <memory>
#include <stdexcept>

#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform_impl.h"
#include "platform/window_timer.h"

namespace platform::sim {

// --- event queue -----------------------------------------------------------

std::uint64_t SimPlatform::Impl::Schedule(std::uint64_t at, std::function<void()> fn) {
  // Clamping keeps the clock from moving backwards: an event asked for in the past runs at the
  // current time, behind those already due now.
  if (at < now) at = now;
  // Ids start at 1 and only grow, so 0 can mean "nothing pending" to holders such as
  // SimTimer::pending_, and a later schedule at the same time sorts after an earlier one.
  const std::uint64_t id = nextId++;
  const Key key{at, id};
  queue.emplace(key, Event{id, std::move(fn)});
  byId.emplace(id, key);
  return id;
}

void SimPlatform::Impl::Cancel(std::uint64_t id) {
  auto it = byId.find(id);
  // Unknown ids and ids of events already dispatched are ignored, because DispatchNext removes the
  // id from byId before running the event.
  if (it == byId.end()) return;
  queue.erase(it->second);
  byId.erase(it);
}

bool SimPlatform::Impl::HasDue(std::uint64_t limit) const {
  return !queue.empty() && queue.begin()->first.first <= limit;
}

// Precondition: the queue is not empty, since begin() is dereferenced unchecked.
std::uint64_t SimPlatform::Impl::NextTime() const { return queue.begin()->first.first; }

void SimPlatform::Impl::CountAtNow() {
  // The count resets whenever the clock has moved, so it only measures dispatches and pumps at a
  // single virtual time; passing kRunawayLimit means events keep scheduling each other with no
  // delay.
  if (guardTime != now) {
    guardTime = now;
    guardCount = 0;
  }
  if (++guardCount > kRunawayLimit)
    throw std::logic_error("simulation runaway: too many events without virtual time passing");
}

void SimPlatform::Impl::DispatchNext() {
  auto it = queue.begin();
  if (it->first.first > now) now = it->first.first;  // late after a Sleep: runs now
  // The function is moved out and both map entries erased before it runs, so the handler may
  // schedule or cancel anything, including its own id, which is then a no-op.
  std::function<void()> fn = std::move(it->second.fn);
  byId.erase(it->second.id);
  queue.erase(it);
  CountAtNow();
  if (fn) fn();
}

// --- timers ----------------------------------------------------------------

namespace {

// A window timer on the virtual clock. The next tick is scheduled when a tick
// is dispatched, before the handler runs, so a handler that pauses sees its
// own timer tick again inside the pause.
class SimTimer : public WindowTimer {
 public:
  explicit SimTimer(SimPlatform::Impl& p) : p_(p) {}
  ~SimTimer() override { Disarm(); }

 private:
  // The interval is in milliseconds and the queue in microseconds, e.g. Arm(250) schedules the
  // tick at now + 250000.
  void Arm(std::uint32_t ms) override {
    Disarm();
    pending_ = p_.Schedule(p_.now + std::uint64_t(ms) * 1000, [this] { Tick(); });
  }
  void Disarm() override {
    if (pending_) p_.Cancel(pending_);
    pending_ = 0;
  }
  void Tick() {
    pending_ = 0;
    // A stopped timer ends here with nothing pending and does not fire.
    if (!Running()) return;
    Arm(Interval());
    Fire();
  }

  SimPlatform::Impl& p_;
  std::uint64_t pending_ = 0;
};

}  // namespace

// --- platform --------------------------------------------------------------

SimPlatform::SimPlatform(Tick startTick, std::string appDir) : impl_(std::make_unique<Impl>()) {
  impl_->startTick = startTick;
  impl_->appDir = std::move(appDir);
  // Starting from the fixed default date keeps Now() the same on every run until SetWallClock is
  // called.
  impl_->wallStart = EncodeDateTime(kDefaultWallClock);
}

SimPlatform::~SimPlatform() = default;

Tick SimPlatform::TickCount() {
  // Elapsed milliseconds are added and truncated to Tick's width, so with the default start
  // 0xFFFFF000 the count wraps to 0 after 4096 ms of virtual time.
  return static_cast<Tick>(impl_->startTick + static_cast<Tick>(impl_->now / 1000));
}

TDateTime SimPlatform::Now() {
  // TDateTime counts days, so microseconds become milliseconds and are divided by kMsecPerDay;
  // twelve virtual hours add half a day.
  return impl_->wallStart + static_cast<double>(impl_->now) / 1000.0 / kMsecPerDay;
}

std::unique_ptr<Timer> SimPlatform::CreateTimer() { return std::make_unique<SimTimer>(*impl_); }

std::unique_ptr<Port> SimPlatform::CreatePort() { return std::make_unique<SimPort>(*this); }

void SimPlatform::ProcessMessages() {
  // Counting the pump itself catches a loop that only pumps while no time passes; the loop runs
  // what is due now, including events handlers schedule for now, and never moves the clock.
  impl_->CountAtNow();
  while (impl_->HasDue(impl_->now)) impl_->DispatchNext();
}

bool SimPlatform::DelayWithMessages(std::uint32_t ms) {
  if (impl_->quit) return false;
  auto done = std::make_shared<bool>(false);
  // The marker is scheduled after everything already queued for that time, so those events run
  // before the wait ends, while events scheduled later for the same time wait for the next pump.
  const std::uint64_t marker =
      impl_->Schedule(impl_->now + std::uint64_t(ms) * 1000, [done] { *done = true; });
  while (!*done) {
    if (impl_->quit) {
      impl_->Cancel(marker);
      return false;
    }
    if (impl_->queue.empty()) break;  // the marker was cancelled from outside
    impl_->DispatchNext();
  }
  // False when a handler requested quit during the last dispatch.
  return !impl_->quit;
}

void SimPlatform::Sleep(std::uint32_t ms) { impl_->now += std::uint64_t(ms) * 1000; }

void SimPlatform::RequestQuit() { impl_->quit = true; }
bool SimPlatform::QuitRequested() const { return impl_->quit; }
void SimPlatform::ClearQuit() { impl_->quit = false; }

std::string SimPlatform::AppDir() const { return impl_->appDir; }
void SimPlatform::SetAppDir(const std::string& dir) { impl_->appDir = dir; }

// Runs at the current time after everything already due, on the next pump.
void SimPlatform::Post(std::function<void()> fn) { impl_->Schedule(impl_->now, std::move(fn)); }

std::uint64_t SimPlatform::NowMicros() const { return impl_->now; }
void SimPlatform::SetWallClock(TDateTime start) { impl_->wallStart = start; }

// A time already past runs at the current time, because Schedule clamps it.
std::uint64_t SimPlatform::At(std::uint64_t micros, std::function<void()> fn) {
  return impl_->Schedule(micros, std::move(fn));
}

std::uint64_t SimPlatform::After(std::uint64_t micros, std::function<void()> fn) {
  return impl_->Schedule(impl_->now + micros, std::move(fn));
}

void SimPlatform::Cancel(std::uint64_t id) { impl_->Cancel(id); }

void SimPlatform::RunFor(std::uint32_t ms) {
  const std::uint64_t end = impl_->now + std::uint64_t(ms) * 1000;
  while (impl_->HasDue(end)) impl_->DispatchNext();
  if (impl_->now < end) impl_->now = end;
}

bool SimPlatform::RunUntil(const std::function<bool()>& done, std::uint32_t limitMs) {
  const std::uint64_t end = impl_->now + std::uint64_t(limitMs) * 1000;
  while (!done()) {
    // With nothing due before the limit the clock goes to the limit and done() decides; done() is
    // also checked before the first event, so an already true condition dispatches nothing.
    if (!impl_->HasDue(end)) {
      if (impl_->now < end) impl_->now = end;
      return done();
    }
    impl_->DispatchNext();
  }
  return true;
}

// --- catalogue -------------------------------------------------------------

void SimPlatform::PlaceLine(int comNumber, SimLine* line) { impl_->lines[comNumber] = line; }
void SimPlatform::RemoveLine(int comNumber) { impl_->lines.erase(comNumber); }
// A null result is what SimPort::Open turns into NoSuchPort.
SimLine* SimPlatform::LineAt(int comNumber) const {
  auto it = impl_->lines.find(comNumber);
  return it == impl_->lines.end() ? nullptr : it->second;
}

namespace {
// Address and port joined into one key, so placing a server twice at the same pair replaces the
// first.
std::string ServerKey(const std::string& address, const std::string& port) {
  return address + ":" + port;
}
}  // namespace

void SimPlatform::PlaceServer(const std::string& address, const std::string& port,
                              SimSocketServer* server) {
  impl_->servers[ServerKey(address, port)] = server;
}
void SimPlatform::RemoveServer(const std::string& address, const std::string& port) {
  impl_->servers.erase(ServerKey(address, port));
}
SimSocketServer* SimPlatform::ServerAt(const std::string& address, const std::string& port) const {
  auto it = impl_->servers.find(ServerKey(address, port));
  return it == impl_->servers.end() ? nullptr : it->second;
}

}  // namespace platform::sim
