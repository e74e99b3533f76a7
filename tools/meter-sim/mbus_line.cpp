/*
 * Parses the --mbus values and runs their M-Bus meters on one pseudo-terminal. MBusLine opens the
 * master end as 8E1 with paced output and opens a descriptor of its own on the slave. It then
 * builds the bus at the first meter's baud and wraps the port's byte handler: every time the
 * program sends bytes, the speed set on the slave is read first and the bus follows it, and only
 * then are the bytes passed on. Each meter is built on a tap of that bus, and the destructor takes
 * everything down in the reverse order.
 */
#include "tools/meter-sim/mbus_line.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>

#include <cstdio>

namespace meter_sim {

namespace {

// Maps termios speed codes to baud rates. It is wider than kSpeeds, so a program at 19200 or 38400
// Bd still moves the bus.
struct SpeedCode {
  speed_t code;
  std::uint32_t baud;
};
constexpr SpeedCode kSpeedCodes[] = {{B300, 300},   {B600, 600},   {B1200, 1200},  {B2400, 2400},
                                     {B4800, 4800}, {B9600, 9600}, {B19200, 19200}, {B38400, 38400}};
// The only baud rates a meter may be given on the command line.
constexpr std::uint32_t kSpeeds[] = {300, 600, 1200, 2400, 4800, 9600};

// Zero-pads a secondary address to eight digits, e.g. 42 becomes "00000042". The 16-byte buffer is
// large enough for any 32-bit value.
std::string EightDigits(std::uint32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08u", static_cast<unsigned>(n));
  return buf;
}

// Rejects empty parts, so "5::12345678" fails. The limit of nine digits keeps std::stoi and
// std::stoul in range, and the later range checks reject what is still too large.
bool AllDigits(const std::string& s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<MBusMeterSetup> ParseMBusSetup(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  // std::getline splits at each ':'. Three parts are needed, and an empty middle part then fails
  // AllDigits.
  for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
  if (parts.size() != 3) return std::nullopt;
  for (const auto& p : parts)
    if (!AllDigits(p)) return std::nullopt;
  MBusMeterSetup setup;
  setup.primary = std::stoi(parts[0]);
  setup.baud = static_cast<std::uint32_t>(std::stoul(parts[1]));
  setup.secondary = static_cast<std::uint32_t>(std::stoul(parts[2]));
  bool knownSpeed = false;
  for (auto s : kSpeeds) knownSpeed = knownSpeed || s == setup.baud;
  // For example, "5:9600:12345678" passes. A primary of 251, a baud of 19200 or a ten-digit
  // secondary each gives nullopt.
  if (setup.primary > 250 || !knownSpeed || setup.secondary > 99999999) return std::nullopt;
  return setup;
}

MBusLine::MBusLine(platform::Platform& platform, const std::vector<MBusMeterSetup>& meters) {
  port_.SetParity(platform::Parity::Even);  // M-Bus is 8E1
  port_.SetPaced(true);                     // answers cross the line at its character time
  port_.Open();
  // Any descriptor on the slave shows the terminal settings the program made on its end, so this
  // one is kept open only to read them.
  watchFd_ = ::open(port_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  // With no meters the bus starts at 2400 Bd.
  bus_ = std::make_unique<corvant::sim::MBusBus>(platform, port_, meters.empty() ? 2400 : meters[0].baud);
  // Look at the program's speed before the bus hands the bytes to the meters.
  auto deliver = port_.OnTriggerAvail;
  // Keeps whatever handler the port has once the bus exists and runs it after the speed check. If
  // the check ran later, the first bytes sent at a new speed would reach the meters at the old
  // one.
  port_.OnTriggerAvail = [this, deliver](std::size_t n) {
    FollowProgramSpeed();
    if (deliver) deliver(n);
  };
  for (const MBusMeterSetup& m : meters) {
    corvant::sim::MBusMeterConfig c;
    c.primaryAddress = static_cast<std::uint8_t>(m.primary);
    c.baud = m.baud;
    c.secondaryAddress = m.secondary;
    c.meterNumber = EightDigits(m.secondary);
    // Each meter reads and answers through its own tap of the bus. Its meter number is the
    // zero-padded secondary address.
    meters_.push_back(std::make_unique<corvant::sim::MBusMeter>(platform, bus_->AddTap(), c));
  }
}

// Meters go before the bus they are tapped into. The port's handler, which captures this object,
// is cleared before the port is closed.
MBusLine::~MBusLine() {
  meters_.clear();
  bus_.reset();
  port_.OnTriggerAvail = nullptr;
  port_.Close();
  if (watchFd_ >= 0) ::close(watchFd_);
}

// Does nothing if the descriptor is missing or tcgetattr fails. A speed code missing from the
// table leaves the bus as it is, and SetBaud is called only on a change, e.g. a program switching
// from 9600 to B2400 gives SetBaud(2400).
void MBusLine::FollowProgramSpeed() {
  termios t{};
  if (watchFd_ < 0 || ::tcgetattr(watchFd_, &t) != 0) return;
  const speed_t code = ::cfgetospeed(&t);
  for (const SpeedCode& s : kSpeedCodes)
    if (s.code == code && s.baud != bus_->Baud()) bus_->SetBaud(s.baud);
}

// Gives one console line per meter, with the secondary address padded to eight digits.
std::string MBusLine::Describe() const {
  std::string out;
  for (const auto& m : meters_)
    out += "  M-Bus meter: primary address " + std::to_string(m->PrimaryAddress()) + ", " +
           std::to_string(m->Baud()) + " Bd, secondary address " +
           EightDigits(m->SecondaryAddress()) + "\n";
  return out;
}

// Builds the line with every meter; the caller receives it as a Line.
std::unique_ptr<MBusLine> StartMBusLine(platform::Platform& platform, const std::vector<MBusMeterSetup>& meters) {
  return std::make_unique<MBusLine>(platform, meters);
}

}  // namespace meter_sim
