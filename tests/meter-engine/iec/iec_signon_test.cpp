// The IEC sign-on and work-mode selection against the simulated meter: the
// optical head's data readout, the RS-485 and ABB wake-up and timing, and the
// failures (silence, bad block check, debris, unknown maker, a bus meter that
// answers its address only).
#include "tests/meter-engine/iec/iec_fixture.h"

namespace iectest {
namespace {

class IecSignOn : public IecFixture {};

struct OpticalCase {
  const char* name;
  bool optoHigher;
  std::string optionSelect;
  std::uint32_t baud;
};
void PrintTo(const OpticalCase& c, std::ostream* os) { *os << c.name; }

class IecOpticalReadout : public IecFixture, public ::testing::WithParamInterface<OpticalCase> {};

TEST_P(IecOpticalReadout, SignsOnSwitchesSpeedAndReadsOut) {
  const OpticalCase& c = GetParam();
  MakeMeter(IecPreset(IecFamily::Maker));
  MakeIecEngine(lcmFR);
  lzqj->SetOPTOHigher(c.optoHigher);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(30000));

  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(Hex(requests[0]), "2F 3F 21 0D 0A");
  EXPECT_EQ(Hex(requests[1]), Hex(c.optionSelect));
  EXPECT_EQ(iec->LineErrors(), 0);  // each side spoke at the other's speed
  EXPECT_EQ(lzqj->FComPort->Baud(), c.baud);
  EXPECT_TRUE(Logged("Status: Connected1 [ms_AcceptWorkMode]"));
  EXPECT_EQ(connects, 1);

  // The identification line, then the readout as the meter sent it.
  ASSERT_EQ(lzqj->DataList().size(), 2u);
  EXPECT_EQ(lzqj->DataList()[0], iec->Identification());
  ASSERT_FALSE(iec->Replies().empty());
  EXPECT_EQ(Hex(lzqj->DataList()[1]), Hex(iec->Replies().back()));
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(readoutCrc[0]);
  EXPECT_EQ(readouts[0], lzqj->DataList()[0] + "\r\n" + lzqj->DataList()[1] + "\r\n");
  EXPECT_EQ(lzqj->typek, "zUQ");
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Speeds, IecOpticalReadout,
                         ::testing::Values(OpticalCase{"meter's speed", false, "\x06" "050\r\n", 9600},
                                           OpticalCase{"higher speed", true, "\x06" "060\r\n", 19200}),
                         [](const auto& i) { return std::string(i.param.optoHigher ? "Higher" : "Own"); });


struct SilenceCase {
  const char* name;
  bool check2x;
  bool optoHigher;
  int requestsSent;  // "/?!" CR LF messages
  std::uint32_t finalBaud;
  const char* breakLine;
};
void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class IecSilentMeter : public IecFixture, public ::testing::WithParamInterface<SilenceCase> {};

// ConnectTries 3 at 300 baud: a break at the higher speed before the third
// try; with Check2x three more tries at 9600 baud; then -3.
TEST_P(IecSilentMeter, GivesUpAfterTheBreakAndTheSecondSeries) {
  const SilenceCase& c = GetParam();
  MakeMeter(IecPreset(IecFamily::Maker));
  iec->SetSilent(true);
  MakeIecEngine(lcmFR);
  lzqj->SetCheck2x(c.check2x);
  lzqj->SetOPTOHigher(c.optoHigher);
  lzqj->Connect();
  const std::uint64_t start = sim.NowMicros();
  ASSERT_TRUE(RunUntilDisconnected(60000));
  const std::string request = "/?!\r\n";
  EXPECT_EQ(ArrivalTimesOf(request).size(), static_cast<std::size_t>(c.requestsSent));
  const std::string brk("\x01" "B0\x03q", 5);
  std::size_t breaks = 0;
  for (std::size_t p = Sent().find(brk); p != std::string::npos; p = Sent().find(brk, p + 1)) ++breaks;
  EXPECT_EQ(breaks, 1u);
  EXPECT_TRUE(Logged(c.breakLine));
  EXPECT_EQ(Logged("Status: Próbuję OPTO na 9600 [ms_WaitForConnectPalkaZapalka]"), c.check2x);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoConnect});
  EXPECT_TRUE(Logged("Error: leNoConnect [ms_WaitForConnectPalkaZapalka]"));
  EXPECT_EQ(lzqj->FComPort->Baud(), c.finalBaud);
  // Every try waits the answer time limit (3000 ms): the whole attempt takes
  // that per try and the break's 500 ms, no more.
  const double seconds = (sim.NowMicros() - start) / 1e6;
  EXPECT_GE(seconds, c.requestsSent * 3.0 + 0.5);
  EXPECT_LE(seconds, c.requestsSent * 3.0 + 0.5 + 1.5);
}

INSTANTIATE_TEST_SUITE_P(
    Series, IecSilentMeter,
    ::testing::Values(
        SilenceCase{"Check2x", true, false, 6, 9600, "Status: B0 on Baud = 9600 [ms_WaitForConnectPalkaZapalka]"},
        SilenceCase{"NoCheck2x", false, false, 3, 300, "Status: B0 on Baud = 9600 [ms_WaitForConnectPalkaZapalka]"},
        SilenceCase{"HigherBreak", false, true, 3, 300,
                    "Status: B0 on Baud = 19200 [ms_WaitForConnectPalkaZapalka]"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(IecSignOn, BadBlockCheckOfTheReadoutFailsTheReading) {
  MakeMeter(IecPreset(IecFamily::Maker));
  iec->SetBadBcc(-1);
  MakeIecEngine(lcmFR);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(30000));
  EXPECT_EQ(errors, std::vector<std::int32_t>{leDataCRCFailed});
  EXPECT_TRUE(Logged("*  CRC ERROR [ms_WaitForData] *"));
  ASSERT_EQ(readoutCrc.size(), 1u);
  EXPECT_FALSE(readoutCrc[0]);
  EXPECT_EQ(lzqj->DataList().size(), 2u);  // the bad answer is kept for the host
}

// A line of an unknown maker is no identification: the sign-on gives up.
TEST_F(IecSignOn, UnknownMakerIsNotSignedOn) {
  IecMeterConfig cfg = IecPreset(IecFamily::Maker);
  cfg.maker = "XYZ";
  MakeMeter(cfg);
  MakeIecEngine(lcmFR);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(30000));
  EXPECT_EQ(CountRequests("/?!\r\n"), 3);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoConnect});
  EXPECT_EQ(connects, 0);
  EXPECT_EQ(Sent().find('\x06'), std::string::npos);
}

// A bus meter found with debris on the line: reported before anything is sent.
TEST_F(IecSignOn, DebrisOnTheBusEndsBeforeAddressing) {
  IecMeterConfig cfg = IecPreset(IecFamily::Maker);
  cfg.address = "123.4567890";
  MakeMeter(cfg);
  MeterFormat(9600, 7);
  MakeIecEngine(lcmRR);
  lzqj->SetWith485(true);
  lzqj->SetComSpeed(9600);
  lzqj->SetNo485(cfg.address);
  // Chatter of another device while the line is checked (the port opens on the first tick).
  sim.After(800000, [&] { iec->SendRaw(std::string(30, 0x55)); });
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(30000));
  EXPECT_EQ(errors, std::vector<std::int32_t>{leDebrisOnLine});
  EXPECT_TRUE(Logged("Status: Śmieci na linii [ms_CheckForDebris]"));
  EXPECT_EQ(Sent().find("/A"), std::string::npos);
}


// A meter on an RS-485 bus: the engine's port and the meter at 9600 baud.
class IecBus : public IecFixture {
 protected:
  void MakeBusMeter(IecMeterConfig cfg) {
    cfg.signOnBaud = 9600;
    MakeMeter(cfg);
  }
  void MakeBusEngine(TLZQJLT type, const std::string& address, TLZQJMode mode = lcmRR) {
    MakeIecEngine(mode);
    lzqj->SetWith485(true);
    lzqj->SetComSpeed(9600);
    lzqj->SetMeterType(type);
    lzqj->SetNo485(address);
  }
  // Loses the meter's answer to the first `n` requests equal to `m`.
  void LoseAnswers(const std::string& m, int n) {
    iec->OnRequest = [this, m, n, seen = 0](const std::string& r) mutable {
      requests.push_back(r);
      if (r == m && seen++ < n) iec->LoseNextAnswer();
    };
  }
};

TEST_F(IecBus, MakersMeterIsWokenAndAddressedWithBreaksBetweenTries) {
  IecMeterConfig cfg = IecPreset(IecFamily::Maker);
  cfg.address = "123.4567890";
  MakeBusMeter(cfg);
  const std::string signOn = "/A" + cfg.address + "\r\n";
  LoseAnswers(signOn, 1);
  MakeBusEngine(mtQVN, cfg.address);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(31, 30000));

  const auto ff = ArrivalTimesOf("\xFF");
  const auto addressed = ArrivalTimesOf(signOn);
  const auto breaks = ArrivalTimesOf(std::string("\x01" "B0\x03q", 5));
  ASSERT_EQ(ff.size(), 2u);
  ASSERT_EQ(addressed.size(), 2u);
  ASSERT_EQ(breaks.size(), 1u);
  const double ch = 10.0 / 9600 * 1000;  // one 7E1 character in ms
  // Each pause starts as the bytes go out, so the bytes arrive that far apart.
  // First try: FF, 500 ms, the sign-on.
  EXPECT_NEAR(addressed[0] - ff[0], 500, 1.5);
  // No answer within 3000 ms: the break, 3 x 500 ms, FF, 500 ms, the sign-on.
  EXPECT_NEAR(breaks[0] - addressed[0], 3000 + 1, 3 + signOn.size() * ch);
  EXPECT_NEAR(ff[1] - breaks[0], 1500, 1.5);
  EXPECT_NEAR(addressed[1] - ff[1], 500, 1.5);
  // Answered: the request message follows, then the identification.
  EXPECT_EQ(CountRequests("/?!\r\n"), 1);
  EXPECT_EQ(lzqj->Header, iec->Identification());
}

TEST_F(IecBus, AbbMeterGetsThreeSlowBreaksAtTheThirdTry) {
  IecMeterConfig cfg = IecPreset(IecFamily::Abb);
  cfg.address = "87654321";
  MakeBusMeter(cfg);
  const std::string signOn = "/?" + cfg.address + "!\r\n";
  LoseAnswers(signOn, 2);
  MakeBusEngine(mtABB, cfg.address);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(31, 60000));

  const auto tries = ArrivalTimesOf(signOn);
  const auto breaks = ArrivalTimesOf(std::string("\x01" "B0\x03q", 5));
  ASSERT_EQ(tries.size(), 3u);
  ASSERT_EQ(breaks.size(), 3u);
  EXPECT_GT(breaks[0], tries[1]);
  EXPECT_NEAR(breaks[1] - breaks[0], 5000, 1.5);
  EXPECT_NEAR(breaks[2] - breaks[1], 5000, 1.5);
  EXPECT_NEAR(tries[2] - breaks[2], 5000, 1.5);
  for (const char* stars : {"*  ", "** ", "***"})
    EXPECT_TRUE(Logged(std::string("Status: Czekam ") + stars + " [ms_ConnectAddress]")) << stars;
  EXPECT_FALSE(Logged("Status: Czekam **** [ms_ConnectAddress]"));
  // The answer to the addressed sign-on carries the identification.
  EXPECT_EQ(CountRequests("/?!\r\n"), 0);
  EXPECT_TRUE(lzqj->ABB);
}

// A meter that answers its address but never its identification is given up
// after as many addressed sign-ons as a connection may try.
TEST_F(IecBus, MeterAnsweringOnlyItsAddressIsGivenUp) {
  IecMeterConfig cfg = IecPreset(IecFamily::Maker);
  cfg.address = "123.4567890";
  MakeBusMeter(cfg);
  LoseAnswers("/?!\r\n", 1000);
  MakeBusEngine(mtQVN, cfg.address);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(10 * 60 * 1000));
  EXPECT_EQ(CountRequests("/A" + cfg.address + "\r\n"), 3);
  EXPECT_EQ(CountRequests("/?!\r\n"), 9);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoConnect});
  EXPECT_TRUE(Logged("Error: leNoConnect [ms_WaitForConnectPalkaZapalka]"));
}

}  // namespace
}  // namespace iectest
