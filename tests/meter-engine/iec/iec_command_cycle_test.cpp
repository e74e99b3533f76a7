// The command cycle with an LZQJ meter in lcmRR: reads through states 3 and
// 2, writes through 3 and 4, resends after NAK, bad block checks and
// silence, the give-up after MaxTries and the pause back-off.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "meter-engine/online/online_record.h"
#include "tests/meter-engine/iec/iec_fixture.h"

namespace iectest {
namespace {

class IecCommandCycle : public IecFixture {
 protected:
  void SetUp() override {
    MakeMeter(IecPreset(IecFamily::Lzqj));
    iec->SetAnswer("R1T()", "T(0012.5*kWh)");
    MakeIecEngine(lcmRR);
    lzqj->Connect();
    ASSERT_TRUE(RunUntilState(1, 30000));
    ASSERT_TRUE(Logged("Status: Connected2 [ms_WaitForP0]"));
    requests.clear();
    states.clear();
    results.clear();
  }
  // Sends `cmd` and runs until it completed or the link ended.
  void Run(const std::string& cmd, std::uint32_t limitMs = 60000) {
    const std::size_t before = completed.size();
    lzqj->SendCommand(cmd);
    sim.RunUntil([&] { return completed.size() > before || disconnects > 0; }, limitMs);
  }
  // The state-3 pauses in the order the sends took them.
  std::vector<std::int32_t> pauses;
  void RecordPauses() {
    lzqj->OnChangeState = [this](TCustomLZQJ& s) {
      if (s.MachineState == 3) pauses.push_back(s.SendTimeOut);
      states.push_back(s.MachineState);
      results.push_back(s.StepResult);
    };
  }
};

const std::string kRead = Framed('\x01', "R1\x02T()");
const std::string kSetena = Framed('\x01', "E2\x02_SETENA(1)");
const std::string kWrite = Framed('\x01', "W1\x02T(123)");

TEST_F(IecCommandCycle, SignOnThenReadsAndWrites) {
  EXPECT_EQ(connects, 1);
  Run("R1T()");
  EXPECT_EQ(requests, std::vector<std::string>{kRead});
  ASSERT_EQ(completed, std::vector<std::string>{"R1T()"});
  EXPECT_EQ(Hex(lzqj->DataList().back()), Hex(iec->Replies().back()));
  EXPECT_TRUE(Saw(2));
  EXPECT_EQ(lzqj->MachineState, 1);

  states.clear();
  Run("E2_SETENA(1)");
  Run("W1T(123)");
  EXPECT_EQ(completed, (std::vector<std::string>{"R1T()", "E2_SETENA(1)", "W1T(123)"}));
  EXPECT_EQ(Hex(requests[1]), Hex(kSetena));
  EXPECT_EQ(Hex(requests[2]), Hex(kWrite));
  EXPECT_EQ(iec->Written("T"), "123");
  EXPECT_TRUE(Saw(4));
  EXPECT_TRUE(Logged("Status: Polecenie przyjęte \"W1T(123)\" [ms_WaitForAcceptCommand]"));
  EXPECT_TRUE(errors.empty());
}

TEST_F(IecCommandCycle, RejectedCommandIsSentAgain) {
  iec->SetNakReplies(1);
  Run("E2_SETENA(1)");
  EXPECT_EQ(CountRequests(kSetena), 2);
  EXPECT_EQ(completed, std::vector<std::string>{"E2_SETENA(1)"});
  EXPECT_TRUE(SawResult(leCommandRejected));
  EXPECT_TRUE(Logged("Status: Polecenie odrzucone \"E2_SETENA(1)\" [ms_WaitForAcceptCommand]"));
}

TEST_F(IecCommandCycle, GivesUpAfterMaxTries) {
  iec->SetNakReplies(-1);
  Run("E2_SETENA(1)");
  EXPECT_EQ(CountRequests(kSetena), 3);
  EXPECT_TRUE(completed.empty());
  EXPECT_EQ(errors, (std::vector<std::int32_t>{leTooManyTries, leDisconnect}));
  EXPECT_TRUE(Logged("Error: leTooManyTries [ms_SendCommand]"));
  EXPECT_TRUE(Logged("Error: leDisconnect [ms_SendCommand]"));
  EXPECT_EQ(disconnects, 1);
}

// ACK and NAK in the same interval: the NAK decides, the command is not
// reported as completed and goes out again (and the resend counts).
TEST_F(IecCommandCycle, AckAndNakTogetherCountAsRejected) {
  int seen = 0;
  iec->OnRequest = [&](const std::string& r) {
    requests.push_back(r);
    if (r == kSetena && seen++ == 0) {
      iec->LoseNextAnswer();
      line.B().PutBlock("\x06\x15");
    }
  };
  Run("E2_SETENA(1)");
  EXPECT_EQ(CountRequests(kSetena), 2);
  EXPECT_EQ(completed, std::vector<std::string>{"E2_SETENA(1)"});
  EXPECT_EQ(lzqj->CommandCounter, 2);
  EXPECT_TRUE(SawResult(leCommandRejected));
}

TEST_F(IecCommandCycle, BadBlockCheckOfAReadIsReadAgain) {
  iec->SetBadBcc(1);
  Run("R1T()");
  EXPECT_EQ(CountRequests(kRead), 2);
  EXPECT_EQ(completed, std::vector<std::string>{"R1T()"});
  EXPECT_TRUE(SawResult(leDataCRCFailed));
  EXPECT_TRUE(Logged("*  CRC ERROR [ms_WaitForData] *"));
  EXPECT_EQ(Hex(lzqj->DataList().back()), Hex(iec->Replies().back()));
  EXPECT_TRUE(errors.empty());
}

// Each unanswered send raises the pause before the next: 1, 110, 220, 495,
// and 495 stays.
TEST_F(IecCommandCycle, PauseBacksOffAfterEachTimeOut) {
  lzqj->SetMaxTries(5);
  RecordPauses();
  iec->SetSilent(true);
  Run("E2_SETENA(1)", 120000);
  // The last entry is the give-up, after the fifth time-out.
  EXPECT_EQ(pauses, (std::vector<std::int32_t>{1, 110, 220, 495, 495, 495}));
  const auto sends = ArrivalTimesOf(kSetena);
  ASSERT_EQ(sends.size(), 5u);
  const double timeout = lzqj->WatchDogInterval();  // 5000 in programming mode
  EXPECT_EQ(timeout, 5000);
  const double pause[] = {110, 220, 495, 495};
  for (std::size_t i = 0; i < 4; ++i) {
    const double gap = sends[i + 1] - sends[i];
    EXPECT_GE(gap, timeout + pause[i]) << i;
    // Two ticks of the 50 ms step timer: the time-out's, then the resend's.
    EXPECT_LE(gap, timeout + pause[i] + 101) << i;
  }
  EXPECT_EQ(errors, (std::vector<std::int32_t>{leTooManyTries, leDisconnect}));
}

struct WaitCase {
  const char* command;
  double limitMs;
};

TEST_F(IecCommandCycle, ClockWriteWaitsThirtySecondsForItsAnswer) {
  lzqj->SetMaxTries(2);
  iec->SetSilent(true);
  for (const WaitCase c : {WaitCase{"W1Y05()", 30000}, WaitCase{"W1Y06()", 5000}}) {
    arrivals.clear();
    lzqj->SendTimeOut = 1;
    Run(c.command, 120000);
    const auto sends = ArrivalTimesOf(Framed('\x01', std::string("W1\x02") + (c.command + 2)));
    ASSERT_EQ(sends.size(), 2u) << c.command;
    EXPECT_GE(sends[1] - sends[0], c.limitMs + 110) << c.command;
    EXPECT_LE(sends[1] - sends[0], c.limitMs + 110 + 101) << c.command;
    // The give-up ends the link; sign on again for the next case.
    disconnects = 0;
    errors.clear();
    iec->SetSilent(false);
    lzqj->Connect();
    ASSERT_TRUE(RunUntilState(1, 30000));
    iec->SetSilent(true);
  }
}

// An online reading on the IEC path: the queued reads go out one by one and
// the collected answers reach the decoder once the queue is empty.
TEST_F(IecCommandCycle, OnlineReadingCollectsEveryAnswer) {
  iec->OnCommand = [](const std::string& c) -> std::optional<std::string> {
    if (c.size() > 2 && c[0] == 'R') return c.substr(2, c.find('(') - 2) + "(1.0)";
    return std::nullopt;
  };
  int online = 0;
  lzqj->OnOnlineReaded = [&](TCustomLZQJ&, TOnlineRec&) { ++online; };
  lzqj->ReadOnline(1, 0);
  const TStringList queued = lzqj->CommandList();
  ASSERT_FALSE(queued.empty());
  ASSERT_TRUE(sim.RunUntil([&] { return online > 0 || disconnects > 0; }, 120000));
  EXPECT_EQ(online, 1);
  EXPECT_EQ(completed, queued);
  EXPECT_FALSE(lzqj->IsOnlineReaded);
  EXPECT_EQ(lzqj->MachineState, 1);
  EXPECT_TRUE(errors.empty());
}

// A short password in a command the host sends reaches no log in the clear:
// neither the memo, the debug event, the communication log nor the port log.
TEST_F(IecCommandCycle, ShortPasswordOfAHostCommandIsMaskedEverywhere) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("iec_cycle_mask_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::remove_all(dir);
  sim.SetAppDir(dir.string());
  lzqj->DebugOn = true;
  lzqj->PortDebugOn = true;
  lzqj->SetPassword("q7");
  Run("P1(q7)");
  const std::string all = FilesUnder(dir) + DebugAndMemo();
  std::filesystem::remove_all(dir);
  EXPECT_NE(all.find("P1(**)"), std::string::npos);  // the command was sent and logged
  EXPECT_EQ(all.find("q7"), std::string::npos);
  EXPECT_GT(CountRequests(Framed('\x01', "P1(q7)")), 0);
}

}  // namespace
}  // namespace iectest
