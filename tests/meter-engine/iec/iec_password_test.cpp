// The password request: the maker's meters by seed and mode, ABB meters, the
// prompt for a password, the meters asked for their number, a missing "P0",
// and passwords kept out of every log.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/meter-engine/iec/iec_fixture.h"

namespace iectest {
namespace {

constexpr std::int32_t kOffset = 23456, kModulus = 54321;

struct SeedCase {
  const char* name;
  TLZQJMode mode;
  const char* seed;
  bool settings;         // offset and modulus configured
  std::string command;   // the password command sent (plain)
  std::int32_t next;     // the state waiting for its answer
  TLZQJMode modeAfter;
  bool fallbackLogged;
};
void PrintTo(const SeedCase& c, std::ostream* os) { *os << c.name; }

class IecMakerPassword : public IecFixture, public ::testing::WithParamInterface<SeedCase> {};

TEST_P(IecMakerPassword, AnswersTheSeed) {
  const SeedCase& c = GetParam();
  IecMeterConfig cfg = IecPreset(IecFamily::Maker);
  cfg.seed = c.seed;
  cfg.seedOffset = kOffset;
  cfg.seedModulus = kModulus;
  MakeMeter(cfg);
  MakeIecEngine(c.mode);
  if (c.settings) {
    lzqj->SetPasswordOffset(kOffset);
    lzqj->SetPasswordModulus(kModulus);
  }
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(c.next, 30000));
  sim.RunFor(300);  // the command reaches the meter and is answered
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(Hex(requests[2]), Hex(Framed('\x01', c.command.substr(0, 2) + "\x02" + c.command.substr(2))));
  EXPECT_EQ(lzqj->LastCommand, c.command);
  EXPECT_EQ(lzqj->LZQJMode(), c.modeAfter);
  EXPECT_EQ(LoggedContaining("Błąd konwersji hasła - Zmiana trybu na odczyt rejestrowy."), c.fallbackLogged);
  EXPECT_TRUE(MeterAcknowledged());
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, IecMakerPassword,
    ::testing::Values(
        SeedCase{"StaticSeed", lcmRR, "4826", false, "P1()", 43, lcmRR, false},
        SeedCase{"OtherSeed", lcmRR, "1A2B", false, "P2(4826)", 42, lcmRR, false},
        SeedCase{"Converted", lcmRRW, "1A2B", true,
                 "P2(" + corvant::sim::IecConvertSeed("1A2B", kOffset, kModulus) + ")", 42, lcmRRW, false},
        // Without the conversion settings the seed cannot be converted.
        SeedCase{"NoSettings", lcmRRW, "1A2B", false, "P2(4826)", 42, lcmRR, true},
        SeedCase{"NotHex", lcmS, "1G2!", true, "P2(4826)", 42, lcmRR, true}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(IecFixture, ConvertedSeedIsKeptForThePasswordWrite) {
  MakeEngine();
  lzqj->SetPasswordOffset(kOffset);
  lzqj->SetPasswordModulus(kModulus);
  const struct {
    const char* seed;
  } seeds[] = {{"1A2B"}, {"0000"}, {"FFFF"}, {"7FFFFFFF"}, {"FFFFFFFF"}};
  for (const auto& s : seeds) {
    const std::string once = corvant::sim::IecConvertSeed(s.seed, kOffset, kModulus);
    EXPECT_EQ(lzqj->ConvertPassword(s.seed), once) << s.seed;
    EXPECT_EQ(lzqj->ConvertPassword(once), corvant::sim::IecConvertSeed(once, kOffset, kModulus)) << s.seed;
  }
  EXPECT_EQ(lzqj->LZQJMode(), lcmRRW);
}

// Scripted dialogs that also keep the length limit of the secret prompt.
struct LimitRecordingDialogs : platform::sim::ScriptedDialogs {
  std::optional<std::string> PromptSecret(const std::string& title, const std::string& label,
                                          std::size_t maxLength) override {
    limits.push_back(maxLength);
    return ScriptedDialogs::PromptSecret(title, label, maxLength);
  }
  std::vector<std::size_t> limits;
};

class IecPrompt : public IecFixture {
 protected:
  void SignOn(std::optional<std::string> typed) {
    IecMeterConfig cfg = IecPreset(IecFamily::Maker);
    cfg.seed = "4826";
    cfg.password = "ab";
    MakeMeter(cfg);
    MakeIecEngine(lcmRRW);
    lzqj->SetDialogs(&recording);
    recording.promptAnswers.push_back(typed);
    lzqj->DebugOn = true;
    lzqj->PortDebugOn = true;
    lzqj->Connect();
  }
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("iec_prompt_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    sim.SetAppDir(dir.string());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Logs() const {
    return FilesUnder(dir) + DebugAndMemo();
  }
  std::filesystem::path dir;
  LimitRecordingDialogs recording;
};

TEST_F(IecPrompt, TypedPasswordGoesOutButIntoNoLog) {
  SignOn("ab");
  ASSERT_TRUE(RunUntilState(43, 30000));
  sim.RunFor(300);
  ASSERT_EQ(recording.shown.size(), 1u);
  EXPECT_EQ(recording.shown[0].what, "secret");
  EXPECT_EQ(recording.shown[0].title, "Hasło dostępu do licznika");
  EXPECT_EQ(recording.limits, std::vector<std::size_t>{10});
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(Hex(requests[2]), Hex(Framed('\x01', "P1\x02(ab        )")));
  EXPECT_TRUE(MeterAcknowledged());
  const std::string logs = Logs();
  EXPECT_NE(logs.find("P1"), std::string::npos);  // the command is logged ...
  EXPECT_EQ(logs.find("(ab"), std::string::npos);  // ... its password is not
  EXPECT_NE(logs.find("(**********)"), std::string::npos);
}

TEST_F(IecPrompt, CancelledPromptSendsNothing) {
  SignOn(std::nullopt);
  ASSERT_TRUE(RunUntilDisconnected(30000));
  ASSERT_EQ(recording.shown.size(), 1u);
  for (const auto& r : requests) EXPECT_NE(r.substr(0, 2), "\x01P") << Hex(r);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leDisconnect});
  EXPECT_EQ(lzqj->Password(), "");
}

struct AbbCase {
  const char* name;
  std::optional<std::string> configured;
  const char* meterPassword;
  std::string command;
};
void PrintTo(const AbbCase& c, std::ostream* os) { *os << c.name; }

class IecAbbPassword : public IecFixture, public ::testing::WithParamInterface<AbbCase> {};

TEST_P(IecAbbPassword, SendsTheConfiguredOrTheDefaultPassword) {
  const AbbCase& c = GetParam();
  IecMeterConfig cfg = IecPreset(IecFamily::Abb);
  cfg.password = c.meterPassword;
  MakeMeter(cfg);
  MakeIecEngine(lcmRR);
  if (c.configured) lzqj->SetPassword(*c.configured);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(43, 30000));
  sim.RunFor(300);
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(Hex(requests[2]), Hex(Framed('\x01', c.command)));
  EXPECT_TRUE(MeterAcknowledged());
  for (const auto& l : log) EXPECT_EQ(l.find(c.meterPassword), std::string::npos) << l;
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, IecAbbPassword,
    ::testing::Values(AbbCase{"Default", std::nullopt, "73159248", "P1\x02(73159248)"},
                      AbbCase{"Blank", std::string(""), "73159248", "P1\x02(73159248)"},
                      AbbCase{"Configured", std::string(" pw "), "pw", "P1\x02(pw)"}),
    [](const auto& i) { return std::string(i.param.name); });

// A VDEW meter is asked for its number; the connection completes with it.
TEST_F(IecFixture, VdewMeterIsAskedForItsNumber) {
  MakeMeter(IecPreset(IecFamily::Vdew));
  MakeIecEngine(lcmRR);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(49, 30000));
  sim.RunFor(500);
  EXPECT_EQ(CountRequests(Framed('\x01', "R5\x02" "C.1.0()")), 1);
  EXPECT_EQ(connects, 1);  // the number came with the first wait
  EXPECT_TRUE(lzqj->VDEW);
}

struct NoP0Case {
  const char* name;
  IecFamily family;
  std::int32_t code;
  const char* line;
};
void PrintTo(const NoP0Case& c, std::ostream* os) { *os << c.name; }

class IecNoP0 : public IecFixture, public ::testing::WithParamInterface<NoP0Case> {};

// No password request: the connection starts again three times, then fails.
TEST_P(IecNoP0, RestartsThreeTimesThenFails) {
  const NoP0Case& c = GetParam();
  MakeMeter(IecPreset(c.family));
  iec->OnRequest = [this](const std::string& r) {
    requests.push_back(r);
    if (!r.empty() && r[0] == '\x06') iec->LoseNextAnswer();  // the P0 after the option select
  };
  MakeIecEngine(lcmRR);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(5 * 60 * 1000));
  EXPECT_EQ(CountRequests("/?!\r\n"), 4);
  EXPECT_EQ(LoggedCount("Status: Ponowienie brak P0(2) [ms_WaitForP0]"), 3);
  EXPECT_EQ(errors, std::vector<std::int32_t>{c.code});
  EXPECT_TRUE(Logged(c.line));
}

INSTANTIATE_TEST_SUITE_P(Families, IecNoP0,
                         ::testing::Values(NoP0Case{"Lzqj", IecFamily::Lzqj, leNoP0, "Error: leNoP0 [ms_WaitForP0]"},
                                           NoP0Case{"Maker", IecFamily::Maker, leNoPasswordReq,
                                                    "Error: leNoPasswordReq [ms_WaitForP0]"}),
                         [](const auto& i) { return std::string(i.param.name); });

// A Landis line that names an EMH type (an LZM by its code, or "EMH" with no
// LZQJ or LZQM) is a Landis meter to the number request and an LZM to the
// rest: no step serves it once its password request has come (on an optical
// head a Landis meter's comes with the option select). The reading ends with
// an error and the break command after one sign-on, whether the meter answers
// its programming mode or nothing but the sign-on; it does not sign on again
// and again.
struct UnservedLineCase {
  std::string name;
  const char* type;  // the identification after "/LGZ4"
  TLZQJMode mode;
  bool answersOnlyTheSignOn;
};
void PrintTo(const UnservedLineCase& c, std::ostream* os) { *os << c.name; }

std::vector<UnservedLineCase> UnservedLines() {
  const struct {
    const char* name;
    const char* type;
  } lines[] = {{"Lzm", "ZMLZM04407.B35"}, {"Emh", "EMH-1234"}};
  const struct {
    const char* name;
    TLZQJMode mode;
  } modes[] = {{"RRW", lcmRRW}, {"RR", lcmRR}, {"S", lcmS}, {"24", lcm24},
               {"TabU1OBIS", lcmTabU1OBIS}, {"TabU2OBIS", lcmTabU2OBIS}, {"TabSOBIS", lcmTabSOBIS}};
  std::vector<UnservedLineCase> out;
  for (const auto& l : lines)
    for (const auto& m : modes)
      for (bool only : {false, true})
        out.push_back({std::string(l.name) + "_" + m.name + (only ? "_OnlySignOn" : ""), l.type, m.mode, only});
  return out;
}

class IecUnservedLine : public IecFixture, public ::testing::WithParamInterface<UnservedLineCase> {};

TEST_P(IecUnservedLine, EndsWithAnErrorAfterOneSignOn) {
  const UnservedLineCase& c = GetParam();
  IecMeterConfig cfg = IecPreset(IecFamily::Landis);
  cfg.type = c.type;
  MakeMeter(cfg);
  if (c.answersOnlyTheSignOn) AnswerOnlyTheSignOn();
  MakeIecEngine(c.mode);
  lzqj->Connect();
  // Within one step of the password request, not after restarts of 12.5 s each.
  ASSERT_TRUE(RunUntilDisconnected(60000)) << "state " << lzqj->MachineState;
  EXPECT_EQ(lzqj->typek, "LZM");
  EXPECT_TRUE(lzqj->ZMD);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leDisconnect});
  const bool obis = c.mode == lcmTabU1OBIS || c.mode == lcmTabU2OBIS || c.mode == lcmTabSOBIS;
  EXPECT_TRUE(Logged(obis ? "Status: Licznik LZM nie obsługuje odczytu tabel OBIS [ms_WaitForP0]"
                          : "Status: Licznik LZM o niezgodnej identyfikacji nie jest obsługiwany [ms_WaitForP0]"));
  EXPECT_TRUE(Logged("Error: leDisconnect [ms_WaitForP0]"));
  EXPECT_FALSE(Logged("Status: Brak P0 z licznika [ms_WaitForP0]"));
  EXPECT_EQ(iec->SignOns(), 1);
  EXPECT_EQ(CountRequests("/?!\r\n"), 1);
  // The break of a Landis meter, three times.
  EXPECT_EQ(TimesSent(std::string("\x01" "B0\x03\x71\x00", 6)), 3);
  EXPECT_EQ(lzqj->MachineState, 255);
  EXPECT_EQ(connects, 0);
}

INSTANTIATE_TEST_SUITE_P(LandisLines, IecUnservedLine, ::testing::ValuesIn(UnservedLines()),
                         [](const auto& i) { return i.param.name; });

struct LoggedPasswordCase {
  const char* name;
  IecFamily family;
  TLZQJMode mode;
  bool settings;     // the conversion's offset and modulus configured
  bool echo;         // a line that echoes every byte, the password command too
  std::string body;  // the password command as framed, between SOH and ETX
};

void PrintTo(const LoggedPasswordCase& c, std::ostream* os) { *os << c.name; }

class IecLoggedPassword : public IecFixture, public ::testing::WithParamInterface<LoggedPasswordCase> {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("iec_logged_pw_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           GetParam().name);
    std::filesystem::remove_all(dir);
    sim.SetAppDir(dir.string());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

// The block check of a password command is computed over the password and
// gives much of it away: every log shows it starred with the password, the
// memo, the debug event, the communication log and the port log, also where
// the line echoes the command back byte by byte.
TEST_P(IecLoggedPassword, BlockCheckIsStarredWithThePassword) {
  const LoggedPasswordCase& c = GetParam();
  IecMeterConfig cfg = IecPreset(c.family);
  if (c.family == IecFamily::Maker) {
    cfg.seed = "1A2B";
    cfg.seedOffset = kOffset;
    cfg.seedModulus = kModulus;
  }
  MakeMeter(cfg);
  iec->SetEcho(c.echo);
  MakeIecEngine(c.mode);
  if (c.settings) {
    lzqj->SetPasswordOffset(kOffset);
    lzqj->SetPasswordModulus(kModulus);
  }
  lzqj->DebugOn = lzqj->PortDebugOn = true;
  lzqj->Connect();
  ASSERT_TRUE(sim.RunUntil([&] { return lzqj->MachineState == 42 || lzqj->MachineState == 43; }, 30000));
  sim.RunFor(1000);
  const std::string frame = Framed('\x01', c.body);
  ASSERT_EQ(CountRequests(frame), 1) << Hex(frame);
  const char bcc = frame.back();
  ASSERT_NE(bcc, '*');  // (a check that happens to be a star would prove nothing)
  const auto open = c.body.find('('), close = c.body.find(')');
  const std::string password = c.body.substr(open + 1, close - open - 1);
  const std::string starred = "(" + std::string(password.size(), '*') + ")\x03";
  const std::string port = FilesUnder(dir / "LOGS", "port");
  const std::string others = FilesUnder(dir / "LOGS", "communication") + DebugAndMemo();
  ASSERT_NE(port.find(starred), std::string::npos);
  ASSERT_NE(others.find(starred), std::string::npos);
  for (const std::string* logs : {&port, &others}) {
    EXPECT_EQ(logs->find(password), std::string::npos);
    for (auto at = logs->find(starred); at != std::string::npos; at = logs->find(starred, at + 1)) {
      ASSERT_LT(at + starred.size(), logs->size());
      EXPECT_EQ((*logs)[at + starred.size()], '*') << Hex(logs->substr(at, starred.size() + 1));
    }
  }
  // As often as it went out, and once more in the port log for its echo.
  std::size_t inPortLog = 0;
  for (auto at = port.find(starred); at != std::string::npos; at = port.find(starred, at + 1)) ++inPortLog;
  EXPECT_EQ(inPortLog, c.echo ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, IecLoggedPassword,
    ::testing::Values(
        LoggedPasswordCase{"StaticPassword", IecFamily::Maker, lcmRR, false, false, "P2\x02(4826)"},
        LoggedPasswordCase{"ConvertedSeed", IecFamily::Maker, lcmRRW, true, false,
                           "P2\x02(" + corvant::sim::IecConvertSeed("1A2B", kOffset, kModulus) + ")"},
        LoggedPasswordCase{"AbbDefault", IecFamily::Abb, lcmRR, false, false, "P1\x02(73159248)"},
        LoggedPasswordCase{"EchoedByTheLine", IecFamily::Maker, lcmRR, false, true, "P2\x02(4826)"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace iectest
