/*
 * Tests the TCP gateway through the TCP rig. The cases cover plain forwarding in both directions,
 * GPRS handling of synchronising NUL packets compared with transparent mode, and a close from the
 * gateway's side.
 */
#include "tests/sim/tcp_gateway.h"

#include "tests/sim/tcp_rig_test_support.h"

namespace corvant::sim {
namespace {

struct GatewayRig : TcpRig {
  std::unique_ptr<TcpGateway> gateway;
  void Start(TcpGatewayConfig c = {}) {
    server.OnAccept = [this, c](platform::sim::SimPort& s) {
      accepted = &s;
      gateway = std::make_unique<TcpGateway>(p, s, &meterLine.A(), c);
    };
    Connect();
  }
};

TEST_F(GatewayRig, PassesBytesBothWays) {
  Start();
  // The gateway adds nothing of its own, so the engine receives nothing back.
  EXPECT_EQ(Say("/?!\r\n"), "");
  EXPECT_EQ(MeterGot(), "/?!\r\n");
  meterLine.B().PutString("/QVN5zUQ\r\n");
  p.RunFor(200);
  EXPECT_EQ(Received(), "/QVN5zUQ\r\n");
}

struct SyncCase {
  const char* name;
  bool gprs;
  int packets;        // runs of 128 NULs sent before the data
  int expectedSync;
  std::size_t nulsAtMeter;
};
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class GatewaySync : public GatewayRig, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(GatewaySync, GprsTakesTheSynchronisingPacketsForItself) {
  const SyncCase& c = GetParam();
  TcpGatewayConfig config;
  config.gprs = c.gprs;
  Start(config);
  for (int i = 0; i < c.packets; ++i) {
    engine->PutString(std::string(128, '\0'));
    p.RunFor(1000);
  }
  // In GPRS mode each 128-NUL write was already counted and reset. These two NULs are a short run
  // followed by data, so they are passed on.
  engine->PutString(std::string("\0\0/?!\r\n", 7));  // two NULs that are data
  p.RunFor(200);
  EXPECT_EQ(gateway->SyncPackets(), c.expectedSync);
  const std::string atMeter = MeterGot();
  EXPECT_EQ(atMeter.size(), c.nulsAtMeter + 2 + 5);
  EXPECT_EQ(atMeter.substr(atMeter.size() - 5), "/?!\r\n");
}

INSTANTIATE_TEST_SUITE_P(Variants, GatewaySync,
                         ::testing::Values(SyncCase{"Gprs", true, 4, 4, 0}, SyncCase{"Transparent", false, 4, 0, 512},
                                           SyncCase{"GprsWithoutPackets", true, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewayRig, ClosingOnDemandEndsTheEnginesConnectionOnce) {
  Start();
  gateway->Close();
  p.RunFor(100);
  // A close from the gateway reaches the engine's end as exactly one disconnect.
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(engine->IsOpen());
  meterLine.B().PutString("late");  // the meter's bytes after the close go nowhere
  p.RunFor(100);
  EXPECT_TRUE(chunks.empty());
}

}  // namespace
}  // namespace corvant::sim
