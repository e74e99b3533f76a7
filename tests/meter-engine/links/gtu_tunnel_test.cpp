// The GTu module's transparent tunnel: R, S and B opening it, the IEC sign-on,
// readout and online reading through it, and each way its opening fails (the
// link to the module is kept, the machine idles).
#include <gtest/gtest.h>

#include <stdexcept>

#include "meter-engine/online/online_record.h"
#include "tests/meter-engine/links/links_fixture.h"
#include "tests/meter-engine/online/online_record_check.h"
#include "tests/sim/gtu_module.h"

namespace linkstest {
namespace {

using online_test::ExpectedRecord;
using online_test::ExpectRecordEq;

class GtuTunnel : public LinksFixture {
 protected:
  void Start(TLZQJMode mode = lcmFR) {
    // A case started again: the peers go before the pipe they talk through.
    module.reset();
    iec.reset();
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

// An online reading of the meter behind the module, through its tunnel: the
// meter's answers reach the record, the host hears of it once, the engine is
// idle with the module link and the meter's session up. A handler that throws
// is logged and costs neither; the next reading works.
TEST_F(GtuTunnel, OnlineReadingOfTheMeterBehindTheModule) {
  pipe = std::make_unique<PortPipe>(sim);
  iec = std::make_unique<IecMeter>(sim, pipe->B(), IecMeterConfig{});
  const std::pair<const char*, const char*> answers[] = {
      {"R1T()", "29.(05-11-24)\r\n28.(10:15:30)\r\n"},
      {"R1P()", "107(1.234;0.456;0.789;2.479)\r\n"},
      {"R1EPP0()", "0.8.0(000123.45)\r\n"},
      {"R1EPP1()", "0.8.1(000100.00)\r\n"},
  };
  for (const auto& [command, answer] : answers) iec->SetAnswer(command, answer);
  module = std::make_unique<GtuModule>(sim, &pipe->A(), GtuModuleConfig{});
  server.OnAccept = [this](platform::sim::SimPort& s) { module->Serve(s); };
  TcpEngine(lcmRR);
  lzqj->SetGTu2smEthTransparent(true);
  lzqj->SetGTusmModemTransmission(true);
  std::vector<TOnlineRec> records;
  bool throwing = true;
  lzqj->OnOnlineReaded = [&](TCustomLZQJ&, TOnlineRec& r) {
    records.push_back(r);
    if (throwing) throw std::runtime_error("host handler");
  };
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(1, 20000));
  lzqj->ReadByModem();
  ASSERT_TRUE(sim.RunUntil([&] { return lzqj->MachineState == 1 && lzqj->Connected(); }, 120000));
  ASSERT_EQ(lzqj->typek, "zUQ");
  const int sessions = iec->Sessions();

  for (bool throws : {true, false}) {
    SCOPED_TRACE(throws ? "throwing handler" : "quiet handler");
    throwing = throws;
    records.clear();
    log.clear();
    iec->ClearLogs();
    lzqj->ReadOnline(0x7, 0x3);  // date, time, total power; active import total and tariff 1
    ASSERT_TRUE(sim.RunUntil([&] { return !records.empty() && lzqj->MachineState == 1; }, 60000));
    sim.RunFor(3000);  // nothing more may come
    // The maker's meters take their reads framed without a block check.
    std::vector<std::string> expected;
    for (const auto& a : answers)
      expected.push_back("\x01" + std::string(a.first).substr(0, 2) + "\x02" + std::string(a.first).substr(2) + "\x03");
    EXPECT_EQ(iec->Requests(), expected);
    ASSERT_EQ(records.size(), 1u);
    ExpectRecordEq(records[0],
                   ExpectedRecord("Meter_Num 12345678|DT 2024-11-05 10:15:30|P 2.479 1.234 0.456 0.789|"
                                  "StatePP 123.45 100 - - -"),
                   "through the tunnel");
    EXPECT_EQ(LoggedContaining("OnOnlineReaded"), throws);
    EXPECT_EQ(lzqj->MachineState, 1);
    EXPECT_FALSE(lzqj->IsOnlineReaded);
    EXPECT_TRUE(lzqj->Connected());
    EXPECT_EQ(iec->Sessions(), sessions);
    EXPECT_EQ(errors, std::vector<std::int32_t>{});
    EXPECT_EQ(meterDisconnects, 0);
    EXPECT_EQ(disconnects, 0);
  }
}

}  // namespace
}  // namespace linkstest

namespace linkstest {
namespace {

// Reads of the meter behind the module's tunnel that are not answered in
// time: the time-out asks again in the framed form the meter answers, the
// first answer taken ends the command (reported once, no copy sent after it),
// and the give-up counts the tries of each command on its own.
class TunnelRead : public GtuTunnel {
 protected:
  void SetUp() override {
    pipe = std::make_unique<PortPipe>(sim);
    iec = std::make_unique<IecMeter>(sim, pipe->B(), IecMeterConfig{});
    iec->SetAnswer("R1T()", "29.(05-11-24)\r\n28.(10:15:30)\r\n");
    module = std::make_unique<GtuModule>(sim, &pipe->A(), GtuModuleConfig{});
    server.OnAccept = [this](platform::sim::SimPort& s) { module->Serve(s); };
    TcpEngine(lcmRR);
    lzqj->SetGTu2smEthTransparent(true);
    lzqj->SetGTusmModemTransmission(true);
    lzqj->OnCommandCompleted = [this](TCustomLZQJ&, const std::string& c) { completed.push_back(c); };
    lzqj->Connect();
    ASSERT_TRUE(RunUntilState(1, 20000));
    lzqj->ReadByModem();
    ASSERT_TRUE(sim.RunUntil([&] { return lzqj->MachineState == 1 && lzqj->Connected(); }, 120000));
    iec->ClearLogs();
    log.clear();
    toMeterMark = module->ToMeter().size();
  }
  // The reads ("R1", "R5" ...) the module put through to the meter since the
  // mark, framed or not.
  int ReadsOnTheMeter(const std::string& letters) {
    int n = 0;
    const std::string& sent = module->ToMeter();
    for (auto at = sent.find(letters, toMeterMark); at != std::string::npos; at = sent.find(letters, at + 1)) ++n;
    toMeterMark = sent.size();
    return n;
  }
  std::size_t toMeterMark = 0;
  std::vector<std::string> completed;
};

TEST_F(TunnelRead, LateAnswerEndsTheCommandOnce) {
  // The meter answers each read it gets, every answer 500 ms after the
  // engine's time limit, however many reads come meanwhile.
  const std::string body = std::string("29.(05-11-24)\r\n28.(10:15:30)\r\n") + IecMeter::kEtx;
  const std::string answer = IecMeter::kStx + body + static_cast<char>(IecBcc(body));
  iec->OnRequest = [&](const std::string& r) {
    if (r.find("R1") == std::string::npos) return;
    iec->LoseNextAnswer();
    sim.After((lzqj->WatchDogInterval() + 500) * 1000ull, [&] { iec->SendRaw(answer); });
  };
  const std::string framed = std::string("\x01") + "R1\x02" "T()\x03";
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    completed.clear();
    iec->ClearLogs();
    lzqj->SendCommand("R1T()");
    ASSERT_TRUE(sim.RunUntil([&] { return !completed.empty(); }, 120000)) << "state " << lzqj->MachineState;
    sim.RunFor(4 * lzqj->WatchDogInterval());
    EXPECT_EQ(completed, std::vector<std::string>{"R1T()"});
    // The first send and one resend after the time-out, both framed.
    EXPECT_EQ(iec->Requests(), (std::vector<std::string>{framed, framed}));
    EXPECT_EQ(ReadsOnTheMeter("R1"), 2);  // nothing unframed either
    EXPECT_EQ(lzqj->MachineState, 1);
    EXPECT_EQ(lzqj->Command, "");
  }
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  EXPECT_EQ(meterDisconnects, 0);
  EXPECT_EQ(disconnects, 0);
}

// The meter stops answering: the read is given up after its tries with
// leTooManyTries, the meter dialogue ends, and nothing of the given-up read is
// left to go out again from the idle state.
TEST_F(TunnelRead, GivenUpReadIsNotSentAgain) {
  iec->SetSilent(true);
  lzqj->SendCommand("R5C.1.0()");
  ASSERT_TRUE(sim.RunUntil([&] { return !errors.empty(); }, 120000));
  EXPECT_EQ(errors, (std::vector<std::int32_t>{leTooManyTries, leDisconnect}));
  ASSERT_TRUE(sim.RunUntil([&] { return meterDisconnects > 0; }, 20000));
  EXPECT_EQ(ReadsOnTheMeter("R5"), lzqj->MaxTries());
  const std::size_t sent = Sent().size();
  sim.RunFor(30000);
  EXPECT_EQ(lzqj->MachineState, 1);
  EXPECT_EQ(lzqj->Command, "");
  EXPECT_EQ(Sent().size(), sent) << Sent().substr(sent);
  EXPECT_EQ(errors, (std::vector<std::int32_t>{leTooManyTries, leDisconnect}));
  EXPECT_TRUE(completed.empty());
  EXPECT_EQ(meterDisconnects, 1);
  EXPECT_EQ(disconnects, 0);
}

}  // namespace
}  // namespace linkstest

namespace linkstest {
namespace {

// A tunnel that does not open ends what was to go through it, behind a modem
// and over TCP alike: the host has the tunnel's error, nothing of its request
// is left for the idle state to send to the module, and the engine rests in
// the idle state on the module link.
class TunnelNotOpened : public LinksFixture {
 protected:
  ~TunnelNotOpened() override {
    lzqj.reset();
    module.reset();
  }
  // The module, with no meter behind it, reached through a modem call
  // (`viaModem`) or over TCP; the engine idles on the link to it.
  void Start(bool viaModem, TLZQJMode mode) {
    // A case started again: the peers go before the line and pipe they talk through.
    lzqj.reset();
    module.reset();
    modem.reset();
    pipe.reset();
    GtuModuleConfig cfg;
    if (viaModem) {
      HayesModemConfig mc;  // the module's modem line runs 8N1
      MakeModem(mc);
      cfg.startOnCarrier = true;
      module = std::make_unique<GtuModule>(sim, pipe->B(), nullptr, cfg);
      ModemEngine(mode);
      lzqj->SetGTusmModemTransmission(true);
      lzqj->SetGTu2smModTransparent(true);
    } else {
      module = std::make_unique<GtuModule>(sim, nullptr, cfg);
      server.OnAccept = [this](platform::sim::SimPort& s) { module->Serve(s); };
      TcpEngine(mode);
      lzqj->SetGTu2smEthTransparent(true);
    }
    lzqj->Connect();
    ASSERT_TRUE(RunUntilState(1, 60000));
    ASSERT_EQ(modemConnects, 1);
  }
  // How often the engine sent the host's read, framed, since `from`.
  int ReadsSent(std::size_t from = 0) const {
    int n = 0;
    const std::string read = "R5\x02" "C.1.0()";
    for (auto at = Sent().find(read, from); at != std::string::npos; at = Sent().find(read, at + 1)) ++n;
    return n;
  }
  std::unique_ptr<GtuModule> module;
};

TEST_F(TunnelNotOpened, EndsTheRequestThatWasToGoThroughIt) {
  struct Failure {
    const char* what;
    std::deque<TunnelAnswer> r, b;
    int sReadyAfter;
    std::int32_t error;
  };
  const Failure failures[] = {
      {"R unanswered", {TunnelAnswer::Silent}, {TunnelAnswer::Status0}, 1, leGTUNoResponseForRCommand},
      {"meter busy at R", {TunnelAnswer::Status7}, {TunnelAnswer::Status0}, 1, leGTUCurrentReadBusy},
      {"never ready", {TunnelAnswer::Status0}, {TunnelAnswer::Status0}, -1, leGTUStatus3Timeout},
      {"B unanswered", {TunnelAnswer::Status0}, {TunnelAnswer::Silent}, 1, leGTUNoResponseForBCommand},
      {"meter busy at B", {TunnelAnswer::Status0}, {TunnelAnswer::Status7}, 1, leGTUCurrentReadBusy},
      {"reading not set up", {TunnelAnswer::Status0}, {TunnelAnswer::Error1}, 1, leGTUCurrentReadNotInitialized},
  };
  for (const bool viaModem : {true, false}) {
    for (const Failure& f : failures) {
      SCOPED_TRACE(std::string(viaModem ? "behind a modem: " : "over TCP: ") + f.what);
      errors.clear();
      log.clear();
      modemConnects = disconnects = meterDisconnects = 0;
      Start(viaModem, lcmRR);
      module->SetRAnswers(f.r);
      module->SetBAnswers(f.b);
      module->SetReadyAfterS(f.sReadyAfter);
      lzqj->ReadByModem();
      lzqj->SendCommand("R5C.1.0()");  // asked for while the tunnel opens
      ASSERT_TRUE(sim.RunUntil([&] { return !errors.empty(); }, 200000));
      sim.RunFor(30000);
      EXPECT_EQ(errors, std::vector<std::int32_t>{f.error});
      EXPECT_EQ(ReadsSent(), 0);
      EXPECT_EQ(lzqj->MachineState, 1);
      EXPECT_EQ(lzqj->Command, "");
      EXPECT_TRUE(lzqj->CommandList().empty());
      EXPECT_EQ(disconnects, 0);
    }
  }
}

// A table reading behind a modem whose module never gets the meter ready:
// the host's read goes to the module once, the reading started again opens
// the tunnel once and fails, and the call then ends with the idle time-out
// instead of sending the read and opening the tunnel again for ever.
TEST_F(TunnelNotOpened, ReadingStartedAgainThroughATunnelThatNeverOpensEndsTheCall) {
  Start(true, lcmTabS);
  module->SetReadyAfterS(-1);
  lzqj->SendCommand("R5C.1.0()");
  ASSERT_TRUE(RunUntilDisconnected(30 * 60 * 1000));
  EXPECT_EQ(ReadsSent(), 1);
  EXPECT_EQ(ErrorsOf(leGTUStatus3Timeout), 1);
  EXPECT_EQ(errors.back(), leIdleWatchDog);
  EXPECT_EQ(LoggedCount("Status: Sending /R [ms_GTuTransparentStateR]"), 1);
}

}  // namespace
}  // namespace linkstest
