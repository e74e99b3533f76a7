// The modem carrier against a simulated Hayes modem: set-up and dial bytes,
// the far modem's answers, a reading behind the call that keeps the carrier,
// carrier loss and the hang-up.
#include <gtest/gtest.h>

#include "tests/meter-engine/links/links_fixture.h"

namespace linkstest {
namespace {

class ModemLink : public LinksFixture {};

struct DialCase {
  const char* what;
  TDialType type;
  const char* number;
  bool gsm;              // a GSM modem: 8N1 on the line
  const char* dialLine;  // what the modem receives after "AT"
  bool byHand;
};

TEST_F(ModemLink, SetsTheModemUpDialsAndReportsTheCarrier) {
  const DialCase cases[] = {
      {"tone", dtTonowe, "123456", false, "DT123456", false},
      {"pulse", dtImpulsowe, "0225551234", false, "DP0225551234", false},
      {"GSM modem, 8N1", dtTonowe, "600100200", true, "DT600100200", false},
      {"by hand", dtImpulsowe, "przez Centrala", false, "D", true},
  };
  for (const DialCase& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    HayesModemConfig cfg;
    cfg.format = c.gsm ? ModemFormat::k8N1 : ModemFormat::k7E1;
    MakeModem(cfg);
    ModemEngine();
    lzqj->SetModemDialType(c.type);
    lzqj->SetModemDialNumber(c.number);
    lzqj->SetPCWithGSMModem(c.gsm);
    lzqj->SetModemInitString("");
    modemConnects = 0;
    dialogs.okAbortAnswers = {true};
    dialogs.shown.clear();
    lzqj->Connect();
    ASSERT_TRUE(RunUntilState(1, 20000));
    EXPECT_EQ(modemConnects, 1);
    EXPECT_TRUE(lzqj->ModemConnected);
    EXPECT_EQ(lzqj->MaxTries(), 10);
    EXPECT_EQ(lzqj->ModemInitString(), "AT");  // an empty init string becomes "AT"
    EXPECT_TRUE(modem->InCall());
    const std::vector<std::string> expected = {"&F", "H", "", c.dialLine};
    EXPECT_EQ(modem->CommandLines(), expected);
    EXPECT_EQ(errors, std::vector<std::int32_t>{});
    ASSERT_EQ(dialogs.shown.size(), c.byHand ? 1u : 0u);
    if (c.byHand) {
      EXPECT_EQ(dialogs.shown[0].what, "okabort");
      EXPECT_NE(dialogs.shown[0].text.find("Proszę ręcznie wybrać numer dostępowy"), std::string::npos);
    }
    lzqj.reset();
    modem.reset();
  }
}

TEST_F(ModemLink, HandDiallingAbortedEndsWithoutDialling) {
  MakeModem();
  ModemEngine();
  lzqj->SetModemDialNumber("CENTRALA");
  dialogs.okAbortAnswers = {false};
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(20000));
  EXPECT_EQ(modem->Dials(), 0);
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  EXPECT_EQ(modemConnects, 0);
}

struct FailCase {
  const char* what;
  DialOutcome outcome;
  bool dead;
  std::int32_t code;
  const char* errorLine;
};

TEST_F(ModemLink, FarModemFailuresAreReported) {
  const FailCase cases[] = {
      {"busy", DialOutcome::Busy, false, leIsBusy, "Error: leIsBusy [ms_ConnectByModem]"},
      {"no dial tone", DialOutcome::NoDialtone, false, leIsNoDialTone, "Error: leIsNoDialTone [ms_ConnectByModem]"},
      {"no carrier", DialOutcome::NoCarrier, false, leIsNoCarrier, "Error: leIsNoCarrier [ms_Disconnect]"},
      {"silence", DialOutcome::Silence, false, leModemConnectingError,
       "Error: leModemConnectingError [ms_ConnectByModem]"},
      {"dead modem", DialOutcome::Connect, true, leModemInitError, "Error: leModemInitError [ms_InitModem]"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    log.clear();
    disconnects = 0;
    MakeModem();
    modem->SetDialOutcome(c.outcome);
    modem->SetDead(c.dead);
    ModemEngine();
    std::uint64_t dialledAt = 0;
    lzqj->Connect();
    ASSERT_TRUE(sim.RunUntil([&] {
      if (!dialledAt && lzqj->MachineState == 6) dialledAt = sim.NowMicros();
      return disconnects > 0;
    }, 200000));
    EXPECT_EQ(errors, std::vector<std::int32_t>{c.code});
    EXPECT_TRUE(Logged(c.errorLine));
    EXPECT_EQ(modemConnects, 0);
    if (c.outcome == DialOutcome::Silence) {
      EXPECT_GE(sim.NowMicros() - dialledAt, 70000000u);
      EXPECT_LT(sim.NowMicros() - dialledAt, 80000000u);
    }
    if (c.dead) {  // ConnectTries 3: four set-ups, each with its reset
      std::size_t resets = 0;
      const std::string sent = Sent();
      for (auto p = sent.find("AT&F\r\n"); p != std::string::npos; p = sent.find("AT&F\r\n", p + 1)) ++resets;
      EXPECT_EQ(resets, 4u);
    }
    lzqj.reset();
    modem.reset();
  }
}

// ReadByModem signs on to the meter behind the call; the end of the reading
// ends only the meter dialogue, and Disconnect then hangs the modem up.
TEST_F(ModemLink, ReadingBehindTheCallKeepsTheCarrierUntilDisconnect) {
  MakeModem(Landline(), true);
  ModemEngine(lcmFR);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(1, 20000));
  ASSERT_EQ(modemConnects, 1);
  lzqj->ReadByModem();
  ASSERT_TRUE(sim.RunUntil([&] { return meterDisconnects > 0; }, 120000));
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(readoutCrc[0]);
  EXPECT_NE(readouts[0].find("/QVN5zUQ-12345678-VP03.12"), std::string::npos);
  EXPECT_TRUE(modem->InCall());
  EXPECT_EQ(lzqj->MachineState, 1);
  EXPECT_EQ(disconnects, 0);
  EXPECT_EQ(errors, std::vector<std::int32_t>{});

  lzqj->Disconnect();
  ASSERT_TRUE(RunUntilDisconnected(30000));
  EXPECT_FALSE(modem->InCall());
  EXPECT_EQ(modem->Escapes(), 1);
  EXPECT_GE(modem->Hangups(), 1);
}

// A meter that refuses the break command with NAK: the meter dialogue ends
// once, and the carrier stands idle without ending it again and again (until
// the idle time limit ends the link).
TEST_F(ModemLink, ABreakRefusedByTheMeterEndsItsDialogueOnce) {
  MakeModem(Landline(), true);
  ModemEngine(lcmRR);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(1, 20000));
  lzqj->ReadByModem();
  ASSERT_TRUE(sim.RunUntil([&] { return lzqj->Connected() && lzqj->MachineState == 1; }, 120000));
  const std::string kBreak("\x01" "B0\x03q", 5);
  iec->OnRequest = [&](const std::string& m) {
    if (m == kBreak) sim.After(50000, [&] { iec->SendRaw("\x15"); });  // after the engine's pause
  };
  lzqj->DisconnectFromMeter();
  ASSERT_TRUE(sim.RunUntil([&] { return meterDisconnects > 0; }, 30000));
  sim.RunFor(5 * 60 * 1000);
  int breaks = 0;
  for (const std::string& m : iec->Requests()) breaks += m == kBreak;
  EXPECT_EQ(breaks, 3);
  EXPECT_EQ(meterDisconnects, 1);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leIdleWatchDog});
}

TEST_F(ModemLink, CarrierLossEndsTheLinkWithMinusSix) {
  MakeModem();
  ModemEngine(lcmRRW);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(1, 20000));
  modem->DropCarrier();
  ASSERT_TRUE(RunUntilDisconnected(10000));
  EXPECT_EQ(errors, std::vector<std::int32_t>{leIsNoCarrier});
  EXPECT_FALSE(lzqj->ModemConnected);
}

}  // namespace
}  // namespace linkstest
