#pragma once
// A simulated infrared optical probe on a simulated line. The probe shows the
// light it sees on the port's CTS line: a 0x36 sent while RTS is off lights it
// and a 0x96 darkens it, and the change shows on CTS when RTS comes back on.
// A faulty probe keeps CTS stuck on or off.
//
// The probe sits on the meter's end of the line (SimLine::B()): it drives that
// end's RTS, which the program's port reads as CTS, and watches the bytes the
// program sends through the line's fault filter of that direction (so the
// line's end A to B filter is the probe's while it exists). A meter may share
// the same end: the probe takes no bytes from it.
#include <cstdint>

#include "platform/sim/sim_line.h"

namespace corvant::sim {

enum class ProbeCts { Follows, StuckOn, StuckOff };

class IecProbe {
 public:
  explicit IecProbe(platform::sim::SimLine& line, ProbeCts mode = ProbeCts::Follows);
  ~IecProbe();
  IecProbe(const IecProbe&) = delete;
  IecProbe& operator=(const IecProbe&) = delete;

  void SetMode(ProbeCts mode);
  ProbeCts Mode() const { return mode_; }
  // What the program reads as CTS now.
  bool Cts() const { return line_.B().RTS(); }
  // Light pulses seen (characters sent while RTS was off).
  int Pulses() const { return pulses_; }
  // Times RTS came back on after a pulse.
  int Flashes() const { return flashes_; }

 private:
  void Seen(std::uint8_t byte);
  void RtsChanged();

  platform::sim::SimLine& line_;
  ProbeCts mode_;
  int lit_ = -1;  // last pulse: 1 light, 0 dark, -1 none since RTS came on
  int pulses_ = 0;
  int flashes_ = 0;
};

}  // namespace corvant::sim
