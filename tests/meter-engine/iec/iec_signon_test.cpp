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

}  // namespace
}  // namespace iectest
