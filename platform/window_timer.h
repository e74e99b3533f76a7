#pragma once
#include <cstdint>
#include <functional>

#include "platform/event_loop.h"

namespace platform {

// The property logic both backends' window timers share. Setting Interval
// restarts the timer, enabling a timer that is already enabled (or disabling
// a stopped one) changes nothing, and interval 0 keeps the timer silent, as a
// stopped one. A backend only arms and disarms its one-shot.
class WindowTimer : public Timer {
 public:
  void SetInterval(std::uint32_t ms) override {
    interval_ = ms;
    Restart();
  }
  std::uint32_t Interval() const override { return interval_; }
  void SetEnabled(bool on) override {
    if (on == enabled_) return;
    enabled_ = on;
    Restart();
  }
  bool Enabled() const override { return enabled_; }

 protected:
  // Enabled with an interval above 0.
  bool Running() const { return enabled_ && interval_ > 0; }
  // Arms the one-shot for the interval when running, disarms it otherwise.
  void Restart() {
    if (Running())
      Arm(interval_);
    else
      Disarm();
  }
  // Arms the backend's one-shot for `ms`, replacing a pending tick.
  virtual void Arm(std::uint32_t ms) = 0;
  virtual void Disarm() = 0;
  // Runs the handler through a copy: it may replace OnTimer or destroy the timer.
  void Fire() {
    std::function<void()> handler = OnTimer;
    if (handler) handler();
  }

 private:
  std::uint32_t interval_ = 1000;
  bool enabled_ = false;
};

}  // namespace platform
