/*
 * Tests DrwAdapter end to end through a simulated Hayes modem: the rig dials from the computer
 * side, then the tests check the greeting, password handling, meter pass-through and a second
 * call.
 */
#include "tests/sim/drw_adapter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/hayes_modem.h"
#include "tests/sim/peer_kit.h"

namespace corvant::sim {
namespace {

using platform::sim::SimLine;
using platform::sim::SimPlatform;

const std::string kSoh(1, '\x01'), kEot(1, '\x04');
std::string PasswordMessage(const std::string& pw) { return kSoh + "0100PI" + pw + kEot; }

// Computer - modem line - modem - call - DRW adapter - meter line.
struct DrwRig : ::testing::Test {
  SimPlatform p;
  SimLine line{p};
  PortPipe call{p};
  SimLine meterLine{p};
  std::unique_ptr<HayesModem> modem;
  std::unique_ptr<DrwAdapter> drw;
  std::string got;

  void Start(DrwAdapterConfig c) {
    HayesModemConfig mc;
    // With a 1000 ms connect delay, the 1200 ms run below is enough to see CONNECT.
    mc.connectDelayMs = 1000;
    modem = std::make_unique<HayesModem>(p, line.B(), &call.A(), mc);
    drw = std::make_unique<DrwAdapter>(p, call.B(), &meterLine.A(), c);
    line.A().SetBaud(mc.baud);
    line.A().Open();
    line.A().OnTriggerAvail = [this](std::size_t) { got += line.A().GetAll(); };
    meterLine.A().Open();
    // Echo off, so each Say returns only the far end's answers.
    Say("ATE0\r");
    ASSERT_EQ(Say("ATDT1\r", 1200), "\r\nCONNECT\r\n");
  }
  // Clears got, writes s from the computer side and runs ms of simulated time, returning whatever
  // arrived meanwhile.
  std::string Say(const std::string& s, std::uint32_t ms = 300) {
    got.clear();
    line.A().PutString(s);
    p.RunFor(ms);
    return got;
  }
};

TEST_F(DrwRig, AsksForThePasswordThenPassesTheMeterThrough) {
  DrwAdapterConfig c;
  c.password = "1234";
  Start(c);
  // An empty Say only waits: 600 ms covers the default 500 ms greeting delay plus the 50 ms reply
  // delay.
  EXPECT_EQ(Say("", 600), "\r\nDRW 2.10\r\nHASLO: ");
  // Before the password, bytes neither reach the meter nor draw a reply.
  EXPECT_EQ(Say("/?!\r\n"), "");  // not before the password
  EXPECT_EQ(meterLine.B().GetAll(), "");
  EXPECT_EQ(Say(PasswordMessage("1234")), kSoh + "0100T" + kEot);
  EXPECT_TRUE(drw->Transparent());
  Say("/?!\r\n");
  EXPECT_EQ(meterLine.B().GetAll(), "/?!\r\n");
  meterLine.B().PutString("/QVN5zUQ\r\n");
  p.RunFor(300);
  EXPECT_EQ(got, "/QVN5zUQ\r\n");
}

struct GreetingCase {
  const char* name;
  std::string password;
  bool both;
  bool deniedText;
  const char* greeting;
  std::string rejection;
};
// Prints a case by its name in gtest messages.
void PrintTo(const GreetingCase& c, std::ostream* os) { *os << c.name; }

class DrwGreetings : public DrwRig, public ::testing::WithParamInterface<GreetingCase> {};

TEST_P(DrwGreetings, GreetsAndRejectsWrongPasswords) {
  const GreetingCase& g = GetParam();
  DrwAdapterConfig c;
  c.password = g.password;
  c.greetBoth = g.both;
  c.deniedText = g.deniedText;
  Start(c);
  EXPECT_EQ(Say("", 600), g.greeting);
  EXPECT_EQ(drw->Transparent(), g.password.empty());
  if (g.password.empty()) return;
  // Each wrong password draws the same rejection; the adapter never hangs up after repeated tries.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Say(PasswordMessage("0000")), g.rejection);
  EXPECT_FALSE(drw->Transparent());
  EXPECT_EQ(drw->Passwords(), (std::vector<std::string>{"0000", "0000", "0000"}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DrwGreetings,
    ::testing::Values(GreetingCase{"ReadyAtOnce", "", false, false, "\r\nDRW 2.10\r\nDRW>", ""},
                      GreetingCase{"Password", "1234", false, false, "\r\nDRW 2.10\r\nHASLO: ", kSoh + "0100N" + kEot},
                      GreetingCase{"PasswordAndPromptTogether", "1234", true, false, "\r\nDRW 2.10\r\nHASLO: \r\nDRW>",
                                   kSoh + "0100N" + kEot},
                      GreetingCase{"DeniedInWords", "1234", false, true, "\r\nDRW 2.10\r\nHASLO: ", "\r\nDRW: BRAK DOSTEPU\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DrwRig, NewCallGreetsAgain) {
  DrwAdapterConfig c;
  Start(c);
  p.RunFor(600);
  EXPECT_TRUE(drw->Transparent());
  // The test expects the resulting carrier drop to end transparency and a fresh dial to greet
  // again.
  line.A().SetDTR(false);  // the computer hangs up
  p.RunFor(100);
  line.A().SetDTR(true);
  EXPECT_FALSE(drw->Transparent());
  Say("ATDT1\r", 1200);
  EXPECT_EQ(Say("", 600), "\r\nDRW 2.10\r\nDRW>");
  // One greeting per call: the first one and the redial.
  EXPECT_EQ(drw->Greetings(), 2);
}

}  // namespace
}  // namespace corvant::sim
