#pragma once
// A TLZQJ on its carrier links against the simulated peers: a Hayes modem on
// the serial line (with whatever answers the call behind it), or a TCP server
// at 10.0.0.5:4001 whose accepted connections the test hands to a peer.
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/scripted_dialogs.h"
#include "tests/meter-engine/lzqj_fixture.h"
#include "tests/sim/hayes_modem.h"
#include "tests/sim/hex_text.h"
#include "tests/sim/iec_meter.h"
#include "tests/sim/peer_kit.h"

namespace linkstest {

using namespace corvant::sim;

class LinksFixture : public LzqjFixture {
 protected:
  static constexpr const char* kIp = "10.0.0.5";
  static constexpr int kTcpPort = 4001;

  LinksFixture() { sim.PlaceServer(kIp, "4001", &server); }

  // The engine with every event recorded and the scripted dialog service.
  void MakeLinkEngine(TLZQJMode mode = lcmRR) {
    MakeEngine();
    lzqj->SetLZQJMode(mode);
    lzqj->SetDialogs(&dialogs);
    lzqj->OnModemConnect = [this](TCustomLZQJ&) { ++modemConnects; };
    lzqj->OnMeterDisconnect = [this](TCustomLZQJ&) { ++meterDisconnects; };
    lzqj->OnConnect = [this](TCustomLZQJ&) { ++connects; };
    lzqj->OnMeterReaded = [this](TCustomLZQJ&, const std::string& d, bool crc) {
      readouts.push_back(d);
      readoutCrc.push_back(crc);
    };
  }

  // A landline modem's line: 9600 Bd, 7E1.
  static HayesModemConfig Landline() {
    HayesModemConfig cfg;
    cfg.format = ModemFormat::k7E1;
    return cfg;
  }
  // A modem on the line with a port pipe behind its calls (and an IEC meter
  // on the pipe's far end when asked).
  void MakeModem(HayesModemConfig cfg = Landline(), bool meterBehind = false) {
    cfg.baud = 9600;
    MeterFormat(9600, cfg.format == ModemFormat::k7E1 ? 7 : 8,
                cfg.format == ModemFormat::k7E1 ? platform::Parity::Even : platform::Parity::None);
    pipe = std::make_unique<PortPipe>(sim);
    modem = std::make_unique<HayesModem>(sim, line.B(), &pipe->A(), cfg);
    if (meterBehind) iec = std::make_unique<IecMeter>(sim, pipe->B(), IecMeterConfig{});
  }
  void ModemEngine(TLZQJMode mode = lcmRR) {
    MakeLinkEngine(mode);
    lzqj->SetModemTransmission(true);
    lzqj->SetModemDialNumber("123456");
    lzqj->SetComSpeed(9600);
  }
  // The engine on a TCP link to the server.
  void TcpEngine(TLZQJMode mode = lcmRR) {
    MakeLinkEngine(mode);
    lzqj->SetEthIP(kIp);
    lzqj->SetEthPort(kTcpPort);
  }

  bool RunUntilState(std::int32_t state, std::uint32_t limitMs) {
    return sim.RunUntil([&] { return lzqj->MachineState == state; }, limitMs);
  }
  bool RunUntilDisconnected(std::uint32_t limitMs) {
    return sim.RunUntil([&] { return disconnects > 0; }, limitMs);
  }
  std::string Sent() const { return static_cast<platform::sim::SimPort*>(lzqj->FComPort)->SentLog(); }
  int ErrorsOf(std::int32_t code) const {
    int n = 0;
    for (auto e : errors) n += e == code;
    return n;
  }

  platform::sim::SimSocketServer server{sim};
  platform::sim::ScriptedDialogs dialogs;
  std::unique_ptr<PortPipe> pipe;
  std::unique_ptr<HayesModem> modem;
  std::unique_ptr<IecMeter> iec;
  int modemConnects = 0, meterDisconnects = 0, connects = 0;
  std::vector<std::string> readouts;
  std::vector<bool> readoutCrc;
};

}  // namespace linkstest
