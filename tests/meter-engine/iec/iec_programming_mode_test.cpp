// Programming mode of an LZQJ meter in the writing mode: "E2_SETENA(1)" is
// acknowledged and the machine waits idle; leaving sends "E2_SETENA(0)"
// twice; a NAK costs one try; five unanswered sends end the connection.
#include "tests/meter-engine/iec/iec_fixture.h"

namespace iectest {
namespace {

const std::string kSetenaOn = Framed('\x01', "E2\x02_SETENA(1)");
const std::string kSetenaOff = Framed('\x01', "E2\x02_SETENA(0)");

class IecSetena : public IecFixture {
 protected:
  void Start() {
    MakeMeter(IecPreset(IecFamily::Lzqj));
    MakeIecEngine(lcmRRW);
    lzqj->Connect();
  }
};

TEST_F(IecSetena, OpensProgrammingModeAndClosesItTwiceOnTheWayOut) {
  EXPECT_EQ(Hex(kSetenaOn), "01 45 32 02 5F 53 45 54 45 4E 41 28 31 29 03 11");
  EXPECT_EQ(Hex(kSetenaOff), "01 45 32 02 5F 53 45 54 45 4E 41 28 30 29 03 10");
  Start();
  ASSERT_TRUE(sim.RunUntil([&] { return Saw(35) && lzqj->MachineState == 1; }, 60000));
  EXPECT_EQ(CountRequests(kSetenaOn), 1);
  EXPECT_TRUE(MeterAcknowledged());
  EXPECT_TRUE(lzqj->FirstOffSetena);
  EXPECT_EQ(lzqj->LastCommand, "SETENA(1)");
  EXPECT_EQ(connects, 1);

  lzqj->Disconnect();
  ASSERT_TRUE(RunUntilDisconnected(30000));
  EXPECT_EQ(CountRequests(kSetenaOff), 2);
  EXPECT_TRUE(Saw(92));
  EXPECT_FALSE(lzqj->FirstOffSetena);
  // Both go before the break that ends the session.
  const std::string sent = Sent();
  const auto lastOff = sent.rfind(kSetenaOff);
  const auto brk = sent.find("\x01" "B0\x03", sent.find(kSetenaOff));
  ASSERT_NE(lastOff, std::string::npos);
  EXPECT_TRUE(brk == std::string::npos || brk > lastOff);
  EXPECT_TRUE(errors.empty() || errors == std::vector<std::int32_t>{-20});
}

// A NAK costs one try: an LZM of the fifth generation, found by its
// acknowledged "E2_SETENA(1)", enters programming mode with a clean answer
// buffer; the meter refuses that send once and takes the next.
TEST_F(IecSetena, ANakCostsOneTry) {
  IecMeterConfig cfg = IecPreset(IecFamily::Lzm);
  cfg.lzmGeneration = 5;
  MakeMeter(cfg);
  MakeIecEngine(lcmRRW);
  iec->OnRequest = [this](const std::string& m) {
    requests.push_back(m);
    if (m == kSetenaOn && CountRequests(kSetenaOn) == 2) iec->SetNakReplies(1);
  };
  lzqj->Connect();
  ASSERT_TRUE(sim.RunUntil([&] { return Saw(35) && lzqj->MachineState == 1; }, 60000));
  sim.RunFor(1000);
  // The test command, the send of state 34 and one more after the NAK.
  EXPECT_EQ(CountRequests(kSetenaOn), 3);
  EXPECT_EQ(lzqj->ActualSETENA, 1);
  EXPECT_EQ(lzqj->vLZM, 5);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(lzqj->MachineState, 1);
}

// A meter that keeps silent: five sends 3000 ms apart, then -9 and -20.
TEST_F(IecSetena, FiveUnansweredSendsEndTheConnection) {
  Start();
  ASSERT_TRUE(RunUntilState(34, 60000));
  iec->SetSilent(true);
  ASSERT_TRUE(RunUntilDisconnected(60000));
  const std::vector<double> sends = ArrivalTimesOf(kSetenaOn);
  ASSERT_EQ(sends.size(), 5u);
  for (std::size_t i = 1; i < sends.size(); ++i) EXPECT_NEAR(sends[i] - sends[i - 1], 3050, 100) << i;
  EXPECT_EQ(errors, (std::vector<std::int32_t>{-9, -20}));
  EXPECT_TRUE(Logged("Status: Zbyt wiele prób wysłania S [ms_WaitForAcceptSetena]"));
  EXPECT_TRUE(Logged("Error: leTooManyTries [ms_WaitForAcceptSetena]"));
  EXPECT_TRUE(Logged("Error: leDisconnect [ms_WaitForAcceptSetena]"));
}

}  // namespace
}  // namespace iectest
