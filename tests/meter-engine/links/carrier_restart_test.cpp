// A meter on a carrier link (modem call, GPRS gateway) that signs on but
// whose data never begins: the reading is started again three times, then it
// fails with leNoConnect; the meter dialogue ends and the carrier stays. The
// restarts are counted per meter dialogue: a reading that gets its data after
// two of them leaves the next reading its own three, and so does a reading
// that used all of them, or a link that dropped while the count ran.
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
  // The engine on its carrier with an IEC meter behind it, connected and idle.
  // The meter answers every sign-on; the data of the first `lostAnswers`
  // option selects of a reading go missing (-1: all of them).
  void Start(Carrier carrier, TLZQJMode mode, char tableMode = '0', const IecMeterConfig& meter = {}) {
    if (carrier == Carrier::Modem) {
      MakeModem(Landline());
      iec = std::make_unique<IecMeter>(sim, pipe->B(), meter);
      ModemEngine(mode);
    } else {
      pipe = std::make_unique<PortPipe>(sim);
      iec = std::make_unique<IecMeter>(sim, pipe->B(), meter);
      TcpGatewayConfig cfg;
      cfg.gprs = true;
      server.OnAccept = [this, cfg](platform::sim::SimPort& s) {
        gateway.reset();  // a dropped link's gateway lets go of the meter's line first
        gateway = std::make_unique<TcpGateway>(sim, s, &pipe->A(), cfg);
      };
      TcpEngine(mode);
      lzqj->SetWithTransparentETH(true);
      lzqj->SetWithGPRS(true);
    }
    iec->SetTableReadout(tableMode, "1.8.0(000123.4*kWh)\r\n");
    iec->OnRequest = [this](const std::string& r) {
      if (r.rfind("/?", 0) == 0) ++signOns;
      if (!r.empty() && r[0] == '\x06' && lostAnswers != 0) {  // the data after the option select
        if (lostAnswers > 0) --lostAnswers;
        iec->LoseNextAnswer();
      }
    };
    lzqj->Connect();
    ASSERT_TRUE(RunUntilState(1, 20000));
    ASSERT_EQ(modemConnects, 1);
  }

  // A reading on the standing carrier, up to the end of its meter dialogue
  // (or of the whole link).
  void Read(std::uint32_t limitMs = 10 * 60 * 1000) {
    const int before = meterDisconnects;
    lzqj->ReadByModem();
    ASSERT_TRUE(sim.RunUntil([&] { return meterDisconnects > before || disconnects > 0; }, limitMs))
        << "state " << lzqj->MachineState << ", " << signOns << " sign-ons, "
        << LoggedCount("Status: Autoponowienie [ms_WaitForData]") << " restarts";
  }

  // Everything the carrier passed on to the meter's line so far.
  const std::string& ToMeter() const { return gateway ? gateway->ToFar() : modem->ToFar(); }

  std::unique_ptr<TcpGateway> gateway;
  int signOns = 0;
  int lostAnswers = -1;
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
    lostAnswers = -1;
    errors.clear();
    log.clear();
    Start(c.carrier, c.mode, c.tableMode);
    Read(30 * 60 * 1000);
    EXPECT_EQ(LoggedCount("Status: Autoponowienie [ms_WaitForData]"), 3);
    EXPECT_EQ(signOns, 4);
    EXPECT_EQ(errors, std::vector<std::int32_t>{leNoConnect});
    EXPECT_TRUE(Logged("Error: leNoConnect [ms_WaitForData]"));
    EXPECT_TRUE(readouts.empty());
    EXPECT_EQ(meterDisconnects, 1);
    EXPECT_EQ(disconnects, 0);

    // The next readings on the same carrier each start with their restarts
    // uncounted: each needs two to get its data, right after the reading
    // that used all three and then one after the other.
    for (int reading = 1; reading <= 2; ++reading) {
      SCOPED_TRACE(reading);
      lostAnswers = 2;
      log.clear();
      signOns = 0;
      Read();
      EXPECT_EQ(LoggedCount("Status: Autoponowienie [ms_WaitForData]"), 2);
      EXPECT_EQ(signOns, 3);
      EXPECT_EQ(readouts.size(), static_cast<std::size_t>(reading));
      EXPECT_EQ(errors, std::vector<std::int32_t>{leNoConnect});
      EXPECT_EQ(meterDisconnects, 1 + reading);
      EXPECT_EQ(disconnects, 0);
    }
    lzqj.reset();
    gateway.reset();
    modem.reset();
    iec.reset();
    readouts.clear();
    readoutCrc.clear();
  }
}

// The gateway drops the link while a reading is being restarted; the host
// connects again and the reading on the new link has its three restarts.
TEST_F(CarrierRestart, NewConnectionStartsWithItsRestartsUncounted) {
  Start(Carrier::Gprs, lcmFR);
  lzqj->ReadByModem();
  ASSERT_TRUE(sim.RunUntil([&] { return LoggedCount("Status: Autoponowienie [ms_WaitForData]") == 2; },
                           10 * 60 * 1000));
  gateway->Close();
  ASSERT_TRUE(RunUntilDisconnected(5000));
  EXPECT_EQ(errors, std::vector<std::int32_t>{leDisconnect});

  errors.clear();
  log.clear();
  signOns = disconnects = 0;
  lostAnswers = 2;
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(1, 20000));
  Read();
  EXPECT_EQ(LoggedCount("Status: Autoponowienie [ms_WaitForData]"), 2);
  EXPECT_EQ(signOns, 3);
  EXPECT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(meterDisconnects, 1);
}

// The host signs the meter on anew on the call's port (TestConnect) while a
// reading is being restarted; the dialogue it starts has its three restarts.
TEST_F(CarrierRestart, SignOnByTheHostStartsWithItsRestartsUncounted) {
  IecMeterConfig meter;
  meter.address = "001.0000001";
  Start(Carrier::Modem, lcmFR, '0', meter);
  lzqj->SetNo485(meter.address);
  lzqj->ReadByModem();
  ASSERT_TRUE(sim.RunUntil([&] { return LoggedCount("Status: Autoponowienie [ms_WaitForData]") == 2; },
                           10 * 60 * 1000));

  log.clear();
  signOns = 0;
  lostAnswers = 2;
  lzqj->TestConnect(*lzqj->FComPort);
  ASSERT_TRUE(sim.RunUntil([&] { return meterDisconnects > 0 || disconnects > 0; }, 10 * 60 * 1000));
  EXPECT_EQ(LoggedCount("Status: Autoponowienie [ms_WaitForData]"), 2);
  EXPECT_EQ(signOns, 3);
  EXPECT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(disconnects, 0);
}

// On a GPRS link a step of the password-request wait that comes more than
// 6 s after the one before (a host that holds the engine up in its handler)
// starts the connection again. Those restarts count with the reading's
// others: after three, a missing request is handled as on any link, three
// sign-ons more, then the reading fails and the carrier stays.
TEST_F(CarrierRestart, LateStepsWaitingForThePasswordRequestRestartThreeTimes) {
  Start(Carrier::Gprs, lcmRR);  // the meter's password request never comes
  int stalls = 0;
  lzqj->OnChangeState = [&](TCustomLZQJ& s) {
    if (s.MachineState == 32 && s.ActualP0 == 50) {
      ++stalls;
      s.DelayWithMessages(7000);
    }
  };
  Read(60 * 60 * 1000);
  EXPECT_EQ(LoggedCount("Status: Autoponowienie [ms_WaitForP0]"), 3);
  EXPECT_EQ(LoggedCount("Status: Ponowienie brak P0(2) [ms_WaitForP0]"), 3);
  EXPECT_EQ(stalls, 7);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoPasswordReq});
  EXPECT_EQ(meterDisconnects, 1);
  EXPECT_EQ(disconnects, 0);
}

// The simple IEC reading on an RS-485 bus behind the carrier. The maker's and
// EMH meters are sent no request in this mode, so their data never begins;
// the OBIS meters' request goes out on each try, unanswered here. The
// reading is started again three times, then it fails with leNoConnect and
// only the meter dialogue ends, before the OBIS request's own six tries on
// the GPRS gateway are used.
struct SimpleCase {
  const char* what;
  Carrier carrier;
  TLZQJLT meterType;
  const char* address;  // a blank after the first three characters: an OBIS meter's
  int requests;  // simple IEC requests that reach the bus
};

TEST_F(CarrierRestart, SimpleReadingWithoutDataIsRestartedThreeTimesThenFails) {
  const SimpleCase cases[] = {
      {"modem, maker's meter", Carrier::Modem, mtQVN, "001.0000001", 0},
      {"modem, EMH meter", Carrier::Modem, mtEMH, "001.0000001", 0},
      {"GPRS gateway, maker's meter", Carrier::Gprs, mtQVN, "001.0000001", 0},
      {"GPRS gateway, EMH meter", Carrier::Gprs, mtEMH, "001.0000001", 0},
      {"GPRS gateway, maker's OBIS meter", Carrier::Gprs, mtQVNOBIS, "001 0000001", 4},
  };
  for (const SimpleCase& c : cases) {
    SCOPED_TRACE(c.what);
    modemConnects = meterDisconnects = disconnects = 0;
    errors.clear();
    log.clear();
    Start(c.carrier, lcmSimpleIEC);
    lzqj->SetWith485(true);
    lzqj->SetMeterType(c.meterType);
    lzqj->SetNo485(c.address);
    lzqj->SetSimpleIECRegs("1.8.0");
    const std::size_t sentBefore = ToMeter().size();
    Read(30 * 60 * 1000);
    EXPECT_EQ(LoggedCount("Status: Autoponowienie [ms_WaitForData]"), 3);
    EXPECT_EQ(errors, std::vector<std::int32_t>{leNoConnect});
    EXPECT_TRUE(Logged("Error: leNoConnect [ms_WaitForData]"));
    EXPECT_EQ(meterDisconnects, 1);
    EXPECT_EQ(disconnects, 0);
    EXPECT_EQ(lzqj->MachineState, 1);  // the carrier stands, idle
    const std::string sent = ToMeter().substr(sentBefore);
    int requests = 0;
    const std::string request = "/R" + std::string(c.address) + "!(1.8.0)";
    for (auto at = sent.find(request); at != std::string::npos; at = sent.find(request, at + 1)) ++requests;
    EXPECT_EQ(requests, c.requests);
    lzqj.reset();
    gateway.reset();
    modem.reset();
    iec.reset();
  }
}

}  // namespace
}  // namespace linkstest
