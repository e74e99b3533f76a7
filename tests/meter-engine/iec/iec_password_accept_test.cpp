// The password acknowledgement: the maker's meters and ABB meters take P1 or
// P2 and the connection completes, goes on to the meter-number query, or ends
// after five unacknowledged sends with the password kept out of every log.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/meter-engine/iec/iec_fixture.h"

namespace iectest {
namespace {

using corvant::sim::IecReject;

// The plain command framed as the engine sends it.
std::string FramedCommand(const std::string& plain) {
  return Framed('\x01', plain.substr(0, 2) + "\x02" + plain.substr(2));
}

class IecPasswordAccept : public IecFixture {
 protected:
  // Records when the meter sent its ACK and when the machine first sat idle.
  void WatchTimes() {
    iec->OnReply = [this](const std::string& r) {
      if (r == "\x06" && ackAt == 0) ackAt = sim.NowMicros();
    };
    auto recorded = lzqj->OnChangeState;
    lzqj->OnChangeState = [this, recorded](TCustomLZQJ& s) {
      recorded(s);
      if (s.MachineState == 1 && idleAt == 0) idleAt = sim.NowMicros();
    };
  }
  std::uint64_t ackAt = 0, idleAt = 0;
};

struct AcceptCase {
  const char* name;
  IecFamily family;
  const char* seed;
  std::string password;   // sent
  std::int32_t waitState;
  const char* connectedLine;  // nullptr: not completed in the password state
  std::uint32_t pauseMs;      // from the ACK to the idle state, at least
  std::string query;          // sent after the password ("" none)
};
void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class IecPasswordAccepted : public IecPasswordAccept, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(IecPasswordAccepted, CompletesOrAsksForTheNumber) {
  const AcceptCase& c = GetParam();
  IecMeterConfig cfg = IecPreset(c.family);
  if (c.family != IecFamily::Abb) cfg.seed = c.seed;
  MakeMeter(cfg);
  MakeIecEngine(lcmRR);
  WatchTimes();
  lzqj->Connect();
  ASSERT_TRUE(sim.RunUntil([&] { return idleAt != 0; }, 60000));

  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(Hex(requests[2]), Hex(FramedCommand(c.password)));
  EXPECT_TRUE(Saw(c.waitState));
  const std::string waitTag = c.waitState == 42 ? "ms_WaitForAcceptDynamicPass" : "ms_WaitForAcceptStaticPass";
  EXPECT_EQ(Logged("Status: FConnected=True [" + waitTag + "]"), c.connectedLine != nullptr);
  if (c.connectedLine) {
    EXPECT_TRUE(Logged(c.connectedLine));
  }
  EXPECT_EQ(connects, 1);
  EXPECT_TRUE(lzqj->FConnected);
  if (c.query.empty()) {
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_FALSE(Saw(49));
    const double pause = (idleAt - ackAt) / 1000.0;
    EXPECT_GE(pause, c.pauseMs);
    EXPECT_LT(pause, c.pauseMs + 300);
  } else {
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(Hex(requests[3]), Hex(FramedCommand(c.query)));
    EXPECT_TRUE(Saw(49));
    EXPECT_EQ(lzqj->LastCommand, c.query);
  }
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Meters, IecPasswordAccepted,
    ::testing::Values(
        AcceptCase{"MakerP1", IecFamily::Maker, "4826", "P1()", 43,
                   "Status: Connected14 [ms_WaitForAcceptStaticPass]", 0, ""},
        AcceptCase{"MakerP2", IecFamily::Maker, "1A2B", "P2(4826)", 42,
                   "Status: Connected13 [ms_WaitForAcceptDynamicPass]", 500, ""},
        AcceptCase{"ObisP2", IecFamily::MakerObis, "1A2B", "P2(4826)", 42, nullptr, 0, "R1L()"},
        AcceptCase{"ObisP1", IecFamily::MakerObis, "4826", "P1()", 43, nullptr, 0, "R1L()"},
        AcceptCase{"Abb", IecFamily::Abb, "", "P1(73159248)", 43, nullptr, 0, "R5C.1.0()"}),
    [](const auto& i) { return std::string(i.param.name); });

struct RejectCase {
  const char* name;
  TLZQJMode mode;
  const char* seed;
  IecReject reject;
  std::string plain;      // the password command (a set password is padded to 10)
  std::int32_t code;
  const char* errorLine;
  double firstGapMs;      // from the first send to the second
  double laterGapMs;      // between the later sends
};
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class IecPasswordRejected : public IecPasswordAccept, public ::testing::WithParamInterface<RejectCase> {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("iec_reject_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           std::string(GetParam().name) + std::to_string(static_cast<int>(GetParam().reject)));
    std::filesystem::remove_all(dir);
    sim.SetAppDir(dir.string());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Memo, debug lines, and the log files written beside the program.
  std::string Logs() const {
    return (std::filesystem::exists(dir) ? FilesUnder(dir) : std::string()) + DebugAndMemo();
  }
  std::filesystem::path dir;
};

// Five sends at the spacing of the state, then the error; the password never
// shows in a log.
TEST_P(IecPasswordRejected, FiveSendsThenTheError) {
  const RejectCase& c = GetParam();
  IecMeterConfig cfg = IecPreset(IecFamily::Maker);
  cfg.seed = c.seed;
  cfg.readPassword = "1357";  // not the engine's
  cfg.password = "right1";
  cfg.rejectPassword = c.reject;
  MakeMeter(cfg);
  MakeIecEngine(c.mode);
  lzqj->SetPassword("wrong1");
  lzqj->DebugOn = true;
  lzqj->PortDebugOn = true;
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(120000));

  const std::vector<double> sends = ArrivalTimesOf(FramedCommand(c.plain));
  ASSERT_EQ(sends.size(), 5u) << Hex(Sent());
  EXPECT_NEAR(sends[1] - sends[0], c.firstGapMs, 300);
  for (std::size_t i = 2; i < sends.size(); ++i) EXPECT_NEAR(sends[i] - sends[i - 1], c.laterGapMs, 300) << i;
  EXPECT_EQ(errors, std::vector<std::int32_t>{c.code});
  EXPECT_TRUE(Logged(c.errorLine));
  EXPECT_EQ(connects, 0);
  EXPECT_FALSE(MeterAcknowledged());
  const std::string logs = Logs();
  EXPECT_FALSE(logs.empty());
  // The password of the command (the seed the meter sent may show in the port log).
  std::string secret = c.plain.substr(3, c.plain.find(')') - 3);
  secret = secret.substr(0, secret.find(' '));
  EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, IecPasswordRejected,
    ::testing::Values(
        RejectCase{"P2Nak", lcmRR, "1A2B", IecReject::Nak, "P2(4826)", -41,
                   "Error: lePasswordRejected [ms_WaitForAcceptDynamicPass]", 3125, 3125},
        RejectCase{"P2Silent", lcmRR, "1A2B", IecReject::Silence, "P2(4826)", -41,
                   "Error: lePasswordRejected [ms_WaitForAcceptDynamicPass]", 3125, 3125},
        // After the first 6000 ms the sends follow one per step, each with its 500 ms pause.
        RejectCase{"P1Nak", lcmRRW, "4826", IecReject::Nak, "P1(wrong1    )", -42,
                   "Error: leSPasswordRejected [ms_WaitForAcceptStaticPass]", 6125, 625},
        RejectCase{"P1Silent", lcmRRW, "4826", IecReject::Silence, "P1(wrong1    )", -42,
                   "Error: leSPasswordRejected [ms_WaitForAcceptStaticPass]", 6125, 625}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace iectest
