#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/port.h"

namespace platform::sim {

class SimLine;
class SimPort;
class SimSocketServer;

// Virtual-time platform: one clock shared by engines, simulated lines and
// simulated meters. Time advances only while something waits (DelayWithMessages,
// RunFor, RunUntil), jumping from one scheduled event to the next, so a 60 s
// time-out costs microseconds. The tick count starts just below the 32-bit
// wrap so wrap bugs show.
class SimPlatform : public Platform {
 public:
  static constexpr Tick kDefaultStartTick = 0xFFFFF000u;  // wraps after ~4 s
  explicit SimPlatform(Tick startTick = kDefaultStartTick, std::string appDir = "");
  ~SimPlatform() override;

  // Platform
  Tick TickCount() override;
  TDateTime Now() override;
  std::unique_ptr<Timer> CreateTimer() override;
  std::unique_ptr<Port> CreatePort() override;  // a SimPort, not attached
  void ProcessMessages() override;
  bool DelayWithMessages(std::uint32_t ms) override;
  // Moves the virtual clock on without dispatching: events that fell due
  // meanwhile run, late, at the next pump.
  void Sleep(std::uint32_t ms) override;
  void RequestQuit() override;
  bool QuitRequested() const override;
  std::string AppDir() const override;
  void Post(std::function<void()> fn) override;

  // Virtual clock in microseconds since the platform started.
  std::uint64_t NowMicros() const;
  // The wall clock at NowMicros()==0; kDefaultWallClock unless set, so a
  // simulated run gives the same dates every time.
  static constexpr DateTimeParts kDefaultWallClock{2026, 3, 16, 10, 0, 0, 0};
  void SetWallClock(TDateTime start);
  void SetAppDir(const std::string& dir);
  void ClearQuit();

  // Scheduling for simulated peers. Returns an id usable with Cancel.
  std::uint64_t At(std::uint64_t micros, std::function<void()> fn);
  std::uint64_t After(std::uint64_t micros, std::function<void()> fn);
  void Cancel(std::uint64_t id);

  // Drive the loop from a test: dispatch events in time order for `ms` of
  // virtual time, or until `done()` holds (checked after every event) or
  // `limitMs` passed. RunUntil returns done().
  void RunFor(std::uint32_t ms);
  bool RunUntil(const std::function<bool()>& done, std::uint32_t limitMs);

  // Port catalogue: a SimPort opened with ComNumber n attaches to end A of the
  // line placed on n. No line: NoSuchPort; end A in use: AlreadyOpen.
  void PlaceLine(int comNumber, SimLine* line);
  void RemoveLine(int comNumber);
  SimLine* LineAt(int comNumber) const;
  // Refuse some baud rates or byte sizes at open (tests of the error paths).
  std::function<std::optional<OpenErrorKind>(const Port&)> OpenFault;

  // TCP: a socket-layer SimPort (client) connects to the server listening on
  // "address:port"; a server-mode SimPort listens there itself.
  void PlaceServer(const std::string& address, const std::string& port, SimSocketServer* server);
  void RemoveServer(const std::string& address, const std::string& port);
  SimSocketServer* ServerAt(const std::string& address, const std::string& port) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend class SimPort;
  friend class SimLine;
  friend class SimSocketServer;
};

}  // namespace platform::sim
