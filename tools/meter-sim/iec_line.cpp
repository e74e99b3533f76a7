// IEC 62056-21 meters on one pseudo-terminal (--iec), as on an RS-485 bus or
// behind an optical head. A meter hears the program while the program's end of
// the terminal is set to the meter's current speed (300 Bd for the sign-on,
// then the rate of the option select); a terminal keeps no parity, so the
// character format is not checked.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt/pty_port.h"
#include "tests/sim/iec_meter.h"
#include "tests/sim/iec_profiles.h"
#include "tools/meter-sim/line_tap.h"
#include "tools/meter-sim/meter_sim.h"

namespace meter_sim {
namespace {

using corvant::sim::IecFamily;

struct FamilyName {
  const char* name;
  IecFamily family;
};
constexpr FamilyName kFamilies[] = {{"maker", IecFamily::Maker}, {"maker-obis", IecFamily::MakerObis},
                                    {"lzqj", IecFamily::Lzqj},   {"lzm", IecFamily::Lzm},
                                    {"vdew", IecFamily::Vdew},   {"landis", IecFamily::Landis},
                                    {"abb", IecFamily::Abb}};

struct SpeedCode {
  speed_t code;
  std::uint32_t baud;
};
constexpr SpeedCode kSpeeds[] = {{B300, 300},     {B600, 600},     {B1200, 1200},   {B2400, 2400},
                                 {B4800, 4800},   {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
                                 {B57600, 57600}, {B115200, 115200}};

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(':', from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

bool Printable(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E || c == '(' || c == ')' || c == '!' || c == '/') return false;
  return true;
}

bool Hex4(const std::string& s) {
  return s.size() == 4 && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// TYPE[:ADDRESS[:PASSWORD[:GENERATION[:SEED]]]]; an empty part keeps the default.
std::optional<corvant::sim::IecMeterConfig> ParseIecSetup(const std::string& text) {
  std::vector<std::string> parts = Split(text);
  if (parts.size() > 5) return std::nullopt;
  parts.resize(5);
  std::optional<IecFamily> family;
  for (const auto& f : kFamilies)
    if (parts[0] == f.name) family = f.family;
  if (!family) return std::nullopt;
  corvant::sim::IecMeterConfig c = corvant::sim::IecPreset(*family);
  const std::string& address = parts[1];
  const std::string& password = parts[2];
  const std::string& generation = parts[3];
  const std::string& seed = parts[4];
  if (address.size() > 32 || !Printable(address)) return std::nullopt;
  c.address = address;
  // A bus address of eight digits is the meter number as well, as on the maker's meters.
  if (address.size() == 8 && address.find_first_not_of("0123456789") == std::string::npos) {
    const auto at = c.type.find(c.meterNumber);
    if (at != std::string::npos) c.type.replace(at, c.meterNumber.size(), address);
    c.meterNumber = address;
  }
  if (password.size() > 10 || !Printable(password)) return std::nullopt;
  if (!password.empty()) c.password = password;
  if (!generation.empty()) {
    if (generation.size() != 1 || generation[0] < '1' || generation[0] > '6') return std::nullopt;
    c.lzmGeneration = generation[0] - '0';
  }
  if (!seed.empty()) {
    if (!Hex4(seed)) return std::nullopt;
    c.seed = seed;
  }
  return c;
}

const char* FamilyText(IecFamily f) {
  for (const auto& n : kFamilies)
    if (n.family == f) return n.name;
  return "?";
}

// One meter's end of the shared terminal. The meter sets its speed here; it
// hears the program while the program's speed agrees, and its answers leave
// at its own speed.
class IecTap : public LineTap {
 public:
  explicit IecTap(platform::qt::PtyMasterPort& master) : LineTap(master) {}
  void PutBlock(const std::string& bytes) override {
    master_.SetBaud(Baud());
    LineTap::PutBlock(bytes);
  }
};

class IecLine : public Line {
 public:
  IecLine(platform::Platform& platform, const std::vector<corvant::sim::IecMeterConfig>& configs)
      : platform_(platform) {
    port_.SetDataBits(7);
    port_.SetParity(platform::Parity::Even);
    port_.SetBaud(300);
    port_.SetPaced(true);
    port_.Open();
    watchFd_ = ::open(port_.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    for (const auto& c : configs) {
      taps_.push_back(std::make_unique<IecTap>(port_));
      meters_.push_back(std::make_unique<corvant::sim::IecMeter>(platform, *taps_.back(), c));
      AddProfile(*meters_.back());
    }
    port_.OnTriggerAvail = [this](std::size_t) { Spread(port_.GetAll()); };
  }
  ~IecLine() override {
    port_.OnTriggerAvail = nullptr;
    meters_.clear();
    profiles_.clear();
    taps_.clear();
    if (watchFd_ >= 0) ::close(watchFd_);
    port_.Close();
  }
  std::string SlavePath() const override { return port_.SlavePath(); }
  // The maker's meters keep a daily profile (ten blocks of quarter hours,
  // the period told in 110.1 as a zUQ from 2.00 on does), the OBIS meters an
  // OBIS profile of 40 days; both follow the meter's clock.
  void AddProfile(corvant::sim::IecMeter& meter) {
    const IecFamily f = meter.Config().family;
    if (f != IecFamily::Maker && f != IecFamily::MakerObis) return;
    auto memory = std::make_unique<corvant::sim::IecProfiles>([&meter] { return meter.Clock(); });
    if (f == IecFamily::Maker) {
      corvant::sim::DailyProfileConfig daily;
      daily.blocks = 10;
      daily.configWord = 3;
      daily.periodIn1101 = true;
      memory->SetDaily(daily);
    } else {
      corvant::sim::ObisProfileConfig obis;
      obis.meterNumber = meter.Config().meterNumber;
      memory->SetObis(obis);
    }
    memory->Attach(meter);
    profiles_.push_back(std::move(memory));
  }
  std::string Describe() const override {
    std::string s;
    for (const auto& m : meters_) {
      const auto& c = m->Config();
      std::string id = m->Identification();
      id.resize(id.size() - 2);
      s += std::string("  IEC meter (") + FamilyText(c.family) + ") " + id +
           (c.address.empty() ? "" : ", address " + c.address) +
           (c.family == IecFamily::Lzm ? ", generation " + std::to_string(c.lzmGeneration) : "") + "\n";
    }
    return s;
  }

 private:
  std::uint32_t ProgramSpeed() const {
    termios t{};
    if (watchFd_ < 0 || ::tcgetattr(watchFd_, &t) != 0) return 0;
    for (const auto& k : kSpeeds)
      if (k.code == ::cfgetospeed(&t)) return k.baud;
    return 0;
  }
  // A program changes its speed right after handing over the option select,
  // often before the terminal has passed the message on: for a moment after a
  // change the speed before it counts as well.
  void Spread(const std::string& bytes) {
    const std::uint32_t now = ProgramSpeed();
    const platform::Tick tick = platform_.TickCount();
    if (now != speed_) {
      formerSpeed_ = speed_;
      changedAt_ = tick;
      speed_ = now;
    }
    const bool justChanged = !platform::TimeUp(tick, changedAt_, kFormerSpeedMs);
    for (std::size_t i = 0; i < meters_.size(); ++i) {
      const std::uint32_t meter = taps_[i]->Baud();
      if (now == 0 || meter == now || (justChanged && meter == formerSpeed_)) taps_[i]->Hear(bytes);
    }
  }

  static constexpr std::uint32_t kFormerSpeedMs = 1000;
  platform::Platform& platform_;
  std::uint32_t speed_ = 0;
  std::uint32_t formerSpeed_ = 0;
  platform::Tick changedAt_ = 0;

  platform::qt::PtyMasterPort port_;
  int watchFd_ = -1;
  std::vector<std::unique_ptr<IecTap>> taps_;
  std::vector<std::unique_ptr<corvant::sim::IecMeter>> meters_;
  std::vector<std::unique_ptr<corvant::sim::IecProfiles>> profiles_;
};

}  // namespace

std::unique_ptr<Line> StartIec(platform::Platform& platform, const std::vector<std::string>& values,
                               std::string& error) {
  std::vector<corvant::sim::IecMeterConfig> configs;
  for (const std::string& v : values) {
    const auto c = ParseIecSetup(v);
    if (!c) {
      error = "--iec " + v +
              ": expected TYPE[:ADDRESS[:PASSWORD[:GENERATION[:SEED]]]] (maker, maker-obis, lzqj, lzm, vdew, "
              "landis, abb; address up to 32 characters, password up to 10, LZM generation 1-6, seed 4 hex digits)";
      return nullptr;
    }
    configs.push_back(*c);
  }
  return std::make_unique<IecLine>(platform, configs);
}

}  // namespace meter_sim
