// An LZM meter behind the modem: the engine dials, signs on and runs the LZM
// test series; a reading started again on the standing call signs on anew and
// runs the series again from its first test command, finding the same
// generation, never sending more than the six test commands.
#include <gtest/gtest.h>

#include "tests/meter-engine/links/links_fixture.h"

namespace linkstest {
namespace {

// The test commands, newest firmware first.
const char* const kTests[6] = {"R1_REG13()", "E2_SETENA(1)", "R1_sommer()", "R1_sync()", "R1_mrtime()", "R1_tim()"};

// A test command as it reaches the meter: SOH, command letters, STX, data, ETX, BCC.
std::string FramedTest(const std::string& plain) {
  const std::string f = "\x01" + plain.substr(0, 2) + "\x02" + plain.substr(2) + "\x03";
  return f + static_cast<char>(IecBcc(f, 1));
}

// The test commands among the meter's requests from `from` on, in order.
std::vector<std::string> TestCommandsFrom(const std::vector<std::string>& requests, std::size_t from) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < requests.size(); ++i)
    for (const char* t : kTests)
      if (requests[i] == FramedTest(t)) out.push_back(t);
  return out;
}

struct RestartCase {
  int generation;
  int index;  // of the test command the meter accepts, 1..6
  const char* line;
};
void PrintTo(const RestartCase& c, std::ostream* os) { *os << "G" << c.generation << "_command" << c.index; }

class ModemLzmRestart : public LinksFixture, public ::testing::WithParamInterface<RestartCase> {
 protected:
  // A series from ReadByModem up to the meter's generation found and the
  // engine idle on the carrier again; the test commands it sent.
  std::vector<std::string> RunSeries() {
    const std::size_t from = iec->Requests().size();
    connects = 0;
    lzqj->ReadByModem();
    const bool done = sim.RunUntil([&] { return (connects > 0 && lzqj->MachineState == 1) || disconnects > 0; },
                                   120000);
    EXPECT_TRUE(done);
    sim.RunFor(500);
    return TestCommandsFrom(iec->Requests(), from);
  }

  void ExpectGenerationFound(const RestartCase& c) {
    const std::string tag = " [ms_WaitForAcceptTestCommand]";
    EXPECT_EQ(lzqj->vLZM, c.generation);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(LoggedCount("Status: Polecenie przyjęte \"" + std::string(kTests[c.index - 1]) + "\"" + tag), 1);
    EXPECT_EQ(LoggedCount("Status: Connected" + std::to_string(4 + c.index) + tag), 1);
    EXPECT_EQ(LoggedCount(std::string("Status: FConnected=True ") + (c.index == 4 ? " " : "") + "[ms_WaitForAcceptTestCommand]"), 1);
    EXPECT_FALSE(LoggedContaining("Status: Connected3 "));  // no connection before the series found the generation
    EXPECT_EQ(LoggedCount(c.line), 1);
    int generationLines = 0;
    for (const auto& l : log) generationLines += l.rfind("LZM v. ", 0) == 0;
    EXPECT_EQ(generationLines, 1);
    EXPECT_EQ(lzqj->MachineState, 1);
    EXPECT_TRUE(lzqj->Connected());
  }
};

TEST_P(ModemLzmRestart, SecondSeriesStartsAtTheFirstCommandAndFindsTheSameGeneration) {
  const RestartCase& c = GetParam();
  MakeModem(Landline());
  IecMeterConfig cfg = IecPreset(IecFamily::Lzm);
  cfg.lzmGeneration = c.generation;
  iec = std::make_unique<IecMeter>(sim, pipe->B(), cfg);
  ModemEngine(lcmRR);

  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(1, 20000));
  ASSERT_EQ(modemConnects, 1);

  std::vector<std::string> expected(kTests, kTests + c.index);
  {
    SCOPED_TRACE("first series");
    log.clear();
    EXPECT_EQ(RunSeries(), expected);
    ExpectGenerationFound(c);
  }
  const int sessionsBefore = iec->Sessions();
  {
    SCOPED_TRACE("series after the restart on the standing call");
    log.clear();
    EXPECT_EQ(RunSeries(), expected);
    ExpectGenerationFound(c);
  }
  EXPECT_EQ(iec->Sessions(), sessionsBefore + 1);  // a sign-on of its own
  EXPECT_TRUE(modem->InCall());
  EXPECT_EQ(modem->Dials(), 1);
  EXPECT_EQ(disconnects, 0);
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
}

const RestartCase kCases[] = {
    {3, 4, "LZM v. 1.12 - 1.13"},  // "R1_sync()" with its 14 characters
    {2, 5, "LZM v. 1.09 - 1.11"},
    {1, 6, "LZM v. 1.00 - 1.08"},  // the last of the six
};

INSTANTIATE_TEST_SUITE_P(LaterGenerations, ModemLzmRestart, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return "G" + std::to_string(i.param.generation); });

// A meter that accepts none of the six: each series on the standing call
// sends each test command once, never a seventh, and ends only the meter
// dialogue: the call stays up for the next reading.
TEST_F(LinksFixture, NoneAcceptedAfterRestartSendsSixAndKeepsTheCall) {
  MakeModem(Landline());
  IecMeterConfig cfg = IecPreset(IecFamily::Lzm);
  cfg.lzmGeneration = 0;
  iec = std::make_unique<IecMeter>(sim, pipe->B(), cfg);
  ModemEngine(lcmRR);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(1, 20000));
  const std::vector<std::string> all(kTests, kTests + 6);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::size_t from = iec->Requests().size();
    meterDisconnects = 0;
    lzqj->ReadByModem();
    ASSERT_TRUE(sim.RunUntil([&] { return meterDisconnects > 0 || disconnects > 0; }, 120000));
    sim.RunFor(500);
    EXPECT_EQ(TestCommandsFrom(iec->Requests(), from), all);
    EXPECT_EQ(lzqj->vLZM, 0);
    EXPECT_EQ(connects, 0);
    EXPECT_EQ(disconnects, 0);
    EXPECT_TRUE(modem->InCall());
  }
}

}  // namespace
}  // namespace linkstest
