// zUQ meters speaking Modbus RTU on one pseudo-terminal (--zuq), each with the
// data of a meter in service and its clock running. Every meter
// hears the program only while the program's end of the terminal is set to the
// meter's own speed, as on a real RS-485 bus (a terminal keeps no parity, so
// the frame format is not checked).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt/pty_port.h"
#include "tests/sim/zuq_meter.h"
#include "tests/sim/zuq_meter_plausible.h"
#include "tools/meter-sim/line_tap.h"
#include "tools/meter-sim/meter_sim.h"

namespace meter_sim {
namespace {

struct ZuqSetup {
  std::uint8_t unit = 1;
  std::uint32_t baud = 9600;
  platform::Parity parity = platform::Parity::Even;
  std::uint32_t serial = 1;
};

struct SpeedCode { speed_t code; std::uint32_t baud; };
constexpr SpeedCode kSpeeds[] = {{B300, 300}, {B600, 600}, {B1200, 1200}, {B2400, 2400},
                                 {B4800, 4800}, {B9600, 9600}, {B19200, 19200}};
struct FrameName { const char* text; platform::Parity parity; };
constexpr FrameName kFrames[] = {{"8E1", platform::Parity::Even}, {"8O1", platform::Parity::Odd},
                                 {"8M1", platform::Parity::Mark}, {"8S1", platform::Parity::Space}};

std::optional<ZuqSetup> ParseZuqSetup(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(':', from)) != std::string::npos; from = at + 1) parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  if (parts.size() != 4) return std::nullopt;
  ZuqSetup s;
  try {
    const int unit = std::stoi(parts[0]);
    const long long serial = std::stoll(parts[3]);
    if (unit < 1 || unit > 247 || serial < 0 || serial > 99999999) return std::nullopt;
    s.unit = static_cast<std::uint8_t>(unit);
    s.serial = static_cast<std::uint32_t>(serial);
    const auto baud = static_cast<std::uint32_t>(std::stoul(parts[1]));
    bool known = false;
    for (const auto& k : kSpeeds) known |= k.baud == baud;
    if (!known) return std::nullopt;
    s.baud = baud;
  } catch (...) {
    return std::nullopt;
  }
  for (const auto& f : kFrames)
    if (parts[2] == f.text) return ZuqSetup{s.unit, s.baud, f.parity, s.serial};
  return std::nullopt;
}

// One meter's end of the shared terminal: it hears what the program sends
// while their settings agree, and answers onto the terminal.
using Tap = LineTap;

class ZuqLine : public Line {
 public:
  ZuqLine(platform::Platform& platform, const std::vector<ZuqSetup>& setups)
      : platform_(platform), clockTimer_(platform.CreateTimer()) {
    port_.SetParity(platform::Parity::Even);  // every frame format here has 11 bits a character
    port_.SetPaced(true);
    port_.Open();
    watchFd_ = ::open(port_.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    for (const ZuqSetup& s : setups) {
      taps_.push_back(std::make_unique<Tap>(port_));
      meters_.push_back(std::make_unique<sim::ZuqMeter>(platform, s.unit));
      meters_.back()->SetLine(s.baud, s.parity);
      sim::LoadPlausibleZuq(*meters_.back(), s.serial, sim::ZuqMeterSeconds(platform.Now()));
      meters_.back()->AttachRtu(*taps_.back());
    }
    port_.OnTriggerAvail = [this](std::size_t) { Spread(port_.GetAll()); };
    // The meters' clocks run, and their profiles with them.
    clockStamp_ = platform_.TickCount();
    clockTimer_->OnTimer = [this] { RunClocks(); };
    clockTimer_->SetInterval(1000);
    clockTimer_->SetEnabled(true);
  }
  ~ZuqLine() override {
    clockTimer_->SetEnabled(false);
    port_.OnTriggerAvail = nullptr;
    for (std::size_t i = 0; i < meters_.size(); ++i) meters_[i]->Detach(*taps_[i]);
    meters_.clear();
    if (watchFd_ >= 0) ::close(watchFd_);
    port_.Close();
  }
  std::string SlavePath() const override { return port_.SlavePath(); }
  std::string Describe() const override {
    std::string s;
    for (const auto& m : meters_) {
      std::string frame = "?";
      for (const auto& f : kFrames)
        if (f.parity == m->GetParity()) frame = f.text;
      s += "  zUQ meter at Modbus address " + std::to_string(m->Unit()) + ", " + std::to_string(m->Baud()) + " Bd " +
           frame + "\n";
    }
    return s;
  }

 private:
  void RunClocks() {
    const platform::Tick now = platform_.TickCount();
    const std::uint32_t seconds = platform::TicksSince(now, clockStamp_) / 1000;
    if (seconds == 0) return;
    clockStamp_ += seconds * 1000;
    for (const auto& m : meters_) sim::AdvancePlausibleZuq(*m, seconds);
  }

  // The program's speed as it set it on its end of the terminal. A terminal
  // keeps no parity setting, so the frame format cannot be told apart here:
  // a meter hears the program at its own speed whatever the frame.
  bool ProgramMatches(const sim::ZuqMeter& m) const {
    termios t{};
    if (watchFd_ < 0 || ::tcgetattr(watchFd_, &t) != 0) return true;
    for (const auto& k : kSpeeds)
      if (k.code == ::cfgetospeed(&t)) return k.baud == m.Baud();
    return false;
  }
  void Spread(const std::string& bytes) {
    FollowProgramSpeed();
    for (std::size_t i = 0; i < meters_.size(); ++i)
      if (ProgramMatches(*meters_[i])) taps_[i]->Hear(bytes);
  }

  // Answers leave at the program's speed, paced as on a real line.
  void FollowProgramSpeed() {
    termios t{};
    if (watchFd_ < 0 || ::tcgetattr(watchFd_, &t) != 0) return;
    for (const auto& k : kSpeeds)
      if (k.code == ::cfgetospeed(&t) && port_.Baud() != k.baud) port_.SetBaud(k.baud);
  }

  platform::Platform& platform_;
  std::unique_ptr<platform::Timer> clockTimer_;
  platform::Tick clockStamp_ = 0;
  platform::qt::PtyMasterPort port_;
  int watchFd_ = -1;
  std::vector<std::unique_ptr<Tap>> taps_;
  std::vector<std::unique_ptr<sim::ZuqMeter>> meters_;
};

}  // namespace

std::unique_ptr<Line> StartZuq(platform::Platform& platform, const std::vector<std::string>& values,
                               std::string& error) {
  std::vector<ZuqSetup> setups;
  for (const std::string& v : values) {
    const auto setup = ParseZuqSetup(v);
    if (!setup) {
      error = "--zuq " + v + ": expected ADDRESS:BAUD:FRAME:SERIAL (1-247, 300..19200, 8E1/8O1/8M1/8S1, 0-99999999)";
      return nullptr;
    }
    setups.push_back(*setup);
  }
  return std::make_unique<ZuqLine>(platform, setups);
}

}  // namespace meter_sim
