// The TCP carrier against a simulated gateway: a reading through it, the GPRS
// modem's synchronising packets, a gateway that never answers the connection,
// and one that drops the link.
#include <gtest/gtest.h>

#include "tests/meter-engine/links/links_fixture.h"
#include "tests/sim/tcp_gateway.h"

namespace linkstest {
namespace {

// Puts a simulated gateway on the socket the server accepts, its far side on pipe A, with an IEC
// meter on pipe B.
class TcpLink : public LinksFixture {
 protected:
  // A gateway on the server with an IEC meter behind it.
  void StartGateway(TcpGatewayConfig cfg = {}) {
    pipe = std::make_unique<PortPipe>(sim);
    iec = std::make_unique<IecMeter>(sim, pipe->B(), IecMeterConfig{});
    // Built per accept, so it stays null if the server refuses or the engine never connects.
    server.OnAccept = [this, cfg](platform::sim::SimPort& s) {
      gateway = std::make_unique<TcpGateway>(sim, s, &pipe->A(), cfg);
    };
  }
  std::unique_ptr<TcpGateway> gateway;
};

TEST_F(TcpLink, ReadsTheMeterBehindATransparentGatewayAndKeepsTheLink) {
  StartGateway();
  TcpEngine(lcmFR);
  lzqj->SetWithTransparentETH(true);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(1, 10000));
  EXPECT_EQ(modemConnects, 1);
  EXPECT_TRUE(Logged("Status: Good ETH Connection Established [ms_ConnectByETH]"));
  lzqj->ReadByModem();
  ASSERT_TRUE(sim.RunUntil([&] { return meterDisconnects > 0; }, 60000));
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(readoutCrc[0]);
  EXPECT_NE(readouts[0].find("/QVN5zUQ-12345678-VP03.12"), std::string::npos);
  // The TCP link outlives the reading: the gateway is still open and no disconnect was reported.
  EXPECT_TRUE(gateway->Open());
  EXPECT_EQ(disconnects, 0);
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
}

TEST_F(TcpLink, GprsModemGetsFourSynchronisingPacketsBeforeTheCarrierIsReported) {
  TcpGatewayConfig cfg;
  cfg.gprs = true;
  StartGateway(cfg);
  TcpEngine();
  lzqj->SetWithTransparentETH(true);
  lzqj->SetWithGPRS(true);
  std::uint64_t reportedAt = 0;
  // Replaces the fixture's handler, so it counts the connect itself besides noting when it came.
  lzqj->OnModemConnect = [&](TCustomLZQJ&) {
    ++modemConnects;
    reportedAt = sim.NowMicros();
  };
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(1, 10000));
  // The gateway saw four synchronising packets and passed none of them on.
  EXPECT_EQ(gateway->SyncPackets(), 4);
  EXPECT_EQ(gateway->ToFar(), "");  // the packets stay with the modem
  for (int i = 1; i <= 4; ++i)
    EXPECT_TRUE(Logged("Status: Wysyłam " + std::to_string(i) + " pakiet synchronizujący [ms_ConnectByETH]"));
  // The carrier is reported no earlier than 4 s of simulated time.
  EXPECT_GE(reportedAt, 4000000u);
  EXPECT_EQ(modemConnects, 1);
}

TEST_F(TcpLink, NoConnectionWithinFiveSecondsIsMinusSeven) {
  // The server refuses connections, so no gateway is ever made.
  server.refuse = true;
  TcpEngine();
  lzqj->SetWithTransparentETH(true);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(20000));
  EXPECT_EQ(errors, std::vector<std::int32_t>{leModemConnectingError});
  EXPECT_TRUE(Logged("Error: leModemConnectingError [ms_WaitForETHConnection]"));
  // The error comes only after at least 5 s of waiting.
  EXPECT_GE(sim.NowMicros(), 5000000u);
  EXPECT_EQ(disconnects, 1);
}

TEST_F(TcpLink, GatewayClosingEndsTheLinkWithOneDisconnect) {
  StartGateway();
  TcpEngine(lcmRRW);
  lzqj->SetWithTransparentETH(true);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(1, 10000));
  gateway->Close();
  // Gives the engine time to notice the closed socket.
  sim.RunFor(5000);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leDisconnect});
  EXPECT_TRUE(Logged("Error: leDisconnect [ApdComPortWsDisconnect]"));
  EXPECT_EQ(disconnects, 1);
  // State 255, with the modem flag down and the main timer off, is where the dropped link leaves
  // the engine.
  EXPECT_EQ(lzqj->MachineState, 255);
  EXPECT_FALSE(lzqj->ModemConnected);
  EXPECT_FALSE(lzqj->MainTimer->Enabled());
}

}  // namespace
}  // namespace linkstest
