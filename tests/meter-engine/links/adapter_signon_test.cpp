// The adapters' sign-on against the simulated DRW adapter (behind a modem
// call) and GTu module (on TCP): ready at once, passwords accepted and
// rejected, a silent adapter, the module's busy answers, the called-modem
// emulation, and the adapters' passwords kept out of every log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/meter-engine/links/links_fixture.h"
#include "tests/sim/drw_adapter.h"
#include "tests/sim/gtu_module.h"

namespace linkstest {
namespace {

class DrwSignOn : public LinksFixture {
 protected:
  void Start(DrwAdapterConfig cfg, const std::string& password) {
    HayesModemConfig mc;  // the adapter's modem line runs 8N1
    MakeModem(mc);
    drw = std::make_unique<DrwAdapter>(sim, pipe->B(), nullptr, cfg);
    ModemEngine();
    lzqj->SetDRWTransmission(true);
    lzqj->SetDRWPassword(password);
    lzqj->Connect();
  }
  std::unique_ptr<DrwAdapter> drw;
};

struct DrwCase {
  const char* what;
  std::string adapterPassword, enginePassword;
  bool greetBoth, deniedText, silent;
  std::int32_t error;  // 0: the link is ready
  std::size_t passwordsSent;
  const char* readyLine;
};

TEST_F(DrwSignOn, SignsOnOrReportsWhy) {
  const DrwCase cases[] = {
      {"ready at once", "", "", false, false, false, 0, 0, "Status: DRW Says READY [ms_WaitForDRW]"},
      {"password accepted", "1234", "1234", false, false, false, 0, 1,
       "Status: DRW Says READY [ms_WaitForDRWLogging]"},
      // A ready prompt beside the password request: the password comes first,
      // and the link is ready once, after it was taken.
      {"password request with a ready prompt", "1234", "1234", true, false, false, 0, 1,
       "Status: DRW Says READY [ms_WaitForDRWLogging]"},
      {"wrong password", "1234", "9999", false, false, false, leDRWBadPassword, 3, nullptr},
      {"wrong password, text answer", "1234", "9999", false, true, false, leDRWBadPassword, 3, nullptr},
      {"silent adapter", "1234", "1234", false, false, true, leDRWNotRespond, 0, nullptr},
  };
  for (const DrwCase& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    log.clear();
    modemConnects = disconnects = 0;
    DrwAdapterConfig cfg;
    cfg.password = c.adapterPassword;
    cfg.greetBoth = c.greetBoth;
    cfg.deniedText = c.deniedText;
    Start(cfg, c.enginePassword);
    drw->SetSilent(c.silent);
    ASSERT_TRUE(sim.RunUntil([&] { return lzqj->MachineState == 1 || disconnects > 0; }, 120000));
    EXPECT_EQ(drw->Passwords().size(), c.passwordsSent);
    if (c.error == 0) {
      EXPECT_EQ(errors, std::vector<std::int32_t>{});
      EXPECT_EQ(modemConnects, 1);
      EXPECT_TRUE(lzqj->ModemConnected);
      EXPECT_EQ(LoggedCount(c.readyLine), 1);
      EXPECT_EQ(LoggedCount("Status: DRW Says READY [ms_WaitForDRW]") +
                    LoggedCount("Status: DRW Says READY [ms_WaitForDRWLogging]"),
                1);
      EXPECT_TRUE(drw->Transparent());
    } else {
      EXPECT_EQ(errors, std::vector<std::int32_t>{c.error});
      EXPECT_EQ(modemConnects, 0);
    }
    lzqj.reset();
    drw.reset();
    modem.reset();
  }
}

// Whatever its length, the adapter's password never reaches a log: not the
// memo, not the debug event, not the communication or the port log.
TEST_F(DrwSignOn, PasswordStaysOutOfEveryLog) {
  const auto dir = std::filesystem::temp_directory_path() / "links_drw_logs";
  std::filesystem::remove_all(dir);
  sim.SetAppDir(dir.string());
  for (const std::string password : {"Q", "Zx9"}) {
    SCOPED_TRACE(password);
    DrwAdapterConfig cfg;
    cfg.password = password;
    MakeModem(HayesModemConfig{});
    drw = std::make_unique<DrwAdapter>(sim, pipe->B(), nullptr, cfg);
    ModemEngine();
    lzqj->DebugOn = lzqj->PortDebugOn = true;
    lzqj->SetDRWTransmission(true);
    lzqj->SetDRWPassword(password);
    lzqj->Connect();
    ASSERT_TRUE(RunUntilState(1, 60000));
    ASSERT_EQ(drw->Passwords(), std::vector<std::string>{password});
    const std::string files = FilesUnder(dir);
    const std::string message = "\x01" "0100PI" + password + "\x04";
    EXPECT_EQ(files.find(message), std::string::npos);
    EXPECT_NE(files.find("\x01" "0100PI" + std::string(password.size(), '*') + "\x04"), std::string::npos);
    for (const auto& l : log) EXPECT_EQ(l.find(message), std::string::npos) << l;
    for (const auto& l : memo.Lines()) EXPECT_EQ(l.find(message), std::string::npos) << l;
    lzqj.reset();
    drw.reset();
    modem.reset();
    std::filesystem::remove_all(dir);
  }
}

class GtuSignOn : public LinksFixture {
 protected:
  // The module on TCP, reached directly (its tunnel settings).
  void Start(GtuModuleConfig cfg, const std::string& password) {
    module = std::make_unique<GtuModule>(sim, nullptr, cfg);
    server.OnAccept = [this](platform::sim::SimPort& s) { module->Serve(s); };
    TcpEngine();
    lzqj->SetGTu2smEthTransparent(true);
    lzqj->SetDRWPassword(password);
  }
  // The module calling us over GPRS as a modem, answering after
  // `ringsBeforeAnswer` RINGs; the engine is connected.
  void ConnectToCallingModule(int ringsBeforeAnswer) {
    GtuModuleConfig cfg;
    cfg.callsOut = true;
    cfg.ringsBeforeAnswer = ringsBeforeAnswer;
    module = std::make_unique<GtuModule>(sim, nullptr, cfg);
    server.OnAccept = [this](platform::sim::SimPort& s) { module->Serve(s); };
    CallingModuleEngine();
    lzqj->Connect();
  }
  // The engine set to answer a module that calls it over GPRS as a modem.
  void CallingModuleEngine() {
    TcpEngine();
    lzqj->SetWithTransparentETH(true);
    lzqj->SetWithGPRS(true);
    lzqj->SetModemTransmission(true);
    lzqj->SetGTusmModemTransmission(true);
  }
  std::unique_ptr<GtuModule> module;
};

struct GtuCase {
  const char* what;
  std::string modulePassword, enginePassword;
  int busy;          // sessions answered busy
  BusyKind busyKind;
  std::int32_t error;
  int sessions;
  std::uint64_t atLeastMs;
};

TEST_F(GtuSignOn, SignsOnOrReportsWhy) {
  const GtuCase cases[] = {
      {"ready at once", "", "", 0, BusyKind::End, 0, 1, 0},
      {"password accepted", "tajne", "tajne", 0, BusyKind::End, 0, 1, 0},
      {"wrong password", "tajne", "jawne", 0, BusyKind::End, leGTUBadPassword, 1, 0},
      {"two busy answers, then in", "", "", 2, BusyKind::TooManyUsers, 0, 3, 10000},
      {"END. answers are retried sooner", "", "", 2, BusyKind::End, 0, 3, 1000},
      {"always busy", "", "", 99, BusyKind::TooManyUsers, leGTUTooManyUsers, 5, 20000},
  };
  for (const GtuCase& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    log.clear();
    modemConnects = disconnects = 0;
    GtuModuleConfig cfg;
    cfg.password = c.modulePassword;
    Start(cfg, c.enginePassword);
    module->SetBusy(c.busy, c.busyKind);
    lzqj->Connect();
    ASSERT_TRUE(sim.RunUntil([&] { return lzqj->MachineState == 1 || disconnects > 0; }, 120000));
    EXPECT_EQ(module->Sessions(), c.sessions);
    EXPECT_GE(sim.NowMicros() / 1000, c.atLeastMs);
    if (c.error == 0) {
      EXPECT_EQ(errors, std::vector<std::int32_t>{});
      EXPECT_EQ(modemConnects, 1);
      EXPECT_TRUE(module->LoggedIn());
    } else {
      // The module then drops the link, which the socket reports as well.
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.front(), c.error);
      EXPECT_EQ(modemConnects, 0);
    }
    if (c.error == leGTUBadPassword) {
      EXPECT_EQ(module->Passwords().size(), 3u);
    }
    lzqj.reset();
    module.reset();
  }
}

// The module calls us as a modem: ATH, AT and a second command get OK, RINGs
// follow until its ATA, and CONNECT leads to its banner.
TEST_F(GtuSignOn, AnswersTheModulesCallAsAModem) {
  ConnectToCallingModule(3);
  ASSERT_TRUE(RunUntilState(1, 120000));
  EXPECT_EQ(module->AtLinesSent(), (std::vector<std::string>{"ATH", "AT", "ATS0=0", "ATA"}));
  EXPECT_TRUE(Logged("Status: Wysylam CONNECT [ms_WaitForATA]"));
  EXPECT_EQ(LoggedCount("Status: Wysyłam RING [ms_WaitForATA]"), 2);  // the first RING goes with the OK
  EXPECT_EQ(modemConnects, 1);
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
}

TEST_F(GtuSignOn, ModuleThatNeverAnswersTheRingsGivesUpAfterFourCycles) {
  ConnectToCallingModule(1000);
  ASSERT_TRUE(sim.RunUntil([&] { return !errors.empty(); }, 1000000));
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoATA});
  EXPECT_TRUE(Logged("Error: leNoATA [ms_WaitForATA]"));
  // Four cycles of ten RINGs: the first of each goes with the OK to the second command.
  EXPECT_EQ(LoggedCount("Status: Jest Second AT wysyłam RING [ms_WaitForSecondAT]"), 4);
  EXPECT_EQ(LoggedCount("Status: Wysyłam RING [ms_WaitForATA]"), 4 * 9);
  EXPECT_EQ(modemConnects, 0);
}

// A calling module that starts its dialogue over whenever the engine seems
// slow to it: its lines ATH, AT and ATS0=0 each follow the OK to the line
// before after the delay given for it, and a line left without an OK for 3 s
// makes it start over with ATH. The engine's cycles restarted by a line that
// comes too late count like those of unanswered RINGs.
class RestartingCaller {
 public:
  RestartingCaller(platform::sim::SimPlatform& sim, platform::sim::SimPort& port, std::vector<std::uint32_t> delaysMs)
      : sim_(sim), port_(port), delaysMs_(std::move(delaysMs)) {
    port_.OnTriggerAvail = [this](std::size_t) { OnData(); };
    Send(0);
  }
  ~RestartingCaller() {
    sim_.Cancel(pending_);
    port_.OnTriggerAvail = nullptr;
  }
  int AthSent() const { return athSent_; }

 private:
  void OnData() {
    got_ += port_.GetAll();
    if (got_.find("OK\r\n") == std::string::npos) return;
    got_.clear();
    if (step_ + 1 < std::size(kLines)) Send(step_ + 1);
  }
  void Send(std::size_t step) {
    sim_.Cancel(pending_);
    pending_ = sim_.After(std::uint64_t(delaysMs_[step]) * 1000, [this, step] {
      step_ = step;
      athSent_ += step == 0;
      port_.PutString(std::string(kLines[step]) + "\r\n");
      pending_ = sim_.After(3000 * 1000, [this] { Send(0); });  // no OK: over again
    });
  }
  static constexpr const char* kLines[] = {"ATH", "AT", "ATS0=0"};
  platform::sim::SimPlatform& sim_;
  platform::sim::SimPort& port_;
  std::vector<std::uint32_t> delaysMs_;
  std::string got_;
  std::size_t step_ = 0;
  std::uint64_t pending_ = 0;
  int athSent_ = 0;
};

TEST_F(GtuSignOn, ModuleThatStartsItsCallOverAndOverGivesUpAfterFourCycles) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> delaysMs;  // ATH, AT, ATS0=0
    const char* errorLine;
  };
  const Case cases[] = {
      {"AT after more than 10 s", {0, 11000, 0}, "Error: leNoATA [ms_WaitForFirstAT]"},
      {"ATS0=0 after more than 10 s", {0, 0, 11000}, "Error: leNoATA [ms_WaitForSecondAT]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    log.clear();
    disconnects = modemConnects = 0;
    std::unique_ptr<RestartingCaller> caller;
    CallingModuleEngine();
    server.OnAccept = [&](platform::sim::SimPort& s) { caller = std::make_unique<RestartingCaller>(sim, s, c.delaysMs); };
    lzqj->Connect();
    ASSERT_TRUE(RunUntilDisconnected(600000));
    EXPECT_EQ(errors, std::vector<std::int32_t>{leNoATA});
    EXPECT_TRUE(Logged(c.errorLine));
    EXPECT_EQ(LoggedCount("Status: Jest ATH wysyłam OK [ms_WaitForATH]"), 4);
    EXPECT_EQ(modemConnects, 0);
    lzqj.reset();
    caller.reset();
  }
}

// A module that shows its prompt beside the password request: the password
// goes first, and the link is ready once, after it was taken.
TEST_F(GtuSignOn, PasswordRequestWinsOverAPromptBesideIt) {
  std::string got;
  platform::sim::SimPort* peer = nullptr;
  server.OnAccept = [&](platform::sim::SimPort& s) {
    peer = &s;
    s.OnTriggerAvail = [&](std::size_t) {
      got += peer->GetAll();
      if (got == "tajne\r\n") peer->PutString("\r\nPolecenie: ");
    };
    s.PutString("GTu-2sm\r\nGTu>\r\nHaslo: ");
  };
  TcpEngine();
  lzqj->SetGTu2smEthTransparent(true);
  lzqj->SetDRWPassword("tajne");
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(1, 20000));
  sim.RunFor(1000);
  EXPECT_EQ(got, "tajne\r\n");
  EXPECT_EQ(modemConnects, 1);
  EXPECT_EQ(LoggedCount("Status: GTU Says READY [ms_WaitForGTuLogging]"), 1);
  EXPECT_EQ(LoggedCount("Status: GTu Says READY [ms_WaitForGTu]"), 0);
}

TEST_F(GtuSignOn, PasswordStaysOutOfThePortLog) {
  const auto dir = std::filesystem::temp_directory_path() / "links_gtu_logs";
  std::filesystem::remove_all(dir);
  sim.SetAppDir(dir.string());
  GtuModuleConfig cfg;
  cfg.password = "Q";
  Start(cfg, "Q");
  lzqj->DebugOn = lzqj->PortDebugOn = true;
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(1, 20000));
  ASSERT_EQ(module->Passwords(), std::vector<std::string>{"Q"});
  const std::string files = FilesUnder(dir);
  EXPECT_EQ(files.find(">Q\r\n"), std::string::npos);
  EXPECT_NE(files.find(">*\r\n"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// A silent module on a GPRS link gets three CONNECT repeats, one a tick,
// before it is given up; without GPRS it is given up at once.
TEST_F(GtuSignOn, SilentModuleGetsConnectRepeatsOnGprsOnly) {
  for (const bool gprs : {true, false}) {
    SCOPED_TRACE(gprs ? "GPRS" : "no GPRS");
    errors.clear();
    log.clear();
    disconnects = 0;
    Start(GtuModuleConfig{}, "");
    server.OnAccept = [](platform::sim::SimPort&) {};  // the link stands, nobody speaks
    lzqj->SetWithGPRS(gprs);
    lzqj->Connect();
    ASSERT_TRUE(RunUntilDisconnected(60000));
    EXPECT_EQ(LoggedCount("Status: Wysylam ponowienie CONNECT [ms_WaitForGTu]"), gprs ? 3 : 0);
    EXPECT_EQ(errors.front(), leGTUNotRespond);
    EXPECT_TRUE(Logged("Error: leGTUNotRespond [ms_WaitForGTu]"));
    EXPECT_EQ(lzqj->DRWWaitDelay(), 2000u);
    lzqj.reset();
    module.reset();
  }
}

}  // namespace
}  // namespace linkstest
