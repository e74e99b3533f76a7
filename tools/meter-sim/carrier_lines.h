#pragma once
// meter-sim's carrier kinds: a modem on the pseudo-terminal with a meter
// behind it, and a TCP gateway, a radio link or a GTu module listening on a
// loopback TCP port, each with a meter behind it.
#include <memory>
#include <optional>
#include <string>

#include "platform/qt/pty_port.h"
#include "platform/qt/qt_port.h"
#include "tests/sim/gtu_module.h"
#include "tests/sim/hayes_modem.h"
#include "tests/sim/mbus_meter.h"
#include "tests/sim/peer_kit.h"
#include "tests/sim/radio_link.h"
#include "tests/sim/tcp_gateway.h"
#include "tools/meter-sim/meter_sim.h"

namespace meter_sim {

// The meter at the far end of a carrier. An M-Bus meter of the zUQ family for
// now; the IEC 62056-21 meter takes its place here once tests/sim has one.
class FarMeter {
 public:
  FarMeter(platform::Platform& platform, platform::Port& port);
  std::string Describe() const;

 private:
  corvant::sim::MBusMeter mbus_;
};

struct ModemSetup {
  std::uint32_t baud = 9600;
  corvant::sim::ModemFormat format = corvant::sim::ModemFormat::k8N1;
  corvant::sim::DialOutcome outcome = corvant::sim::DialOutcome::Connect;
};
// "BAUD:FORMAT[:OUTCOME]", FORMAT 8N1 or 7E1, OUTCOME connect, busy,
// nodialtone, nocarrier or silent.
std::optional<ModemSetup> ParseModemSetup(const std::string& text);

class ModemLine : public Line {
 public:
  ModemLine(platform::Platform& platform, const ModemSetup& setup);
  ~ModemLine() override;
  std::string SlavePath() const override { return port_.SlavePath(); }
  std::string Describe() const override;
  corvant::sim::HayesModem& Modem() { return *modem_; }

 private:
  ModemSetup setup_;
  platform::qt::PtyMasterPort port_;
  corvant::sim::PortPipe call_;
  std::unique_ptr<corvant::sim::HayesModem> modem_;
  std::unique_ptr<FarMeter> meter_;
};

enum class TcpKind { Gateway, Gprs, Radio, Gtu };
struct TcpSetup {
  TcpKind kind = TcpKind::Gateway;
  int tcpPort = 0;        // 0: any free port (see ListeningPort)
  std::string password;   // GTu module
  corvant::sim::RegistrationAck ack = corvant::sim::RegistrationAck::Right;  // radio link
};
// "TCPPORT[:OPTION]" for one kind: gateway [gprs], radio [wrong|none], gtu [PASSWORD].
std::optional<TcpSetup> ParseTcpSetup(TcpKind kind, const std::string& text);

class TcpLine : public Line {
 public:
  TcpLine(platform::Platform& platform, const TcpSetup& setup);  // throws PortOpenError
  ~TcpLine() override;
  std::string SlavePath() const override { return ""; }  // nothing to place on a port number
  std::string Describe() const override;
  std::uint16_t ListeningPort() const { return server_.ListeningPort(); }
  corvant::sim::GtuModule* Module() { return module_.get(); }
  corvant::sim::RadioLink* Radio() { return radio_.get(); }

 private:
  TcpSetup setup_;
  platform::qt::QtPort server_;
  corvant::sim::PortPipe behind_;
  std::unique_ptr<FarMeter> meter_;
  std::unique_ptr<corvant::sim::TcpGateway> gateway_;
  std::unique_ptr<corvant::sim::RadioLink> radio_;
  std::unique_ptr<corvant::sim::GtuModule> module_;
};

}  // namespace meter_sim
