/*
 * Tests the simulated Hayes modem by driving one SimLine from the computer's end and a second
 * SimLine as the far side of a call, with the simulated platform clock advanced by RunFor.
 * ModemRig::Start builds the modem on line.B() and far.A(), opens the computer's end at the
 * modem's baud and character format, and collects every byte it receives into `got`. Say clears
 * `got`, sends, runs the clock and returns what arrived in that window. Start must come before any
 * Say, and each test body builds its own modem.
 */
#include "tests/sim/hayes_modem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"

namespace corvant::sim {
namespace {

using platform::sim::SimLine;
using platform::sim::SimPlatform;
using platform::sim::SimPort;

// The computer's end of the modem line, the modem, and the far side of a call
// (read and written directly by the test).
struct ModemRig : ::testing::Test {
  SimPlatform p;
  SimLine line{p};
  SimLine far{p};
  std::unique_ptr<HayesModem> modem;
  std::string got;

  void Start(HayesModemConfig c = {}) {
    modem = std::make_unique<HayesModem>(p, line.B(), &far.A(), c);
    SimPort& pc = line.A();
    pc.SetBaud(c.baud);
    pc.SetDataBits(c.format == ModemFormat::k7E1 ? 7 : 8);
    pc.SetParity(c.format == ModemFormat::k7E1 ? platform::Parity::Even : platform::Parity::None);
    pc.Open();
    // Every byte reaching the computer's end is appended, so a reply is compared whole, echo
    // included.
    pc.OnTriggerAvail = [this](std::size_t) { got += line.A().GetAll(); };
    far.A().Open();
  }
  // Sends and returns what came back within `ms`.
  std::string Say(const std::string& s, std::uint32_t ms = 200) {
    got.clear();
    line.A().PutString(s);
    // Only what arrives within `ms` is returned; a reply timed later shows up in the next Say,
    // which is why Say("", ms) is used to wait.
    p.RunFor(ms);
    return got;
  }
  void Connect() {
    Say("ATE0\r");
    // Echo goes off first so the dial reply is only the result code; 5000 ms covers the default
    // 3000 ms connect delay.
    ASSERT_EQ(Say("ATDT1\r", 5000), "\r\nCONNECT\r\n");
  }
};

TEST_F(ModemRig, EchoesAndAnswersOkOrErrorInCommandMode) {
  Start();
  EXPECT_EQ(Say("AT\r"), "AT\r\r\nOK\r\n");
  EXPECT_EQ(Say("AT&F\r"), "AT&F\r\r\nOK\r\n");
  EXPECT_EQ(Say("ATJ9\r"), "ATJ9\r\r\nERROR\r\n");
  EXPECT_EQ(Say("ATE0\r"), "ATE0\r\r\nOK\r\n");  // echo stops after this line
  // The LF after the CR must not count as a second, empty command line: only one OK is expected.
  EXPECT_EQ(Say("ATH\r\n"), "\r\nOK\r\n");
  EXPECT_EQ(Say("AT+CSQ\r"), "\r\nOK\r\n");
  EXPECT_EQ(Say("AT+CPIN?\r"), "\r\n+CPIN: READY\r\n\r\nOK\r\n");
  EXPECT_EQ(Say("AT+FOO\r"), "\r\nERROR\r\n");
  EXPECT_EQ(Say("ATS7=60\r"), "\r\nOK\r\n");
  EXPECT_EQ(modem->SRegister(7), 60);
  // In numeric mode the result is the code followed by CR alone, with no leading CR LF.
  EXPECT_EQ(Say("ATV0\r"), "0\r");  // numeric result codes
  EXPECT_EQ(Say("ATZ\r"), "\r\nOK\r\n");  // typed without echo, answered after the reset
  EXPECT_EQ(Say("hello\r"), "hello\r");  // no "AT": echoed, no result
}

TEST_F(ModemRig, SevenBitEvenParityLineWorksAndAnEightBitComputerReadsGarbage) {
  HayesModemConfig c;
  c.format = ModemFormat::k7E1;
  Start(c);
  EXPECT_EQ(Say("ATE0\r"), "ATE0\r\r\nOK\r\n");
  // Only the computer's end moves to 8N1 while the modem keeps 7E1, so what is read back cannot be
  // the plain verbose OK.
  line.A().SetDataBits(8);
  line.A().SetParity(platform::Parity::None);
  const std::string reply = Say("AT\r");
  EXPECT_NE(reply, "\r\nOK\r\n");
}

// `mode` and `number` are what LastDialMode and LastDialled must report after the dial line.
struct DialCase {
  const char* name;
  DialOutcome outcome;
  const char* command;
  const char* reply;  // after the echo is off
  char mode;
  const char* number;
};
void PrintTo(const DialCase& c, std::ostream* os) { *os << c.name; }

class ModemDial : public ModemRig, public ::testing::WithParamInterface<DialCase> {};

TEST_P(ModemDial, EndsAsConfigured) {
  const DialCase& d = GetParam();
  HayesModemConfig c;
  c.dialOutcome = d.outcome;
  // With a 4000 ms connect delay the 3900 ms window below ends just before CONNECT, while a
  // failing outcome (BUSY at the default 2000 ms) has already answered within it.
  c.connectDelayMs = 4000;
  Start(c);
  Say("ATE0\r");
  EXPECT_EQ(Say(d.command, 3900), d.outcome == DialOutcome::Connect ? "" : d.reply);
  if (d.outcome == DialOutcome::Connect) {
    EXPECT_EQ(Say("", 200), d.reply);
  }
  // 70 s covers several guard and ring intervals, so a stray late result code would show here.
  EXPECT_EQ(Say("", 70000), "");  // nothing more comes, whatever the outcome
  EXPECT_EQ(modem->LastDialMode(), d.mode);
  EXPECT_EQ(modem->LastDialled(), d.number);
  EXPECT_EQ(line.A().DCD(), d.outcome == DialOutcome::Connect);
  EXPECT_EQ(modem->InCall(), d.outcome == DialOutcome::Connect);
}

// Pulse shows that spaces in the number are dropped ("12 34" gives "1234"); ByHand shows that ATD
// with no digits still dials, with mode ' ' and an empty number.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ModemDial,
    ::testing::Values(DialCase{"Connect", DialOutcome::Connect, "ATDT0221234567\r", "\r\nCONNECT\r\n", 'T', "0221234567"},
                      DialCase{"Pulse", DialOutcome::Connect, "ATDP 12 34\r", "\r\nCONNECT\r\n", 'P', "1234"},
                      DialCase{"ByHand", DialOutcome::Connect, "ATD\r", "\r\nCONNECT\r\n", ' ', ""},
                      DialCase{"Busy", DialOutcome::Busy, "ATDT1\r", "\r\nBUSY\r\n", 'T', "1"},
                      DialCase{"NoDialtone", DialOutcome::NoDialtone, "ATDT1\r", "\r\nNO DIALTONE\r\n", 'T', "1"},
                      DialCase{"NoCarrier", DialOutcome::NoCarrier, "ATDT1\r", "\r\nNO CARRIER\r\n", 'T', "1"},
                      DialCase{"Silence", DialOutcome::Silence, "ATDT1\r", "", 'T', "1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModemRig, DeadModemAnswersNothing) {
  Start();
  modem->SetDead(true);
  EXPECT_EQ(Say("AT\r", 3000), "");
}

TEST_F(ModemRig, CallPassesBytesBothWaysAndRaisesCarrierOnBothSides) {
  Start();
  Connect();
  EXPECT_TRUE(far.B().DCD());
  std::string atFar;
  far.B().OnTriggerAvail = [&](std::size_t) { atFar += far.B().GetAll(); };
  // The "+++" follows data with no guard time before it, so it passes to the far side as data.
  EXPECT_EQ(Say("/?!\r\nAT\r\n+++"), "");  // data, nothing answers in the modem
  EXPECT_EQ(atFar, "/?!\r\nAT\r\n+++");
  far.B().PutString("/QVN5ZUQ\r\n");
  p.RunFor(100);
  EXPECT_EQ(got, "/QVN5ZUQ\r\n");
  EXPECT_EQ(modem->Escapes(), 0);  // "+++" right after data is no escape
}

TEST_F(ModemRig, EscapeWithGuardTimesThenHangUp) {
  Start();
  Connect();
  // 1100 ms of silence exceeds the 1000 ms guard time, so the pluses that follow have their first
  // guard time.
  p.RunFor(1100);
  EXPECT_EQ(Say("+++", 500), "");  // the second guard time has not passed yet
  // The OK comes only after a second 1000 ms guard time since the last plus, which ends inside the
  // 500 + 700 ms waited.
  EXPECT_EQ(Say("", 700), "\r\nOK\r\n");
  EXPECT_TRUE(modem->InCall());
  EXPECT_FALSE(modem->DataMode());
  far.B().PutString("lost");  // the far side's bytes do not reach the computer now
  EXPECT_EQ(Say("ATO\r"), "\r\nCONNECT\r\n");
  p.RunFor(1100);
  // The same guard-time sequence again, waited out in one go, gives the second escape counted
  // below.
  Say("+++", 1200);
  EXPECT_EQ(Say("ATH\r"), "\r\nOK\r\n");
  EXPECT_FALSE(modem->InCall());
  EXPECT_FALSE(line.A().DCD());
  EXPECT_EQ(modem->Hangups(), 1);
  EXPECT_EQ(modem->Escapes(), 2);
}

TEST_F(ModemRig, DtrDropHangsUp) {
  Start();
  Connect();
  // With the default DTR following, 500 ms with DTR low hangs up; DTR is raised again afterwards
  // so the next AT is answered.
  line.A().SetDTR(false);
  p.RunFor(500);
  line.A().SetDTR(true);
  EXPECT_FALSE(modem->InCall());
  EXPECT_FALSE(line.A().DCD());
  EXPECT_FALSE(far.B().DCD());
  EXPECT_EQ(Say("AT\r"), "\r\nOK\r\n");  // back in command mode
}

TEST_F(ModemRig, CarrierLossSaysNoCarrier) {
  Start();
  Connect();
  got.clear();
  modem->DropCarrier();
  p.RunFor(100);
  EXPECT_EQ(got, "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(line.A().DCD());
}

TEST_F(ModemRig, IncomingCallRingsUntilAnswered) {
  HayesModemConfig c;
  c.connectDelayMs = 1000;
  Start(c);
  Say("ATE0\r");
  got.clear();
  modem->IncomingCall();
  p.RunFor(13000);
  EXPECT_EQ(got, "\r\nRING\r\n\r\nRING\r\n\r\nRING\r\n");  // at 0, 6 and 12 s
  // ATA connects after the 1000 ms connect delay, within the 1100 ms window.
  EXPECT_EQ(Say("ATA\r", 1100), "\r\nCONNECT\r\n");
  EXPECT_TRUE(modem->InCall());
  EXPECT_EQ(modem->RingsSent(), 3);
}

TEST_F(ModemRig, AutoAnswerAfterS0Rings) {
  HayesModemConfig c;
  c.connectDelayMs = 1000;
  Start(c);
  // E0 and S0=2 on one line: several commands are taken from the same AT line.
  Say("ATE0S0=2\r");
  got.clear();
  modem->IncomingCall();
  p.RunFor(8000);
  // Rings at 0 s and 6 s, auto-answer after the second ring, CONNECT 1000 ms later at about 7 s,
  // inside the 8000 ms run.
  EXPECT_EQ(got, "\r\nRING\r\n\r\nRING\r\n\r\nCONNECT\r\n");
}

}  // namespace
}  // namespace corvant::sim

namespace corvant::sim {
namespace {

// A dial line ended by CR LF dials as one ended by CR; any other character
// during the call set-up aborts it.
TEST_F(ModemRig, LineFeedAfterTheDialLineDoesNotAbortTheCall) {
  Start();
  Say("ATE0\r");
  EXPECT_EQ(Say("ATDT1\r\n", 5000), "\r\nCONNECT\r\n");
  EXPECT_TRUE(modem->InCall());
  // The first modem is destroyed before Start builds a second one on the same two ports.
  modem.reset();
  Start();
  Say("ATE0\r");
  // The 'x' arrives during the call set-up and aborts it, so the dial ends in NO CARRIER instead
  // of CONNECT.
  EXPECT_EQ(Say("ATDT1\rx", 5000), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(modem->InCall());
}

}  // namespace
}  // namespace corvant::sim
