/*
 * Simulates an optical probe by taking over the line's fault slot 0 to watch the bytes the program
 * sends, and the meter end's peer-line callback to react when the program switches RTS. Seen keeps
 * the last light or dark pulse; RtsChanged turns that pulse into a flash.
 */
#include "tests/sim/iec_probe.h"

namespace corvant::sim {

namespace {
constexpr std::uint8_t kLight = 0x36;
constexpr std::uint8_t kDark = 0x96;
}  // namespace

IecProbe::IecProbe(platform::sim::SimLine& line, ProbeCts mode) : line_(line), mode_(mode) {
  platform::sim::LineFault watch;
  watch.filter = [this](std::uint8_t& byte) {
    Seen(byte);
    return true;
  };
  line_.SetFault(0, std::move(watch));
  line_.B().OnPeerLines = [this] { RtsChanged(); };
  SetMode(mode);
}

IecProbe::~IecProbe() {
  line_.B().OnPeerLines = nullptr;
  line_.SetFault(0, platform::sim::LineFault{});
}

void IecProbe::SetMode(ProbeCts mode) {
  mode_ = mode;
  // Drops any pending pulse, so the new mode starts without a flash carried over from before.
  lit_ = -1;
  line_.B().SetRTS(mode == ProbeCts::StuckOn);
}

void IecProbe::Seen(std::uint8_t byte) {
  if (line_.B().CTS()) return;  // the transmitter is lit only while RTS is off
  ++pulses_;
  if (byte == kLight) lit_ = 1;
  else if (byte == kDark) lit_ = 0;
}

void IecProbe::RtsChanged() {
  // The meter end's CTS is the program's RTS. A flash needs RTS on and a pulse seen since the last
  // flash.
  if (!line_.B().CTS() || lit_ < 0) return;
  ++flashes_;
  if (mode_ == ProbeCts::Follows) line_.B().SetRTS(lit_ == 1);
  lit_ = -1;
}

}  // namespace corvant::sim
