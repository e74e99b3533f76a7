/*
 * Drives one IecMeter through a simulated line, with a Master struct playing the programming
 * program on the other end at 7E1. Each test builds requests with the local helpers (Command,
 * kBreak, Ask, Select), runs the simulated clock, and checks the raw bytes that came back, often
 * through DataOf and Value. The IecFixture builds a fresh meter on line.B() whenever Make is
 * called, so state such as access rights or a chosen rate never leaks between cases. The tail
 * covers IecProbe, the optical head that reports light pulses on CTS.
 */
#include "tests/sim/iec_meter.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/iec_probe.h"

namespace corvant::sim {
namespace {

using platform::Parity;
using platform::sim::SimLine;
using platform::sim::SimPlatform;
using platform::sim::SimPort;

// Kept as one-character strings rather than chars so they join with + into whole frames.
const std::string SOH = "\x01", STX = "\x02", ETX = "\x03", ACK = "\x06", NAK = "\x15", CRLF = "\r\n";

// The block check as IEC 62056-21 defines it, written here on its own.
char Xor(const std::string& s) {
  // The bytes are XORed as unsigned char and returned as char, so the result can be appended to a
  // std::string frame.
  unsigned char x = 0;
  for (unsigned char c : s) x ^= c;
  return static_cast<char>(x);
}

// SOH letters STX data ETX BCC, as a programming-mode master frames a command.
std::string Command(const std::string& letters, const std::string& data) {
  const std::string body = letters + STX + data + ETX;
  // The check covers everything after SOH up to and including ETX, so the letters and the STX
  // count as well.
  return SOH + body + Xor(body);
}
std::string CommandWithoutBcc(const std::string& letters, const std::string& data) {
  return SOH + letters + STX + data + ETX;
}
// The break carries no STX and no data; its check covers "B0" and ETX.
const std::string kBreak = SOH + "B0" + ETX + Xor("B0" + ETX);

// STX data ETX BCC; empty when `answer` is not such a block with a good check.
std::string DataOf(const std::string& answer) {
  // The frame needs at least STX, ETX and the check, with ETX second to last; e.g. STX "AB" ETX c
  // has size 5, the check runs over "AB" ETX, and "AB" is returned.
  if (answer.size() < 3 || answer[0] != '\x02' || answer[answer.size() - 2] != '\x03') return "";
  if (Xor(answer.substr(1, answer.size() - 2)) != answer.back()) return "";
  return answer.substr(1, answer.size() - 3);
}

// The bracketed value of a data block ("C.1.0(12345678)" gives "12345678").
std::string Value(const std::string& data) {
  // Takes the first "(" and the first ")"; in "C.1.0(12345678)" these are 5 and 14, giving
  // substr(6, 8). A block without both gives "".
  const auto open = data.find('('), close = data.find(')');
  return open == std::string::npos || close == std::string::npos ? "" : data.substr(open + 1, close - open - 1);
}

// The programming master's end of the line: 7E1, starting at 300 Bd.
struct Master {
  Master(SimPlatform& p, SimLine& line) : p(p), port(line.A()) {
    port.SetDataBits(7);
    port.SetParity(Parity::Even);
    port.SetBaud(300);
    port.Open();
    // Every arriving byte is appended to rx; Ask and Select clear rx first, so rx holds only what
    // came during their own RunFor.
    port.OnTriggerAvail = [this](std::size_t) { rx += port.GetAll(); };
  }
  std::string Ask(const std::string& bytes, std::uint32_t ms = 3000) {
    // Sends the bytes, then lets simulated time run for ms; the default 3000 ms leaves room for a
    // 300 Bd answer after the meter's reaction time.
    rx.clear();
    port.PutBlock(bytes);
    p.RunFor(ms);
    return rx;
  }
  // Option select; the master moves to the new rate right after handing the
  // message to its port, as a program does.
  std::string Select(char z, char y, std::uint32_t baud, std::uint32_t ms = 3000) {
    rx.clear();
    port.PutBlock(ACK + "0" + z + y + CRLF);
    port.SetBaud(baud);
    p.RunFor(ms);
    return rx;
  }
  SimPlatform& p;
  SimPort& port;
  std::string rx;
};

struct IecFixture : ::testing::Test {
  static IecMeterConfig Config(IecFamily f = IecFamily::Maker) {
    IecMeterConfig c = IecPreset(f);
    c.address = "12345678";
    // Only the maker's families get a seed. With offset 12345 and modulus 65521 the writing
    // password for "1A2B" is "4A64".
    c.seed = f == IecFamily::Maker || f == IecFamily::MakerObis ? "1A2B" : "";
    c.seedOffset = 12345;
    c.seedModulus = 65521;
    return c;
  }
  void Make(IecMeterConfig c) {
    // The old meter is destroyed before the new one is built, so two meters never sit on line.B()
    // at the same time.
    meter.reset();
    meter = std::make_unique<IecMeter>(p, line.B(), std::move(c));
  }
  // Signs on and opens programming mode at 9600 Bd; returns the P0 message.
  std::string OpenProgramming() {
    // The first four characters must be "/" and the three-letter maker code, so a meter that
    // stayed silent fails here.
    EXPECT_EQ(master.Ask("/?!" + CRLF).substr(0, 4), "/" + meter->Config().maker);
    return master.Select('5', '1', 9600);
  }
  // Members are initialised in declaration order, and each later one needs the earlier ones: the
  // line needs p, the meter needs p and the line, and the master needs the line.
  SimPlatform p;
  SimLine line{p};
  std::unique_ptr<IecMeter> meter = std::make_unique<IecMeter>(p, line.B(), Config());
  Master master{p, line};
};

// ---- sign-on ------------------------------------------------------------------

TEST_F(IecFixture, SignOnFormsAreAnsweredOnlyForThisMeter) {
  const struct {
    std::string request, answer;
  } cases[] = {
      {"/?!" + CRLF, "/QVN5zUQ-12345678-VP03.12" + CRLF},
      {"/?12345678!" + CRLF, "/QVN5zUQ-12345678-VP03.12" + CRLF},
      {"/C!" + CRLF, "/QVN5zUQ-12345678-VP03.12" + CRLF},
      {"/?87654321!" + CRLF, ""},
      {"/?1234567!" + CRLF, ""},
      {"/A12345678" + CRLF, "/g12345678" + CRLF},
      {"/A12345678!" + CRLF, "/g12345678!" + CRLF},
      {"/A000.0000000" + CRLF, "/g12345678" + CRLF},
      {"/?!", ""},  // no CR LF: not a message
  };
  for (const auto& c : cases) {
    // A break before each case returns the meter to the sign-on and clears any choice that another
    // meter's "/A" form made.
    master.Ask(kBreak, 500);
    EXPECT_EQ(master.Ask(c.request), c.answer) << c.request;
  }
}

TEST_F(IecFixture, IdentificationComesAfterTheReactionTimeAt300Baud) {
  master.port.PutBlock("/?!" + CRLF);
  const auto sent = p.NowMicros();
  // One 7E1 character is 10 bits (start, 7 data, parity, stop), which is 33.3 ms at 300 Bd, so
  // "/?!" CR LF takes about 167 ms.
  ASSERT_TRUE(p.RunUntil([&] { return !master.rx.empty(); }, 3000));
  // 5 request characters at 300 Bd 7E1 (33.3 ms each), then at least 200 ms.
  EXPECT_GE(p.NowMicros() - sent, 5 * 33333u + 200000u);
  p.RunFor(2000);
  EXPECT_EQ(master.rx, meter->Identification());
  EXPECT_EQ(meter->SignOns(), 1);
}

TEST_F(IecFixture, AnotherMetersAddressedSignOnSilencesThisOneUntilABreak) {
  // A "/A" sign-on with another address is expected to leave the meter quiet even for the plain
  // "/?!" sign-on that follows.
  EXPECT_EQ(master.Ask("/A99999999" + CRLF), "");
  EXPECT_EQ(master.Ask("/?!" + CRLF), "") << "the chosen meter answers, not this one";
  master.Ask(kBreak, 500);
  EXPECT_EQ(master.Ask("/?!" + CRLF), meter->Identification());
}

TEST_F(IecFixture, ASignOnForAnotherMeterEndsThisOnesTurn) {
  ASSERT_EQ(master.Ask("/?12345678!" + CRLF), meter->Identification());
  EXPECT_EQ(master.Ask("/?87654321!" + CRLF), "");
  // Once another meter has been addressed, the option select gets no answer and the meter stays at
  // 300 Bd.
  EXPECT_EQ(master.Select('5', '1', 9600), "") << "the option select is for the other meter";
  EXPECT_EQ(meter->Baud(), 300u);
}

TEST(IecPresets, IdentificationLinesCarryWhatTellsTheFamiliesApart) {
  const struct {
    IecFamily family;
    std::vector<std::string> holds;
  } cases[] = {
      {IecFamily::Maker, {"/QVN", "zUQ", "-VP"}}, {IecFamily::MakerObis, {"/QVN", "UQHN", "-VP04."}},
      {IecFamily::Lzqj, {"/EMH", "LZQJ"}},        {IecFamily::Lzm, {"/EMH", "LZM"}},
      {IecFamily::Vdew, {"/EMH", "\\@", "LZQJ"}}, {IecFamily::Landis, {"/LGZ", "ZMD"}},
      {IecFamily::Abb, {"/ABB"}},
  };
  SimPlatform p;
  SimLine line(p);
  for (const auto& c : cases) {
    // Each iteration builds a meter on the same line.B(), which is destroyed at the end of the
    // loop body; only its identification text is read, so nothing goes over the line.
    IecMeter meter(p, line.B(), IecPreset(c.family));
    const std::string id = meter.Identification();
    for (const auto& text : c.holds) EXPECT_NE(id.find(text), std::string::npos) << id << " lacks " << text;
    EXPECT_EQ(id.substr(id.size() - 2), CRLF);
  }
}

// ---- option select and readout ---------------------------------------------------

TEST_F(IecFixture, DataReadoutAtTheSelectedRateThenBackTo300) {
  const struct {
    char z;
    std::uint32_t baud;
  } rates[] = {{'0', 300}, {'2', 1200}, {'4', 4800}, {'5', 9600}, {'6', 19200}};
  for (const auto& r : rates) {
    // The previous Select left the master at the session rate, while the meter went back to 300 Bd
    // after the readout.
    master.port.SetBaud(300);
    ASSERT_EQ(master.Ask("/?!" + CRLF), meter->Identification());
    const std::string readout = master.Select(r.z, '0', r.baud, 5000);
    const std::string data = DataOf(readout);
    ASSERT_FALSE(data.empty()) << r.baud << ": " << readout;
    EXPECT_EQ(data.substr(data.size() - 3), "!" + CRLF);
    EXPECT_NE(data.find("C.1.0(12345678)" + CRLF), std::string::npos);
    // The check of DataOf already proves ETX and a good block check, and the last three data
    // characters must be the "!" CR LF end line.
    EXPECT_EQ(meter->Baud(), 300u) << "the session ends with the readout";
  }
  EXPECT_EQ(meter->Sessions(), 5);
}

TEST_F(IecFixture, ALetterBaudCharacterStandsForTheMetersOwnHigherRate) {
  IecMeterConfig c = Config();
  c.baudChar = 'A';
  c.letterBaud = 38400;
  Make(c);
  master.Ask("/?!" + CRLF);
  // With baudChar 'A' and letterBaud 38400, the Z character 'A' must select 38400 Bd.
  EXPECT_FALSE(DataOf(master.Select('A', '0', 38400)).empty());
}

TEST_F(IecFixture, TableReadoutForItsModeCharacterAndNothingForAnUnknownOne) {
  meter->SetTableReadout('6', "P.01(0000)" + CRLF);
  master.Ask("/?!" + CRLF);
  EXPECT_EQ(DataOf(master.Select('5', '6', 9600)), "P.01(0000)" + CRLF + "!" + CRLF);
  master.port.SetBaud(300);
  master.Ask("/?!" + CRLF);
  // Y '7' has no table, so the test expects no answer and the meter still waiting for a sign-on.
  EXPECT_EQ(master.Select('5', '7', 9600), "");
  EXPECT_EQ(meter->GetPhase(), IecMeter::Phase::SignOn);
}

// ---- programming mode ----------------------------------------------------------

TEST_F(IecFixture, ProgrammingModeOpensWithThePasswordRequestAndItsSeed) {
  const std::string p0 = OpenProgramming();
  const std::string body = "P0" + STX + "(1A2B)" + ETX;
  // The seed comes from Config(), and the whole frame, check included, must match byte for byte.
  EXPECT_EQ(p0, SOH + body + Xor(body));
  EXPECT_EQ(meter->GetPhase(), IecMeter::Phase::ProgrammingMode);
  EXPECT_EQ(meter->Baud(), 9600u);
}

TEST_F(IecFixture, PasswordsGrantReadingOrWritingOrAreRefused) {
  using A = IecMeter::Access;
  const struct {
    const char* letters;
    std::string data;
    IecReject reject;
    std::string answer;
    A access;
  } cases[] = {
      {"P2", "(4826)", IecReject::Nak, ACK, A::Read},     // the maker's reading password
      {"P2", "(4A64)", IecReject::Nak, ACK, A::Write},    // 0x1A2B + 12345 mod 65521
      {"P2", "(4A65)", IecReject::Nak, NAK, A::None},
      {"P2", "(4A64)", IecReject::Nak, ACK, A::Write},
      {"P1", "()", IecReject::Nak, ACK, A::Read},
      {"P1", "(secret    )", IecReject::Nak, ACK, A::Write},  // blanks filling it to ten characters
      {"P1", "(secreT)", IecReject::Nak, NAK, A::None},
      {"P1", "(secreT)", IecReject::Silence, "", A::None},
      {"P1", "secret", IecReject::Nak, NAK, A::None},  // no brackets
  };
  for (const auto& c : cases) {
    // Each case gets a fresh meter, because access granted by an earlier case would otherwise
    // remain.
    IecMeterConfig cfg = Config();
    cfg.password = "secret";
    cfg.rejectPassword = c.reject;
    Make(cfg);
    master.port.SetBaud(300);
    OpenProgramming();
    EXPECT_EQ(master.Ask(Command(c.letters, c.data)), c.answer) << c.letters << c.data;
    EXPECT_EQ(meter->GetAccess(), c.access) << c.letters << c.data;
    master.Ask(kBreak, 500);
  }
}

TEST_F(IecFixture, ReadsAnsweredFromTheTableWithTheirBlockCheck) {
  OpenProgramming();
  // The maker's R1 reads are sent without a check, as their frames come without one; before any
  // password the test expects NAK.
  EXPECT_EQ(master.Ask(CommandWithoutBcc("R1", "T()")), NAK) << "no reading before the password";
  ASSERT_EQ(master.Ask(Command("P2", "(4826)")), ACK);
  meter->SetAnswer("R1T()", "T(26-03-16 10:00:00)");
  const std::string answer = master.Ask(CommandWithoutBcc("R1", "T()"));
  EXPECT_EQ(answer, STX + "T(26-03-16 10:00:00)" + ETX + Xor("T(26-03-16 10:00:00)" + ETX));
  // The same read with a check appended must still be answered.
  EXPECT_EQ(DataOf(master.Ask(Command("R1", "T()"))), "T(26-03-16 10:00:00)")
      << "a block check after the maker's read is taken as noise";
  EXPECT_EQ(master.Ask(CommandWithoutBcc("R1", "X()")), NAK) << "unknown register";
  EXPECT_EQ(Value(DataOf(master.Ask(CommandWithoutBcc("R1", "C.1.0()")))), "12345678") << "built-in";
}

TEST_F(IecFixture, OtherMetersNeedTheBlockCheckAndRefuseAWrongOne) {
  Make(Config(IecFamily::Lzqj));
  OpenProgramming();
  meter->SetAnswer("R10.9.1()", "0.9.1(10:00:00)");
  // An LZQJ meter gets the frame without its check and must stay silent for the whole 2 s.
  EXPECT_EQ(master.Ask(CommandWithoutBcc("R1", "0.9.1()"), 2000), "");
  std::string bad = Command("R1", "0.9.1()");
  // Flipping one bit of the check makes it wrong while leaving the rest of the frame intact.
  bad.back() ^= 0x10;
  EXPECT_EQ(master.Ask(bad), NAK);
  EXPECT_EQ(meter->BadRequests(), 1);
  EXPECT_EQ(DataOf(master.Ask(Command("R1", "0.9.1()"))), "0.9.1(10:00:00)");
}

TEST_F(IecFixture, CommandHookIsAskedBeforeTheTable) {
  OpenProgramming();
  master.Ask(Command("P2", "(4826)"));
  meter->SetAnswer("R1QI()", "from the table");
  std::string asked;
  meter->OnCommand = [&](const std::string& command) -> std::optional<std::string> {
    asked = command;
    if (command == "R1QI()") return std::string("QI(1)");
    return std::nullopt;
  };
  EXPECT_EQ(DataOf(master.Ask(CommandWithoutBcc("R1", "QI()"))), "QI(1)");
  EXPECT_EQ(asked, "R1QI()");
  // A kNak answer goes out as the single byte, without STX or ETX.
  meter->SetAnswer("W1X(1)", std::string(1, IecMeter::kNak));
  EXPECT_EQ(master.Ask(Command("W1", "X(1)")), NAK) << "the table may refuse a command";
}

TEST_F(IecFixture, WritesNeedTheWritingPasswordAndAreReadBack) {
  OpenProgramming();
  master.Ask(Command("P2", "(4826)"));
  EXPECT_EQ(master.Ask(Command("W1", "0.0.1(42)")), NAK) << "reading access only";
  ASSERT_EQ(master.Ask(Command("P2", "(4A64)")), ACK);
  EXPECT_EQ(master.Ask(Command("W1", "0.0.1(42)")), ACK);
  EXPECT_EQ(meter->Written("0.0.1"), "42");
  EXPECT_EQ(DataOf(master.Ask(CommandWithoutBcc("R1", "0.0.1()"))), "0.0.1(42)");
  // After the writing password, E2 is expected to be acknowledged, while unknown letters such as
  // Q1 get NAK.
  EXPECT_EQ(master.Ask(Command("E2", "X()")), ACK);
  EXPECT_EQ(master.Ask(Command("Q1", "X()")), NAK) << "unknown command letters";
}

TEST_F(IecFixture, ProgrammingEnableOpensWritesOfTheEmhMeters) {
  Make(Config(IecFamily::Lzqj));
  OpenProgramming();
  EXPECT_EQ(master.Ask(Command("W1", "0.0.1(7)")), NAK);
  const std::string setena = Command("E2", "_SETENA(1)");
  // The frame a program sends for it.
  EXPECT_EQ(setena, "\x01\x45\x32\x02\x5F\x53\x45\x54\x45\x4E\x41\x28\x31\x29\x03\x11");
  EXPECT_EQ(master.Ask(setena), ACK);
  EXPECT_EQ(master.Ask(Command("W1", "0.0.1(7)")), ACK);
  EXPECT_EQ(master.Ask(Command("E2", "_SETENA(0)")), ACK);
  EXPECT_EQ(master.Ask(Command("W1", "0.0.1(8)")), NAK);
}

TEST_F(IecFixture, BreakEndsTheSessionAndTheMeterListensAt300Again) {
  OpenProgramming();
  EXPECT_EQ(master.Ask(kBreak, 500), "");
  EXPECT_EQ(meter->GetPhase(), IecMeter::Phase::SignOn);
  EXPECT_EQ(meter->Baud(), 300u);
  // The master is still at 9600 Bd while the meter listens at 300, so the request is not
  // understood.
  EXPECT_EQ(master.Ask(Command("P2", "(4826)")), "") << "at 9600 nobody listens any more";
  master.port.SetBaud(300);
  EXPECT_EQ(master.Ask("/?!" + CRLF), meter->Identification());
  // The EMH form of the break, with data, ends it as well.
  master.Select('5', '1', 9600);
  master.Ask(Command("B0", "_()"), 500);
  // The EMH break carries STX and data, and must return the meter to 300 Bd as well.
  EXPECT_EQ(meter->Baud(), 300u);
}

TEST_F(IecFixture, ASilentMasterLosesTheSessionAfterTwoMinutes) {
  OpenProgramming();  // the option select came 3 s ago
  // Select ran 3 s, so after 116 s more about 119 s have passed, which is under the 120 s idle
  // timeout; 2 s more gives 121 s, and the session must be gone.
  p.RunFor(116000);
  EXPECT_EQ(meter->GetPhase(), IecMeter::Phase::ProgrammingMode);
  p.RunFor(2000);
  EXPECT_EQ(meter->GetPhase(), IecMeter::Phase::SignOn);
  EXPECT_EQ(meter->Baud(), 300u);
}

TEST(IecSeed, WritingPasswordFromTheSeed) {
  const struct {
    const char* seed;
    std::uint32_t offset, modulus;
    const char* password;
  } cases[] = {
      {"1A2B", 12345, 65521, "4A64"},  // 6699 + 12345 = 19044
      {"FFFF", 0, 65521, "000E"},      // 65535 mod 65521, four digits at least
      {"ffff", 0, 65521, "000E"},
      {"7FFFFFFF", 1, 65521, "FFFF7F97"},  // the signed sum wraps: a negative rest, eight digits
      {"12G4", 12345, 65521, ""},          // not hexadecimal
      {"", 12345, 65521, ""},
      {"1A2B", 12345, 0, ""},  // no modulus: no writing password
  };
  for (const auto& c : cases) EXPECT_EQ(IecConvertSeed(c.seed, c.offset, c.modulus), c.password) << c.seed;
}

// ---- meter numbers and LZM generations ----------------------------------------------

TEST_F(IecFixture, MeterNumberQueriesOfEachFamily) {
  const struct {
    IecFamily family;
    std::string password;  // command before the query, if any
    std::string letters, data, holds;
  } cases[] = {
      {IecFamily::Vdew, "", "R5", "C.1.0()", "C.1.0(12345678)"},
      {IecFamily::Landis, "", "R2", "D110()", "D110(12345678)"},
      {IecFamily::Landis, "", "R5", "0.0.0()", "0.0.0(12345678)"},
      {IecFamily::Abb, "(73159248)", "R5", "C.1.0()", "C.1.0(12345678)"},
      {IecFamily::MakerObis, "(4826)", "R1", "L()", "C.1.0(12345678)"},
  };
  for (const auto& c : cases) {
    Make(Config(c.family));
    master.port.SetBaud(300);
    OpenProgramming();
    if (!c.password.empty()) {
      // ABB meters take their password in P1, the maker's in P2.
      ASSERT_EQ(master.Ask(Command(c.family == IecFamily::Abb ? "P1" : "P2", c.password)), ACK);
    }
    const std::string data = DataOf(master.Ask(Command(c.letters, c.data)));
    const auto at = data.find(c.holds);
    ASSERT_NE(at, std::string::npos) << c.letters << c.data << ": " << data;
    if (c.family == IecFamily::MakerObis) {
      // data.size() - at must exceed 16, so at least two characters follow the 15 of
      // "C.1.0(12345678)".
      EXPECT_GT(data.size() + 3 - (at + 1), 18u) << "more follows the number";
    }
    master.Ask(kBreak, 500);
  }
}

TEST_F(IecFixture, LandisClockHasNoSeparatorsOthersHave) {
  for (IecFamily f : {IecFamily::Landis, IecFamily::Abb}) {
    Make(Config(f));
    // The clock runs on from 10:20:30, so only hour and minute are compared: "1020" without
    // separators for Landis and "10:20:" for ABB, with lengths of 6 and 8.
    meter->SetClock(platform::EncodeDateTime({2026, 3, 16, 10, 20, 30, 0}));
    master.port.SetBaud(300);
    OpenProgramming();
    if (f == IecFamily::Abb) master.Ask(Command("P1", "(73159248)"));
    const bool landis = f == IecFamily::Landis;
    const std::string time = Value(DataOf(master.Ask(Command("R5", "0.9.1()"))));  // a few seconds on
    EXPECT_EQ(time.substr(0, landis ? 4 : 6), landis ? "1020" : "10:20:") << time;
    EXPECT_EQ(time.size(), landis ? 6u : 8u) << time;
    EXPECT_EQ(Value(DataOf(master.Ask(Command("R5", "0.9.2()")))), landis ? "260316" : "26-03-16");
    master.Ask(kBreak, 500);
  }
}

TEST_F(IecFixture, EachLzmGenerationAcceptsOnlyItsOwnTestCommand) {
  const struct {
    const char* letters;
    const char* data;
    int generation;
  } tests[] = {{"R1", "_REG13()", 6}, {"E2", "_SETENA(1)", 5}, {"R1", "_sommer()", 4},
               {"R1", "_sync()", 3},  {"R1", "_mrtime()", 2},  {"R1", "_tim()", 1}};
  for (int generation = 1; generation <= 6; ++generation) {
    IecMeterConfig c = Config(IecFamily::Lzm);
    c.lzmGeneration = generation;
    Make(c);
    master.port.SetBaud(300);
    OpenProgramming();
    for (const auto& t : tests) {
      const std::string answer = master.Ask(Command(t.letters, t.data));
      const bool own = t.generation == generation;
      // Generation 6 is expected to take "_SETENA(1)" as well as its own test command; every other
      // mismatch must get NAK.
      const bool setenaOfNewer = std::string(t.data) == "_SETENA(1)" && generation == 6;
      if (!own && !setenaOfNewer) {
        EXPECT_EQ(answer, NAK) << "generation " << generation << " " << t.data;
      } else if (t.letters[0] == 'E') {
        EXPECT_EQ(answer, ACK) << "generation " << generation;
      } else {
        const std::string value = Value(DataOf(answer));
        EXPECT_FALSE(DataOf(answer).empty()) << "generation " << generation << " " << t.data;
        // Only generation 3's answer has its length checked, at 14 characters.
        if (generation == 3) {
          EXPECT_EQ(value.size(), 14u) << value;
        }
      }
    }
    master.Ask(kBreak, 500);
  }
}

// ---- switches -------------------------------------------------------------------------

TEST_F(IecFixture, EchoReturnsEveryByteBeforeTheAnswer) {
  meter->SetEcho(true);
  // The echo of the request comes before the identification line.
  EXPECT_EQ(master.Ask("/?!" + CRLF), "/?!" + CRLF + meter->Identification());
}

TEST_F(IecFixture, AnswerEndingsOfTheBlockCheckStyles) {
  // Worked checks: "A BC" then ETX XORs to 0x63 'c'; with the blank counted as 0, it gives 0x43
  // 'C'. "12" then ETX XORs to 0, which BlankForZero sends as a blank.
  const struct {
    IecBccStyle style;
    std::string body, ending;
  } cases[] = {
      {IecBccStyle::Xor, "A BC", ETX + "c"},
      {IecBccStyle::BlankForZero, "A BC", ETX + "C"},  // the blank counts as 0
      {IecBccStyle::Xor, "12", ETX + std::string(1, '\0')},
      {IecBccStyle::BlankForZero, "12", ETX + " "},  // a check of 0 goes out as a blank
      {IecBccStyle::EtxWithoutBcc, "12", "12" + ETX},
      {IecBccStyle::NoEtx, "12", STX + "12"},
  };
  for (const auto& c : cases) {
    // Each style gets a fresh LZM meter, because SetBccStyle changes the meter's config for the
    // rest of its life.
    Make(Config(IecFamily::Lzm));
    meter->SetBccStyle(c.style);
    meter->SetAnswer("R1X()", c.body);
    master.port.SetBaud(300);
    OpenProgramming();
    const std::string answer = master.Ask(Command("R1", "X()"));
    // This guards the substr below against an answer shorter than the expected ending.
    ASSERT_GE(answer.size(), c.ending.size());
    EXPECT_EQ(answer.substr(answer.size() - c.ending.size()), c.ending) << static_cast<int>(c.style);
    EXPECT_EQ(answer[0], '\x02');
    master.Ask(kBreak, 500);
  }
}

TEST_F(IecFixture, LzmWithoutBlockCheckAsksForThePasswordWithoutFraming) {
  Make(Config(IecFamily::Lzm));
  meter->SetBccStyle(IecBccStyle::NoEtx);
  // Under NoEtx the password request is expected as SOH "P0()", with no STX, ETX or check.
  EXPECT_EQ(OpenProgramming(), SOH + "P0()");
  master.Ask(kBreak, 500);
  master.port.SetBaud(300);
  master.Ask("/?!" + CRLF);
  const std::string readout = master.Select('4', '0', 4800);
  EXPECT_EQ(readout.substr(readout.size() - 3), "!" + CRLF);
  // The readout under NoEtx must end with the "!" CR LF line and contain no ETX.
  EXPECT_EQ(readout.find(ETX), std::string::npos);
}

TEST_F(IecFixture, FaultSwitchesSpoilAnswersAsAsked) {
  const std::string read = CommandWithoutBcc("R1", "C.1.0()");
  const struct {
    const char* name;
    std::function<void(IecMeter&)> set;
    std::function<void(const std::string& first, const std::string& second)> check;
  } cases[] = {
      {"bad BCC once", [](IecMeter& m) { m.SetBadBcc(1); },
       [](const std::string& a, const std::string& b) {
         EXPECT_EQ(DataOf(a), "");
         // A spoiled answer must differ from the good one only in its last byte, the check.
         EXPECT_EQ(a.substr(0, a.size() - 1), b.substr(0, b.size() - 1));
         EXPECT_NE(DataOf(b), "");
       }},
      {"NAK once", [](IecMeter& m) { m.SetNakReplies(1); },
       [](const std::string& a, const std::string& b) {
         EXPECT_EQ(a, NAK);
         EXPECT_NE(DataOf(b), "");
       }},
      {"debris once", [](IecMeter& m) { m.SetDebris("\x7F\x55\x2A", 1); },
       [](const std::string& a, const std::string& b) {
         EXPECT_EQ(a.substr(0, 3), "\x7F\x55\x2A");
         // The debris comes first, followed by an answer identical to the next clean one.
         EXPECT_EQ(a.substr(3), b);
       }},
      {"lost once", [](IecMeter& m) { m.LoseNextAnswer(); },
       [](const std::string& a, const std::string& b) {
         EXPECT_EQ(a, "");
         EXPECT_NE(DataOf(b), "");
       }},
      {"silent", [](IecMeter& m) { m.SetSilent(true); },
       [](const std::string& a, const std::string& b) {
         EXPECT_EQ(a, "");
         EXPECT_EQ(b, "");
       }},
  };
  for (const auto& c : cases) {
    Make(Config());
    master.port.SetBaud(300);
    OpenProgramming();
    // Reading access is granted before the switch is set, so the unspoiled read would be answered
    // normally.
    master.Ask(Command("P2", "(4826)"));
    c.set(*meter);
    const std::string first = master.Ask(read);
    const std::string second = master.Ask(read);
    // Placed before the check so that any failure inside it is labelled with the case name.
    SCOPED_TRACE(c.name);
    c.check(first, second);
    master.Ask(kBreak, 500);
  }
}

TEST_F(IecFixture, ReplyDelayHoldsTheAnswerBack) {
  meter->SetReplyDelay(700);
  master.port.PutBlock("/?!" + CRLF);
  // 5 × 34 + 690 = 860 ms, just before the request (about 167 ms) plus the 700 ms delay, so
  // nothing may have arrived yet.
  p.RunFor(5 * 34 + 690);
  EXPECT_EQ(master.rx, "");
  p.RunFor(2000);
  EXPECT_EQ(master.rx, meter->Identification());
}

TEST_F(IecFixture, ChatterGoesOutWithoutARequest) {
  meter->SendRaw(std::string(25, 'x'));
  p.RunFor(1500);
  EXPECT_EQ(master.rx, std::string(25, 'x'));
}

TEST_F(IecFixture, AWrongLineFormatGetsNoValidAnswer) {
  const struct {
    const char* name;
    std::uint32_t baud;
    int bits;
    Parity parity;
  } cases[] = {{"8E1", 300, 8, Parity::Even}, {"8N1", 300, 8, Parity::None}, {"7O1", 300, 7, Parity::Odd},
               {"600 Bd", 600, 7, Parity::Even}, {"9600 Bd", 9600, 7, Parity::Even}};
  for (const auto& c : cases) {
    // Every case sets rate, bits and parity, so no setting from the previous case carries over.
    master.port.SetBaud(c.baud);
    master.port.SetDataBits(c.bits);
    master.port.SetParity(c.parity);
    const std::string answer = master.Ask("/?!" + CRLF);
    EXPECT_EQ(answer.find("/QVN"), std::string::npos) << c.name;
    // The meter must never send an identification line, and over all cases at least one line error
    // must be counted.
    EXPECT_EQ(meter->SignOns(), 0) << c.name;
  }
  EXPECT_GT(meter->LineErrors(), 0);
}

// ---- optical probe ----------------------------------------------------------------------

// The probe test as a program runs it: two characters sent between RTS off
// and on at 9600 Bd 8N1, CTS read after each.
struct ProbeReading {
  bool ctsAfterLight, ctsAfterDark;
};

ProbeReading RunProbeTest(SimPlatform& p, SimPort& port) {
  // Each character is sent 80 ms after RTS goes off, and RTS comes back on 80 ms after the send.
  // At 9600 Bd 8N1 one character takes about 1 ms, so it has left before RTS returns; CTS is read
  // 80 ms later.
  ProbeReading r{};
  for (std::uint8_t c : {0x36, 0x96}) {
    p.RunFor(250);
    port.SetRTS(false);
    p.RunFor(80);
    port.PutChar(c);
    p.RunFor(80);
    port.SetRTS(true);
    p.RunFor(80);
    (c == 0x36 ? r.ctsAfterLight : r.ctsAfterDark) = port.CTS();
  }
  return r;
}

TEST(IecProbeTest, CtsFollowsTheLightOrStaysStuck) {
  const struct {
    ProbeCts mode;
    bool light, dark;
  } cases[] = {{ProbeCts::Follows, true, false}, {ProbeCts::StuckOn, true, true}, {ProbeCts::StuckOff, false, false}};
  for (const auto& c : cases) {
    SimPlatform p;
    SimLine line(p);
    IecProbe probe(line, c.mode);
    SimPort& port = line.A();
    port.SetBaud(9600);
    port.Open();
    for (int attempt = 0; attempt < 2; ++attempt) {
      const ProbeReading r = RunProbeTest(p, port);
      EXPECT_EQ(r.ctsAfterLight, c.light) << static_cast<int>(c.mode) << " attempt " << attempt;
      EXPECT_EQ(r.ctsAfterDark, c.dark) << static_cast<int>(c.mode) << " attempt " << attempt;
    }
    // Two attempts of two characters each make 4 pulses.
    EXPECT_EQ(probe.Pulses(), 4);
  }
}

TEST(IecProbeTest, CharactersSentWithRtsOnAreNoPulses) {
  SimPlatform p;
  SimLine line(p);
  IecProbe probe(line);
  SimPort& port = line.A();
  port.SetBaud(9600);
  port.Open();
  // This character is sent before RTS is dropped, so the test expects no pulse and CTS off.
  port.PutChar(0x36);
  p.RunFor(100);
  port.SetRTS(false);
  p.RunFor(10);
  port.SetRTS(true);
  p.RunFor(10);
  EXPECT_FALSE(port.CTS());
  EXPECT_EQ(probe.Pulses(), 0);
}

TEST(IecProbeTest, AMeterBehindTheProbeStillAnswers) {
  SimPlatform p;
  SimLine line(p);
  IecProbe probe(line);
  IecMeter meter(p, line.B());
  Master master(p, line);
  // A plain sign-on through the probe must reach the meter and be answered, without counting as a
  // pulse.
  EXPECT_EQ(master.Ask("/?!" + CRLF), meter.Identification());
  EXPECT_EQ(probe.Pulses(), 0);
}

}  // namespace
}  // namespace corvant::sim
