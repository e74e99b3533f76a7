// The GTu module's transparent tunnel: R, S and B opening it, the IEC sign-on
// and readout through it, and each way its opening fails (the link to the
// module is kept, the machine idles).
#include <gtest/gtest.h>

#include "tests/meter-engine/links/links_fixture.h"
#include "tests/sim/gtu_module.h"

namespace linkstest {
namespace {

class GtuTunnel : public LinksFixture {
 protected:
  void Start(TLZQJMode mode = lcmFR) {
    pipe = std::make_unique<PortPipe>(sim);
    iec = std::make_unique<IecMeter>(sim, pipe->B(), IecMeterConfig{});
    module = std::make_unique<GtuModule>(sim, &pipe->A(), GtuModuleConfig{});
    server.OnAccept = [this](platform::sim::SimPort& s) { module->Serve(s); };
    TcpEngine(mode);
    lzqj->SetGTu2smEthTransparent(true);
    lzqj->Connect();
    ASSERT_TRUE(RunUntilState(1, 20000));
    ASSERT_EQ(modemConnects, 1);
  }
  std::unique_ptr<GtuModule> module;
};

TEST_F(GtuTunnel, OpensTheTunnelAndReadsTheMeterThroughIt) {
  Start();
  lzqj->ReadByModem();
  ASSERT_TRUE(RunUntilState(22, 20000));
  EXPECT_TRUE(lzqj->TransparentActive);
  EXPECT_EQ(lzqj->Header, "");
  EXPECT_FALSE(lzqj->Connected());
  EXPECT_TRUE(module->TunnelOpen());
  ASSERT_TRUE(sim.RunUntil([&] { return meterDisconnects > 0; }, 120000));
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(readoutCrc[0]);
  EXPECT_NE(readouts[0].find("/QVN5zUQ-12345678-VP03.12"), std::string::npos);
  EXPECT_EQ(module->ToMeter().substr(0, 5), "/?!\r\n");
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  EXPECT_EQ(disconnects, 0);
}

struct TunnelFailure {
  const char* what;
  std::deque<TunnelAnswer> r, b;
  int sReadyAfter;
  std::int32_t error;
  const char* errorLine;
  std::uint64_t atLeastMs;
};

TEST_F(GtuTunnel, FailuresLeaveTheModuleLinkUp) {
  const TunnelFailure cases[] = {
      {"R unanswered", {TunnelAnswer::Silent}, {TunnelAnswer::Status0}, 1, leGTUNoResponseForRCommand,
       "Error: leGTUNoResponseForRCommand [ms_WaitForRAccept]", 9000},
      {"meter busy at R", {TunnelAnswer::Status7}, {TunnelAnswer::Status0}, 1, leGTUCurrentReadBusy,
       "Error: leGTUCurrentReadBusy [ms_WaitForRAccept]", 0},
      {"never ready", {TunnelAnswer::Status0}, {TunnelAnswer::Status0}, -1, leGTUStatus3Timeout,
       "Error: leGTUStatus3Timeout [ms_WaitForStatus3]", 60000},
      {"B unanswered", {TunnelAnswer::Status0}, {TunnelAnswer::Silent}, 1, leGTUNoResponseForBCommand,
       "Error: leGTUNoResponseForBCommand [ms_WaitForBAccept]", 18000},
      {"meter busy at B", {TunnelAnswer::Status0}, {TunnelAnswer::Status7}, 1, leGTUCurrentReadBusy,
       "Error: leGTUCurrentReadBusy [ms_WaitForBAccept]", 0},
      {"reading not set up", {TunnelAnswer::Status0}, {TunnelAnswer::Error1}, 1,
       leGTUCurrentReadNotInitialized, "Error: leGTUCurrentReadNotInitialized [ms_WaitForBAccept]", 0},
  };
  for (const TunnelFailure& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    log.clear();
    modemConnects = disconnects = 0;
    Start();
    module->SetRAnswers(c.r);
    module->SetBAnswers(c.b);
    module->SetReadyAfterS(c.sReadyAfter);
    const std::uint64_t start = sim.NowMicros();
    lzqj->ReadByModem();
    ASSERT_TRUE(sim.RunUntil([&] { return !errors.empty(); }, 200000));
    sim.RunFor(100);
    EXPECT_EQ(errors, std::vector<std::int32_t>{c.error});
    EXPECT_TRUE(Logged(c.errorLine));
    EXPECT_GE((sim.NowMicros() - start) / 1000, c.atLeastMs);
    EXPECT_EQ(lzqj->MachineState, 1);
    EXPECT_TRUE(lzqj->BreakOnlyMeter);
    EXPECT_FALSE(lzqj->TransparentActive);
    EXPECT_EQ(disconnects, 0);
    lzqj.reset();
    module.reset();
  }
}

TEST_F(GtuTunnel, ErrorZeroAtRIsAskedAgain) {
  Start();
  module->SetRAnswers({TunnelAnswer::Error0, TunnelAnswer::Status0});
  lzqj->ReadByModem();
  ASSERT_TRUE(RunUntilState(22, 20000));
  int rCommands = 0;
  for (const auto& c : module->Commands()) rCommands += c == "/R";
  EXPECT_EQ(rCommands, 2);
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
}

// "STATUS 7" beside "STATUS 0" in one answer: the busy report ends the step;
// no S command follows it.
TEST_F(GtuTunnel, BusyBesideReadyInOneAnswerEndsAtTheReport) {
  std::string got;
  platform::sim::SimPort* peer = nullptr;
  server.OnAccept = [&](platform::sim::SimPort& s) {
    peer = &s;
    s.OnTriggerAvail = [&](std::size_t) {
      got += peer->GetAll();
      if (got.find("/R\r\n") != std::string::npos && got.find("answered") == std::string::npos) {
        got += "answered";
        peer->PutString("STATUS 7\r\nSTATUS 0\r\n");
      }
    };
    s.PutString("GTu-2sm\r\nGTu>");
  };
  TcpEngine(lcmFR);
  lzqj->SetGTu2smEthTransparent(true);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(1, 20000));
  lzqj->ReadByModem();
  ASSERT_TRUE(sim.RunUntil([&] { return !errors.empty(); }, 20000));
  sim.RunFor(6000);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leGTUCurrentReadBusy});
  EXPECT_EQ(got.find("/S"), std::string::npos);
  EXPECT_EQ(lzqj->MachineState, 1);
}

}  // namespace
}  // namespace linkstest
