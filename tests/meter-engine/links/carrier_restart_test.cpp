// A meter on a carrier link (modem call, GPRS gateway) that signs on but
// whose data never begins: the reading is started again three times, then it
// fails with leNoConnect; the meter dialogue ends and the carrier stays.
#include <gtest/gtest.h>

#include "tests/meter-engine/links/links_fixture.h"
#include "tests/sim/tcp_gateway.h"

namespace linkstest {
namespace {

enum class Carrier { Modem, Gprs };

struct RestartCase {
  const char* what;
  Carrier carrier;
  TLZQJMode mode;
  char tableMode;  // the option select's Y that asks for the data
};

class CarrierRestart : public LinksFixture {
 protected:
  void Start(const RestartCase& c) {
    if (c.carrier == Carrier::Modem) {
      MakeModem(Landline(), true);
      ModemEngine(c.mode);
    } else {
      pipe = std::make_unique<PortPipe>(sim);
      iec = std::make_unique<IecMeter>(sim, pipe->B(), IecMeterConfig{});
      TcpGatewayConfig cfg;
      cfg.gprs = true;
      server.OnAccept = [this, cfg](platform::sim::SimPort& s) {
        gateway = std::make_unique<TcpGateway>(sim, s, &pipe->A(), cfg);
      };
      TcpEngine(c.mode);
      lzqj->SetWithTransparentETH(true);
      lzqj->SetWithGPRS(true);
    }
    iec->SetTableReadout(c.tableMode, "1.8.0(000123.4*kWh)\r\n");
    iec->OnRequest = [this](const std::string& r) {
      if (r.rfind("/?", 0) == 0) ++signOns;
      if (!r.empty() && r[0] == '\x06') iec->LoseNextAnswer();  // the data after the option select
    };
    lzqj->Connect();
    ASSERT_TRUE(RunUntilState(1, 20000));
    ASSERT_EQ(modemConnects, 1);
  }
  std::unique_ptr<TcpGateway> gateway;
  int signOns = 0;
};

TEST_F(CarrierRestart, ReadingWhoseDataNeverBeginsIsRestartedThreeTimesThenFails) {
  const RestartCase cases[] = {
      {"modem, readout", Carrier::Modem, lcmFR, '0'},
      {"modem, user table 1", Carrier::Modem, lcmTabU1, '6'},
      {"GPRS gateway, readout", Carrier::Gprs, lcmFR, '0'},
  };
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(c.what);
    signOns = modemConnects = meterDisconnects = disconnects = 0;
    errors.clear();
    log.clear();
    Start(c);
    lzqj->ReadByModem();
    ASSERT_TRUE(sim.RunUntil([&] { return meterDisconnects > 0 || disconnects > 0; }, 30 * 60 * 1000))
        << "state " << lzqj->MachineState << ", " << signOns << " sign-ons";
    EXPECT_EQ(LoggedCount("Status: Autoponowienie [ms_WaitForData]"), 3);
    EXPECT_EQ(signOns, 4);
    EXPECT_EQ(errors, std::vector<std::int32_t>{leNoConnect});
    EXPECT_TRUE(Logged("Error: leNoConnect [ms_WaitForData]"));
    EXPECT_TRUE(readouts.empty());
    EXPECT_EQ(meterDisconnects, 1);
    EXPECT_EQ(disconnects, 0);

    // The next reading on the same carrier starts with its restarts uncounted.
    iec->OnRequest = nullptr;
    log.clear();
    lzqj->ReadByModem();
    ASSERT_TRUE(sim.RunUntil([&] { return meterDisconnects > 1 || disconnects > 0; }, 10 * 60 * 1000));
    EXPECT_EQ(readouts.size(), 1u);
    EXPECT_EQ(errors, std::vector<std::int32_t>{leNoConnect});
    EXPECT_EQ(disconnects, 0);
    lzqj.reset();
    gateway.reset();
    modem.reset();
    iec.reset();
    readouts.clear();
    readoutCrc.clear();
  }
}

}  // namespace
}  // namespace linkstest
