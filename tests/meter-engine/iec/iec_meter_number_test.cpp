// The meter-number wait: VDEW, Landis and ABB meters and the maker's OBIS
// meters are asked for their number, the answer completes the connection
// once (or leads to the daily profile), five silent waits end it; and a
// Landis meter's reads are collected after a sign-on whose P0 went unseen.
#include "tests/meter-engine/iec/iec_fixture.h"

namespace iectest {
namespace {

std::string FramedCommand(const std::string& plain) {
  return Framed('\x01', plain.substr(0, 2) + "\x02" + plain.substr(2));
}

struct NumberCase {
  const char* name;
  IecFamily family;
  TLZQJMode mode;
  std::string query;
  const char* connectedTag;  // nullptr: not connected here
  std::int32_t next;
  std::string followUp;      // sent on the way to the next state ("" none)
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class IecMeterNumber : public IecFixture, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(IecMeterNumber, TheNumberCompletesTheConnectionOnce) {
  const NumberCase& c = GetParam();
  MakeMeter(IecPreset(c.family));
  MakeIecEngine(c.mode);
  lzqj->Connect();
  ASSERT_TRUE(sim.RunUntil([&] { return Saw(49) && Saw(c.next); }, 60000));
  sim.RunFor(200);

  EXPECT_EQ(CountRequests(FramedCommand(c.query)), 1);
  EXPECT_FALSE(lzqj->VDEWNR.empty());
  const std::string tag = " [ms_WaitForMeterNumber]";
  EXPECT_EQ(LoggedCount("Status: FConnected=True" + tag), c.connectedTag ? 1 : 0);
  EXPECT_EQ(connects, c.connectedTag ? 1 : 0);
  for (const char* t : {"15", "16", "17", "18"})
    EXPECT_EQ(Logged("Status: Connected" + std::string(t) + tag), c.connectedTag && std::string(t) == c.connectedTag) << t;
  if (!c.followUp.empty()) {
    EXPECT_EQ(CountRequests(FramedCommand(c.followUp)), 1);
  }
  EXPECT_FALSE(SawResult(-43));
}

INSTANTIATE_TEST_SUITE_P(
    Meters, IecMeterNumber,
    ::testing::Values(NumberCase{"Vdew", IecFamily::Vdew, lcmRR, "R5C.1.0()", "15", 1, ""},
                      NumberCase{"Landis", IecFamily::Landis, lcmRR, "R2D110()", "17", 1, ""},
                      NumberCase{"Abb", IecFamily::Abb, lcmRR, "R5C.1.0()", "17", 1, ""},
                      NumberCase{"Obis", IecFamily::MakerObis, lcmRR, "R1L()", "18", 1, ""},
                      NumberCase{"ObisDaily", IecFamily::MakerObis, lcm24, "R1L()", "18", 53, ""},
                      NumberCase{"LandisDaily", IecFamily::Landis, lcm24, "R2D110()", nullptr, 83, "R50.9.1()"}),
    [](const auto& i) { return std::string(i.param.name); });

struct SilentCase {
  const char* name;
  IecFamily family;
  std::string query;
  std::size_t sends;  // the number query of the maker's OBIS meters counts as the first wait
};
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class IecNoMeterNumber : public IecFixture, public ::testing::WithParamInterface<SilentCase> {};

// A meter that keeps its number: each wait takes 2000 ms and resends the
// query with a 1000 ms pause after it, up to the fifth wait; then -43.
TEST_P(IecNoMeterNumber, SilentWaitsEndTheConnection) {
  const SilentCase& c = GetParam();
  MakeMeter(IecPreset(c.family));
  MakeIecEngine(lcmRR);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(49, 60000));
  iec->SetSilent(true);
  ASSERT_TRUE(RunUntilDisconnected(60000));
  const std::vector<double> sends = ArrivalTimesOf(FramedCommand(c.query));
  ASSERT_EQ(sends.size(), c.sends);
  EXPECT_NEAR(sends[1] - sends[0], 2150, 150);  // the first wait, from the next step on
  for (std::size_t i = 2; i < sends.size(); ++i) EXPECT_NEAR(sends[i] - sends[i - 1], 3000, 50) << i;
  EXPECT_EQ(errors, std::vector<std::int32_t>{-43});
  EXPECT_TRUE(Logged("Error: leNoNumber [ms_WaitForMeterNumber]"));
  EXPECT_EQ(connects, 0);
}

INSTANTIATE_TEST_SUITE_P(Meters, IecNoMeterNumber,
                         ::testing::Values(SilentCase{"Vdew", IecFamily::Vdew, "R5C.1.0()", 5},
                                           SilentCase{"Landis", IecFamily::Landis, "R2D110()", 5},
                                           SilentCase{"Abb", IecFamily::Abb, "R5C.1.0()", 5},
                                           SilentCase{"Obis", IecFamily::MakerObis, "R1L()", 4}),
                         [](const auto& i) { return std::string(i.param.name); });

// An ABB meter whose number came only at the second wait: its next connection
// still waits five times.
TEST_F(IecFixture, AbbWaitsFiveTimesOnEveryConnection) {
  MakeMeter(IecPreset(IecFamily::Abb));
  iec->OnRequest = [this](const std::string& m) {
    requests.push_back(m);
    if (m == FramedCommand("R5C.1.0()") && CountRequests(m) == 1) iec->LoseNextAnswer();
  };
  MakeIecEngine(lcmRR);
  lzqj->Connect();
  ASSERT_TRUE(sim.RunUntil([&] { return connects == 1 && lzqj->MachineState == 1; }, 60000));
  EXPECT_EQ(CountRequests(FramedCommand("R5C.1.0()")), 2);
  lzqj->Disconnect();
  ASSERT_TRUE(RunUntilDisconnected(30000));

  requests.clear();
  errors.clear();
  disconnects = 0;
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(49, 60000));
  iec->SetSilent(true);
  ASSERT_TRUE(RunUntilDisconnected(60000));
  EXPECT_EQ(ArrivalTimesOf(FramedCommand("R5C.1.0()")).size(), 2u + 5u);
  EXPECT_EQ(errors, std::vector<std::int32_t>{-43});
}

// A Landis meter whose P0 went unseen (the sign-on takes it as given): its
// reads announce no block check, and the answer is still collected.
TEST_F(IecFixture, LandisReadAfterAnUnseenP0IsAnswered) {
  MakeMeter(IecPreset(IecFamily::Landis));
  iec->OnRequest = [this](const std::string& m) {
    requests.push_back(m);
    if (!m.empty() && m[0] == '\x06') iec->LoseNextAnswer();  // the P0 after the option select
  };
  MakeIecEngine(lcmRR);
  lzqj->Connect();
  ASSERT_TRUE(sim.RunUntil([&] { return connects == 1 && lzqj->MachineState == 1; }, 60000));
  ASSERT_FALSE(lzqj->isbcc);
  ASSERT_TRUE(lzqj->ZMD);
  ASSERT_TRUE(lzqj->SendCommand("R2C001()"));
  ASSERT_TRUE(sim.RunUntil([&] { return !completed.empty(); }, 30000));
  EXPECT_EQ(completed, std::vector<std::string>{"R2C001()"});
  EXPECT_EQ(CountRequests(FramedCommand("R2C001()")), 1);
  ASSERT_FALSE(lzqj->DataList().empty());
  EXPECT_NE(lzqj->DataList().back().find("C001("), std::string::npos);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace iectest
