/*
 * Turns meter-sim's text options for the modem and the TCP carriers into setups, and builds each
 * carrier line from a setup. A ModemLine puts a Hayes modem on a port of its own and links it
 * through an internal call line to an M-Bus far meter. A TcpLine puts a loopback server socket in
 * front of a gateway, a radio link or a GTu module, with the same kind of far meter behind it.
 * Both parsers split the text at colons and return no setup for any part they do not know. The
 * destructors release the meter and the carrier before closing the port they sit on.
 */
#include "tools/meter-sim/carrier_lines.h"

#include <vector>

namespace meter_sim {

namespace {

// "a:b:" gives "a", "b" and "": an empty part is kept, so it can be refused.
std::vector<std::string> Split(const std::string& text) {
  // Starts with one empty part, so empty text gives [""] and the result always has at least one
  // part; each colon opens a new part.
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == ':') parts.emplace_back();
    else parts.back().push_back(c);
  }
  return parts;
}

std::optional<int> Number(const std::string& s, int low, int high) {
  // Strings longer than six characters are refused before stoi, so a long digit string cannot
  // overflow int; signs and spaces fail the digit check.
  if (s.empty() || s.size() > 6) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  const int v = std::stoi(s);
  if (v < low || v > high) return std::nullopt;
  return v;
}

const char* OutcomeName(corvant::sim::DialOutcome o) {
  switch (o) {
    case corvant::sim::DialOutcome::Connect: return "connects";
    case corvant::sim::DialOutcome::Busy: return "busy";
    case corvant::sim::DialOutcome::NoDialtone: return "no dial tone";
    case corvant::sim::DialOutcome::NoCarrier: return "no carrier";
    case corvant::sim::DialOutcome::Silence: return "silent";
  }
  // Reached only for a value outside the listed cases.
  return "";
}

corvant::sim::MBusMeterConfig FarMeterConfig() {
  corvant::sim::MBusMeterConfig c;
  // Primary address 1 is the one the modem test's short frame is sent to.
  c.primaryAddress = 1;
  c.replyDelayMs = 20;
  return c;
}

}  // namespace

FarMeter::FarMeter(platform::Platform& platform, platform::Port& port) : mbus_(platform, port, FarMeterConfig()) {}

std::string FarMeter::Describe() const {
  return "M-Bus meter, primary address " + std::to_string(mbus_.PrimaryAddress()) + ", secondary address " +
         std::to_string(mbus_.SecondaryAddress());
}

std::optional<ModemSetup> ParseModemSetup(const std::string& text) {
  const auto parts = Split(text);
  // Baud, format and an optional dial outcome: "9600" alone and "9600:8N1:busy:x" are refused.
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  ModemSetup s;
  // 300..115200 inclusive.
  const auto baud = Number(parts[0], 300, 115200);
  if (!baud) return std::nullopt;
  s.baud = static_cast<std::uint32_t>(*baud);
  // The format must match exactly, case included.
  if (parts[1] == "8N1") s.format = corvant::sim::ModemFormat::k8N1;
  else if (parts[1] == "7E1") s.format = corvant::sim::ModemFormat::k7E1;
  else return std::nullopt;
  if (parts.size() == 3) {
    static const std::pair<const char*, corvant::sim::DialOutcome> kOutcomes[] = {
        {"connect", corvant::sim::DialOutcome::Connect},       {"busy", corvant::sim::DialOutcome::Busy},
        {"nodialtone", corvant::sim::DialOutcome::NoDialtone}, {"nocarrier", corvant::sim::DialOutcome::NoCarrier},
        {"silent", corvant::sim::DialOutcome::Silence}};
    bool known = false;
    // Names must match exactly; without a third part the outcome keeps ModemSetup's default.
    for (const auto& [name, outcome] : kOutcomes)
      if (parts[2] == name) {
        s.outcome = outcome;
        known = true;
      }
    if (!known) return std::nullopt;
  }
  return s;
}

ModemLine::ModemLine(platform::Platform& platform, const ModemSetup& setup) : setup_(setup), call_(platform) {
  port_.SetPaced(true);  // the modem's answers cross the line at its character time
  // The port is opened before the modem is built on it.
  port_.Open();
  corvant::sim::HayesModemConfig c;
  c.baud = setup.baud;
  c.format = setup.format;
  c.dialOutcome = setup.outcome;
  c.followDtr = false;  // a pseudo-terminal has no DTR
  // The modem serves the program on port_ and passes a connected call to end A of call_; the far
  // meter sits on end B.
  modem_ = std::make_unique<corvant::sim::HayesModem>(platform, port_, &call_.A(), c);
  meter_ = std::make_unique<FarMeter>(platform, call_.B());
}

ModemLine::~ModemLine() {
  // The meter and the modem are released before the port is closed, in the reverse order of
  // construction.
  meter_.reset();
  modem_.reset();
  port_.Close();
}

std::string ModemLine::Describe() const {
  return "  Hayes modem: " + std::to_string(setup_.baud) + " Bd " +
         (setup_.format == corvant::sim::ModemFormat::k7E1 ? "7E1" : "8N1") + ", a dial " +
         OutcomeName(setup_.outcome) + "; behind it: " + meter_->Describe() + "\n";
}

std::optional<TcpSetup> ParseTcpSetup(TcpKind kind, const std::string& text) {
  const auto parts = Split(text);
  // A port number, then at most one option: "4001" and "4001:gprs" pass, "4001:x:y" does not.
  if (parts.empty() || parts.size() > 2) return std::nullopt;
  // 0 is accepted here.
  const auto port = Number(parts[0], 0, 65535);
  if (!port) return std::nullopt;
  TcpSetup s;
  s.kind = kind;
  s.tcpPort = *port;
  if (parts.size() == 1) return s;
  const std::string& option = parts[1];
  // Each option belongs to one kind: "gprs" turns Gateway into Gprs, "wrong" and "none" set
  // Radio's acknowledgement, and any non-empty text is GTu's password. Any other option, or an
  // option on another kind, refuses the whole setup.
  if (kind == TcpKind::Gateway && option == "gprs") s.kind = TcpKind::Gprs;
  else if (kind == TcpKind::Radio && option == "wrong") s.ack = corvant::sim::RegistrationAck::Wrong;
  else if (kind == TcpKind::Radio && option == "none") s.ack = corvant::sim::RegistrationAck::None;
  else if (kind == TcpKind::Gtu && !option.empty()) s.password = option;
  else return std::nullopt;
  return s;
}

TcpLine::TcpLine(platform::Platform& platform, const TcpSetup& setup) : setup_(setup), behind_(platform) {
  server_.SetDeviceLayer(platform::DeviceLayer::Socket);
  server_.SetSocketMode(platform::SocketMode::Server);
  server_.SetSocketAddress("127.0.0.1");
  server_.SetSocketPort(std::to_string(setup.tcpPort));
  server_.Open();
  // The far meter is on end B of behind_; each carrier below is given end A.
  meter_ = std::make_unique<FarMeter>(platform, behind_.B());
  switch (setup.kind) {
    case TcpKind::Gateway:
    case TcpKind::Gprs: {
      corvant::sim::TcpGatewayConfig c;
      c.gprs = setup.kind == TcpKind::Gprs;
      gateway_ = std::make_unique<corvant::sim::TcpGateway>(platform, server_, &behind_.A(), c);
      break;
    }
    case TcpKind::Radio: {
      corvant::sim::RadioLinkConfig c;
      c.ack = setup.ack;
      radio_ = std::make_unique<corvant::sim::RadioLink>(platform, server_, &behind_.A(), c);
      break;
    }
    case TcpKind::Gtu: {
      corvant::sim::GtuModuleConfig c;
      c.password = setup.password;
      // Serves each client that connects; the tunnel leads to the far meter.
      module_ = std::make_unique<corvant::sim::GtuModule>(platform, &behind_.A(), c);
      module_->Listen(server_);
      break;
    }
  }
}

TcpLine::~TcpLine() {
  // Carriers go first, then the meter, and the server socket is closed last.
  gateway_.reset();
  radio_.reset();
  module_.reset();
  meter_.reset();
  server_.Close();
}

std::string TcpLine::Describe() const {
  std::string what;
  switch (setup_.kind) {
    case TcpKind::Gateway: what = "transparent TCP gateway"; break;
    case TcpKind::Gprs: what = "GPRS modem on TCP"; break;
    case TcpKind::Radio: what = "radio link"; break;
    case TcpKind::Gtu: what = setup_.password.empty() ? "GTu module without password" : "GTu module with a password"; break;
  }
  // Uses ListeningPort rather than setup_.tcpPort, so a setup with port 0 shows the port actually
  // in use.
  return "  " + what + " on 127.0.0.1:" + std::to_string(ListeningPort()) + "; behind it: " + meter_->Describe() + "\n";
}

}  // namespace meter_sim
