// The LZM generation test: six test commands, newest firmware first, until
// the meter accepts one; the accepted one gives the generation, its log
// lines and where the connection goes on. Also the "R1_sync()" length rule,
// a meter that accepts none, reads without block check, and a restarted
// sign-on that begins the series anew.
#include "tests/meter-engine/iec/iec_fixture.h"

namespace iectest {
namespace {

const char* const kTests[6] = {"R1_REG13()", "E2_SETENA(1)", "R1_sommer()", "R1_sync()", "R1_mrtime()", "R1_tim()"};

std::string FramedCommand(const std::string& plain) {
  return Framed('\x01', plain.substr(0, 2) + "\x02" + plain.substr(2));
}

struct GenerationCase {
  int generation;
  int index;  // of the accepted test command, 1..6
  const char* line;
};
void PrintTo(const GenerationCase& c, std::ostream* os) { *os << "G" << c.generation << "_command" << c.index; }

const GenerationCase kGenerations[] = {
    {6, 1, "LZM v. 1.21 - 1.22"}, {5, 2, "LZM v. 1.18 - 1.20"}, {4, 3, "LZM v. 1.14 - 1.17"},
    {3, 4, "LZM v. 1.12 - 1.13"}, {2, 5, "LZM v. 1.09 - 1.11"}, {1, 6, "LZM v. 1.00 - 1.08"},
};

class IecLzm : public IecFixture, public ::testing::WithParamInterface<std::tuple<GenerationCase, TLZQJMode>> {};

TEST_P(IecLzm, FindsTheGeneration) {
  const auto& [c, mode] = GetParam();
  IecMeterConfig cfg = IecPreset(IecFamily::Lzm);
  cfg.lzmGeneration = c.generation;
  MakeMeter(cfg);
  MakeIecEngine(mode);
  lzqj->Connect();
  ASSERT_TRUE(sim.RunUntil([&] { return connects > 0 && lzqj->MachineState == 1; }, 60000));
  sim.RunFor(500);

  EXPECT_EQ(lzqj->vLZM, c.generation);
  const std::string tag = " [ms_WaitForAcceptTestCommand]";
  EXPECT_TRUE(Logged("Status: Polecenie przyjęte \"" + std::string(kTests[c.index - 1]) + "\"" + tag));
  EXPECT_TRUE(Logged(c.line));
  EXPECT_TRUE(Logged("Status: Connected" + std::to_string(4 + c.index) + tag));
  EXPECT_TRUE(Logged(std::string("Status: FConnected=True ") + (c.index == 4 ? " " : "") + "[ms_WaitForAcceptTestCommand]"));
  EXPECT_EQ(connects, 1);
  // Each test command up to the accepted one went out once, in order; none after it.
  for (int k = 0; k < 6; ++k) {
    if (k == 1) continue;  // "E2_SETENA(1)" is counted below
    EXPECT_EQ(CountRequests(FramedCommand(kTests[k])), k < c.index ? 1 : 0) << kTests[k];
  }
  const bool programming = c.generation >= 5 && mode == lcmRRW;
  EXPECT_EQ(Saw(34), programming);
  EXPECT_EQ(lzqj->FirstOffSetena, programming);
  EXPECT_EQ(CountRequests(FramedCommand("E2_SETENA(1)")), (c.index >= 2 ? 1 : 0) + (programming ? 1 : 0));
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Generations, IecLzm,
                         ::testing::Combine(::testing::ValuesIn(kGenerations), ::testing::Values(lcmRR, lcmRRW)),
                         [](const auto& i) {
                           return "G" + std::to_string(std::get<0>(i.param).generation) +
                                  (std::get<1>(i.param) == lcmRR ? "_RR" : "_RRW");
                         });

// "R1_sync()" proves the generation only with 14 characters in brackets; a
// meter of the next generation down answers it otherwise and is found by the
// next command.
TEST_F(IecFixture, SyncAnswerOfAnotherLengthIsPassedOver) {
  const struct {
    std::string inner;
    int vLZM;
  } cases[] = {{"26-03-16 10:0", 2}, {"26-03-16 10:000", 2}, {"26-03-16 10:00", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inner);
    IecMeterConfig cfg = IecPreset(IecFamily::Lzm);
    cfg.lzmGeneration = 2;
    MakeMeter(cfg);
    iec->SetAnswer("R1_sync()", "_sync(" + c.inner + ")");
    MakeIecEngine(lcmRR);
    connects = 0;
    lzqj->Connect();
    ASSERT_TRUE(sim.RunUntil([&] { return connects > 0 && lzqj->MachineState == 1; }, 60000));
    EXPECT_EQ(lzqj->vLZM, c.vLZM);
    lzqj.reset();
    log.clear();
  }
}

// None of the six accepted: the connection ends (step result -20) without a report.
TEST_F(IecFixture, NoTestCommandAccepted) {
  IecMeterConfig cfg = IecPreset(IecFamily::Lzm);
  cfg.lzmGeneration = 0;  // firmware none of the commands knows
  MakeMeter(cfg);
  MakeIecEngine(lcmRRW);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(60000));
  for (const char* t : kTests) EXPECT_EQ(CountRequests(FramedCommand(t)), 1) << t;
  EXPECT_EQ(lzqj->vLZM, 0);
  EXPECT_EQ(connects, 0);
  EXPECT_TRUE(SawResult(-20));
  EXPECT_FALSE(Saw(34));
  EXPECT_TRUE(errors.empty() || errors == std::vector<std::int32_t>{-20});
}

// An LZM answering without block check: its reads are collected by the data
// wait of such answers.
TEST_F(IecFixture, LzmReadsWithoutBlockCheck) {
  IecMeterConfig cfg = IecPreset(IecFamily::Lzm);
  cfg.lzmGeneration = 3;
  cfg.bcc = corvant::sim::IecBccStyle::NoEtx;
  MakeMeter(cfg);
  MakeIecEngine(lcmRR);
  lzqj->Connect();
  ASSERT_TRUE(sim.RunUntil([&] { return connects > 0 && lzqj->MachineState == 1; }, 60000));
  EXPECT_EQ(lzqj->vLZM, 3);
  EXPECT_FALSE(lzqj->isbcc);
  ASSERT_TRUE(lzqj->SendCommand("R1C.1.0()"));
  ASSERT_TRUE(sim.RunUntil([&] { return !completed.empty(); }, 30000));
  EXPECT_EQ(completed, std::vector<std::string>{"R1C.1.0()"});
  EXPECT_TRUE(Saw(65));
  ASSERT_FALSE(lzqj->DataList().empty());
  EXPECT_NE(lzqj->DataList().back().find("C.1.0(12345678)"), std::string::npos);
  EXPECT_TRUE(errors.empty());
}

// A sign-on restarted without the connection reset (as the modem restart does)
// finds the index and generation of an earlier series: the series starts again
// from its first command and finds the meter's own generation.
TEST_F(IecFixture, RestartedSignOnStartsTheSeriesAgain) {
  IecMeterConfig cfg = IecPreset(IecFamily::Lzm);
  cfg.lzmGeneration = 6;
  MakeMeter(cfg);
  MakeIecEngine(lcmRR);
  auto recorded = lzqj->OnChangeState;
  bool planted = false;
  lzqj->OnChangeState = [&, recorded](TCustomLZQJ& s) {
    recorded(s);
    if (s.MachineState == 31 && !planted) {
      s.acttestcom = 5;  // left by an earlier series that found generation 2
      s.vLZM = 2;
      planted = true;
    }
  };
  lzqj->Connect();
  ASSERT_TRUE(sim.RunUntil([&] { return lzqj->MachineState == 1 && lzqj->vLZM == 6; }, 60000));
  ASSERT_TRUE(planted);
  std::vector<std::string> tests;
  for (const auto& r : requests)
    for (const char* t : kTests)
      if (r == FramedCommand(t)) tests.push_back(t);
  EXPECT_EQ(tests, std::vector<std::string>{"R1_REG13()"});
  EXPECT_TRUE(Logged("Status: Connected5 [ms_WaitForAcceptTestCommand]"));
  EXPECT_FALSE(SawResult(-20));
}

}  // namespace
}  // namespace iectest
