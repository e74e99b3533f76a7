#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/datetime.h"
#include "platform/ticks.h"

namespace platform {

class Port;

// A window timer: ticks only while the owning loop pumps messages, at most one
// tick of a timer is pending at a time, setting Interval restarts the timer,
// and a tick may be dispatched inside a pause that the handler itself makes.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void SetInterval(std::uint32_t ms) = 0;
  virtual std::uint32_t Interval() const = 0;
  virtual void SetEnabled(bool on) = 0;
  virtual bool Enabled() const = 0;

  std::function<void()> OnTimer;
};

// Everything an engine needs of its host: clock, timers, message pumping,
// ports and the program's folder. One instance per program (or per test).
class Platform {
 public:
  virtual ~Platform() = default;

  virtual Tick TickCount() = 0;
  virtual TDateTime Now() = 0;  // local wall clock

  virtual std::unique_ptr<Timer> CreateTimer() = 0;
  virtual std::unique_ptr<Port> CreatePort() = 0;

  // Dispatches what is pending now and returns.
  virtual void ProcessMessages() = 0;
  // Pumps messages until its own tick after `ms` has been dispatched; nests
  // safely. Returns false when it ended early because a quit was requested
  // (the request stays set for the outer loop).
  virtual bool DelayWithMessages(std::uint32_t ms) = 0;
  // Blocks the thread for `ms` without pumping messages: nothing else of the
  // program runs meanwhile (timers and port events wait until the next pump).
  virtual void Sleep(std::uint32_t ms) = 0;
  // Asks the program's main loop to end. Pauses end early and leave it set.
  virtual void RequestQuit() = 0;
  virtual bool QuitRequested() const = 0;
  // The application is shutting down (windows closing); engines skip their
  // memo and terminal output then.
  virtual bool Terminating() const { return QuitRequested(); }

  // Folder of the running program (log folder, marker files, INI files).
  virtual std::string AppDir() const = 0;
  // Posts a call to run from the message loop later (after pending events).
  virtual void Post(std::function<void()> fn) = 0;
};

}  // namespace platform
