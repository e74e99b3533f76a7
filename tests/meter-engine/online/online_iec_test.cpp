// Online readings over IEC 62056-21 against the simulated meter, from
// ReadOnline to OnOnlineReaded: the read commands on the wire in their order,
// each answer collected by the data wait (or by the wait for LZM answers
// without a block check), the record equal to what the meter
// answered, the event once and the engine idle again. Lost answers and bad
// block checks are read again; a host's own read after a reading fires no
// event; a handler that throws does not cost the link.
#include <stdexcept>

#include "meter-engine/online/online_record.h"
#include "tests/meter-engine/iec/iec_fixture.h"
#include "tests/meter-engine/online/online_record_check.h"

namespace iectest {
namespace {

using online_test::ExpectedRecord;
using online_test::ExpectRecordEq;

// Bits of the online mask and the energy mask.
constexpr std::uint32_t Bit(int n) { return 1u << n; }
constexpr std::uint32_t kDateTime = Bit(0) | Bit(1), kP = Bit(2), kPPN = Bit(14), kU = Bit(18) | Bit(19) | Bit(20),
                        kI = Bit(21) | Bit(22) | Bit(23), kCzuM = Bit(27), kCzuP = Bit(28);
constexpr std::uint32_t kActiveImport = 0x1F, kAllEnergies = 0xFFFFF;

// One command of the reading and the meter's answer to it (the text between
// STX and ETX).
struct Exchange {
  const char* command;
  const char* answer;
};

class OnlineIecTest : public IecFixture {
 protected:
  // Signs on to a meter that answers `exchanges`, in lcmRR as the host reads registers.
  void Start(IecMeterConfig cfg, const std::vector<Exchange>& exchanges) {
    MakeMeter(std::move(cfg));
    for (const Exchange& e : exchanges) iec->SetAnswer(e.command, e.answer);
    MakeIecEngine(lcmRR);
    lzqj->OnOnlineReaded = [this](TCustomLZQJ&, TOnlineRec& r) {
      records.push_back(r);
      if (throwing) throw std::runtime_error("host handler");
    };
    lzqj->Connect();
    ASSERT_TRUE(RunUntilState(1, 60000)) << LogText();
    requests.clear();
    completed.clear();
  }

  // Starts a reading and runs until the host heard of it and the engine is idle.
  void Read(std::uint32_t online, std::uint32_t stany) {
    const std::size_t before = records.size();
    lzqj->ReadOnline(online, stany);
    sim.RunUntil([&] { return (records.size() > before && lzqj->MachineState == 1) || disconnects > 0; }, 120000);
    sim.RunFor(500);  // nothing more may come
  }

  // A read command as the standard frames it: SOH, the two command letters,
  // STX, the data, ETX and the XOR check of everything after SOH. The maker's
  // meters of the older code scheme take their R1 and R3 reads without the check.
  static std::string OnWire(const std::string& command, bool check = true) {
    const std::string framed = Framed('\x01', command.substr(0, 2) + "\x02" + command.substr(2));
    return check ? framed : framed.substr(0, framed.size() - 1);
  }
  static std::vector<std::string> OnWire(const std::vector<Exchange>& exchanges, bool check = true) {
    std::vector<std::string> out;
    for (const Exchange& e : exchanges) out.push_back(OnWire(e.command, check));
    return out;
  }

  void ExpectIdleAfterOneEvent() {
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(lzqj->MachineState, 1);
    EXPECT_FALSE(lzqj->IsOnlineReaded);
    EXPECT_TRUE(lzqj->OnlineBuffer.empty());
    EXPECT_TRUE(lzqj->CommandList().empty());
    EXPECT_EQ(disconnects, 0);
    EXPECT_TRUE(errors.empty());
  }

  std::string LogText() const {
    std::string all;
    for (const auto& l : log) all += l + "\n";
    return all;
  }

  std::vector<TOnlineRec> records;
  bool throwing = false;
};

IecMeterConfig Maker(const char* type) {
  IecMeterConfig c = IecPreset(IecFamily::Maker);
  c.type = type;
  return c;
}

// An LZQJ meter: its own register commands; the answer of "R1_lp()" is
// STX "(" value ")" with no CR LF, and gives the second period.
const std::vector<Exchange> kLzqj = {
    {"R1_REG03()", "29.(05-11-24)\r\n"},
    {"R1_REG02()", "28.(10:15:30)\r\n"},
    {"R1_REGB1()", "97.1.4(1234;456;789;2479)\r\n"},
    {"R1_REG04()", "0.43.(15)\r\n"},
    {"R1_lp()", "(0011)"},
};
constexpr std::uint32_t kLzqjOnline = kDateTime | kP | kCzuM | kCzuP;
constexpr const char* kLzqjRecord =
    "Meter_Num 12345678|DT 2024-11-05 10:15:30|P 2.479 1.234 0.456 0.789|CzuM 15|CzuP 30";

// A zUQ meter of version 1.50: single read commands, one per group.
const std::vector<Exchange> kZuq150 = {
    {"R1T()", "29.(05-11-24)\r\n28.(10:15:30)\r\n"},
    {"R1PN()", "0.4.(12:0.750)\r\n"},
    {"R1P()", "107(1.234;0.456;0.789;2.479)\r\n"},
    {"R1U()", "97.5.6(230.1;229.8;231.0;0)\r\n"},
    {"R1I()", "97.4.4(1.25;3.40;0.05)\r\n"},
    {"R1C0()", "110.0(06)\r\n"},
    {"R1E0()", "0.8.0(000123.45)\r\n"},
    {"R1E1()", "0.8.1(000100.00)\r\n"},
    {"R1E2()", "0.8.2(000023.45)\r\n"},
    {"R1E3()", "0.8.3(000000.00)\r\n"},
    {"R1E4()", "0.8.4(000000.00)\r\n"},
};
constexpr std::uint32_t kZuq150Online = kDateTime | kP | kPPN | kU | kI | kCzuM;
constexpr const char* kZuq150Record =
    "Meter_Num 12345678|DT 2024-11-05 10:15:30|P 2.479 1.234 0.456 0.789|PPN 12 0.75|U 230.1 229.8 231.0|"
    "I 1.25 3.40 0.05|CzuM 60|CzuP 30|StatePP 123.45 100 23.45 0 0";

TEST_F(OnlineIecTest, Zuq150ReadsWithSingleCommands) {
  Start(Maker("zUQ-12345678-VP01.50"), kZuq150);
  ASSERT_EQ(lzqj->typek, "zUQ");
  Read(kZuq150Online, kActiveImport);
  EXPECT_EQ(requests, OnWire(kZuq150, false));
  ASSERT_EQ(records.size(), 1u);
  ExpectRecordEq(records[0], ExpectedRecord(kZuq150Record), "zUQ 1.50");
  ExpectIdleAfterOneEvent();
  EXPECT_EQ(completed.size(), kZuq150.size());
}

// A lost answer and a bad block check: both commands go out again, the record
// is the same and the event comes once.
TEST_F(OnlineIecTest, LostAnswerAndBadCheckAreReadAgain) {
  Start(IecPreset(IecFamily::Lzqj), kLzqj);
  const std::string lose = OnWire("R1_REGB1()"), spoil = OnWire("R1_REG04()");
  int lost = 0, spoilt = 0;
  iec->OnRequest = [&](const std::string& r) {
    requests.push_back(r);
    if (r == lose && lost++ == 0) iec->LoseNextAnswer();
    if (r == spoil && spoilt++ == 0) iec->SetBadBcc(1);
  };
  Read(kLzqjOnline, 0);
  std::vector<std::string> expected = OnWire(kLzqj);
  expected.insert(expected.begin() + 3, lose);   // R1_REGB1() again after its time-out
  expected.insert(expected.begin() + 5, spoil);  // R1_REG04() again after the bad check
  EXPECT_EQ(requests, expected);
  ASSERT_EQ(records.size(), 1u);
  ExpectRecordEq(records[0], ExpectedRecord(kLzqjRecord), "retried");
  ExpectIdleAfterOneEvent();
  EXPECT_TRUE(Logged("*  CRC ERROR [ms_WaitForData] *"));
}

// A ZOHN meter: the register list "0302" and the twenty state codes in two
// "R3REGS(" commands of at most 32 characters.
const std::vector<Exchange> kZohn = {
    {"R3REGS(0302601011121361141516176218191A)",
     "0.9.2(24-11-05)\r\n0.9.1(10:15:30)\r\n1.8.0(000123.45*kWh)\r\n1.8.1(000100.00*kWh)\r\n1.8.2(000023.45*kWh)\r\n"
     "1.8.3(000000.00*kWh)\r\n1.8.4(000000.00*kWh)\r\n2.8.0(000002.50*kWh)\r\n2.8.1(000002.50*kWh)\r\n"
     "2.8.2(000000.00*kWh)\r\n2.8.3(000000.00*kWh)\r\n2.8.4(000000.00*kWh)\r\n3.8.0(000010.00*kvarh)\r\n"
     "3.8.1(000010.00*kvarh)\r\n3.8.2(000000.00*kvarh)\r\n3.8.3(000000.00*kvarh)\r\n"},
    {"R3REGS(1B631C1D1E1F)",
     "3.8.4(000000.00*kvarh)\r\n4.8.0(000001.00*kvarh)\r\n4.8.1(000001.00*kvarh)\r\n4.8.2(000000.00*kvarh)\r\n"
     "4.8.3(000000.00*kvarh)\r\n4.8.4(000000.00*kvarh)\r\n"},
};

TEST_F(OnlineIecTest, ZohnReadsItsRegisterListInTwoCommands) {
  IecMeterConfig cfg = IecPreset(IecFamily::MakerObis);
  cfg.type = "ZOHN-12345678-VP01.02";
  Start(cfg, kZohn);
  ASSERT_EQ(lzqj->typek, "ZOHN");
  Read(kDateTime, kAllEnergies);
  EXPECT_EQ(requests, OnWire(kZohn));
  ASSERT_EQ(records.size(), 1u);
  ExpectRecordEq(records[0],
                 ExpectedRecord("Meter_Num 12345678"
                                "|DT 2024-11-05 10:15:30|StatePP 123.45 100 23.45 0 0|StatePM 2.5 2.5 0 0 0|"
                                "StateQP 10 10 0 0 0|StateQM 1 1 0 0 0"),
                 "ZOHN");
  ExpectIdleAfterOneEvent();
}

TEST_F(OnlineIecTest, LzqjReadsItsPeriodFromTheLastAnswer) {
  Start(IecPreset(IecFamily::Lzqj), kLzqj);
  ASSERT_EQ(lzqj->typek, "LZQJ");
  Read(kLzqjOnline, 0);
  EXPECT_EQ(requests, OnWire(kLzqj));
  ASSERT_EQ(records.size(), 1u);
  ExpectRecordEq(records[0], ExpectedRecord(kLzqjRecord), "LZQJ");
  ExpectIdleAfterOneEvent();
}

// The period answer of an LZQJ meter, STX "(" value ")" with no CR LF, read
// alone or followed by further answers: the period comes from it and the
// answer after it is read in full.
struct PeriodCase {
  const char* name;
  std::uint32_t online, stany;
  std::vector<Exchange> exchanges;
  const char* record;
};

void PrintTo(const PeriodCase& c, std::ostream* os) { *os << c.name; }

class LzqjPeriodTest : public OnlineIecTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(LzqjPeriodTest, PeriodAnswerWithoutLineEndIsRead) {
  const PeriodCase& c = GetParam();
  Start(IecPreset(IecFamily::Lzqj), c.exchanges);
  Read(c.online, c.stany);
  EXPECT_EQ(requests, OnWire(c.exchanges));
  ASSERT_EQ(records.size(), 1u);
  ExpectRecordEq(records[0], ExpectedRecord(c.record), c.name);
  ExpectIdleAfterOneEvent();
}

const std::vector<Exchange> kLzqjPeriodAndEnergies = {
    {"R1_REG04()", "0.43.(15)\r\n"},
    {"R1_lp()", "(0011)"},
    {"R1_REG18()", "0.8.0(001234.5*kWh)\r\n"},
    {"R1_REG40()", "0.8.1(000100.0*kWh)\r\n"},
};

INSTANTIATE_TEST_SUITE_P(
    Answers, LzqjPeriodTest,
    ::testing::Values(
        PeriodCase{"PeriodAlone", kCzuP, 0, {{"R1_lp()", "(0011)"}}, "Meter_Num 12345678|CzuP 30"},
        PeriodCase{"PeriodBeforeEnergies", kCzuM | kCzuP, Bit(0) | Bit(1), kLzqjPeriodAndEnergies,
                   "Meter_Num 12345678|CzuM 15|CzuP 30|StatePP 1234.5 100 - - -"},
        PeriodCase{"PeriodWithLineEndBeforeEnergies",
                   kCzuM | kCzuP,
                   Bit(0) | Bit(1),
                   {{"R1_REG04()", "0.43.(15)\r\n"},
                    {"R1_lp()", "(0021)\r\n"},
                    {"R1_REG18()", "0.8.0(001234.5*kWh)\r\n"},
                    {"R1_REG40()", "0.8.1(000100.0*kWh)\r\n"}},
                   "Meter_Num 12345678|CzuM 15|CzuP 60|StatePP 1234.5 100 - - -"}),
    [](const ::testing::TestParamInfo<PeriodCase>& i) { return std::string(i.param.name); });

// The text a reading collects holds each answer's block check in front of the
// next answer, and the check may be any byte. An LZQJ meter whose demand answer
// and whose currents answer end with the chosen check: the export demand behind
// the one and the period answer behind the other are read all the same.
struct CheckCase {
  const char* name;
  char bcc;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Value texts whose digit count and point vary, so that some of them give an
// answer any wanted block check.
std::string ValueText(int n) {
  const int k = n / 4;
  switch (n % 4) {
    case 0: return std::to_string(100 + k);
    case 1: return "0." + std::to_string(100 + k);
    case 2: return std::to_string(1000 + k);
    default: return "0." + std::to_string(1000 + k);
  }
}

class OnlineBlockCheckTest : public OnlineIecTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(OnlineBlockCheckTest, AnswerBehindAnyBlockCheckIsRead) {
  const char bcc = GetParam().bcc;
  std::string demandValue, currentValue;
  const std::string demand = online_test::DataWithBlockCheck(bcc, [&](int n) {
    demandValue = ValueText(n);
    return "0.4.(15:" + demandValue + "*kW)\r\n";
  });
  const std::string currents = online_test::DataWithBlockCheck(bcc, [&](int n) {
    currentValue = ValueText(n);
    return "97.4.4(1.25;3.40;" + currentValue + ")\r\n";
  });
  const std::vector<Exchange> exchanges = {{"R1_REG30()", demand.c_str()},
                                           {"R1_REG34()", "1.4.(15:0.5*kW)\r\n"},
                                           {"R1_REGB0()", currents.c_str()},
                                           {"R1_lp()", "(0021)"}};
  Start(IecPreset(IecFamily::Lzqj), exchanges);
  Read(kPPN | Bit(15) | kI | kCzuP, 0);
  EXPECT_EQ(requests, OnWire(exchanges));
  ASSERT_EQ(records.size(), 1u);
  ExpectRecordEq(records[0],
                 ExpectedRecord("Meter_Num 12345678|PPN 15 " + demandValue + "|PMN 15 0.5|I 1.25 3.40 " + currentValue +
                                "|CzuP 60"),
                 GetParam().name);
  ExpectIdleAfterOneEvent();
}

INSTANTIATE_TEST_SUITE_P(Delimiters, OnlineBlockCheckTest,
                         ::testing::Values(CheckCase{"Colon", ':'}, CheckCase{"CloseParen", ')'},
                                           CheckCase{"OpenParen", '('}, CheckCase{"Star", '*'},
                                           CheckCase{"Semicolon", ';'}, CheckCase{"Point", '.'}),
                         [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

// An LZM meter: no CR LF in its answers; the total power comes without a
// register code, as "(" two characters, blanks and the value in W.
const std::vector<Exchange> kLzm = {
    {"R1_REG03()", "29.(05-11-24)"},  {"R1_REG02()", "28.(10:15:30)"}, {"R1_REG07()", "0.4.(12:0.750)"},
    {"R1_REG12()", "0.43.(15)"},      {"R1_P()", "(00  2479)"},        {"R1_REG04()", "0.8.1(000100.00)"},
    {"R1_REG05()", "0.8.2(000023.45)"}, {"R1_REG06()", "0.8.3(000000.00)"},
};
constexpr std::uint32_t kLzmOnline = kDateTime | kP | kPPN | kCzuM;
constexpr std::uint32_t kLzmTariffs = Bit(1) | Bit(2) | Bit(3);
constexpr const char* kLzmRecord =
    "Meter_Num 12345678|DT 2024-11-05 10:15:30|P 2.479 - - -|PPN 12 0.75|CzuM 15|CzuP 15|StatePP - 100 23.45 0 -";

struct LzmCase {
  const char* what;
  corvant::sim::IecBccStyle bcc;
  std::int32_t waitState;  // where the engine waits for each answer
  bool throwing;
};

void PrintTo(const LzmCase& c, std::ostream* os) { *os << c.what; }

class OnlineLzmTest : public OnlineIecTest, public ::testing::WithParamInterface<LzmCase> {};

// Whether its answers carry a block check or not (the meter announces it in
// its password request), every answer reaches the record; a handler that
// throws costs neither the record nor the link.
TEST_P(OnlineLzmTest, ReadsEveryAnswerIntoTheRecord) {
  const LzmCase& c = GetParam();
  IecMeterConfig cfg = IecPreset(IecFamily::Lzm);
  cfg.bcc = c.bcc;
  Start(cfg, kLzm);
  ASSERT_EQ(lzqj->typek, "LZM");
  ASSERT_EQ(lzqj->isbcc, c.bcc == corvant::sim::IecBccStyle::Xor);
  throwing = c.throwing;
  states.clear();
  const std::size_t listed = lzqj->DataList().size();
  Read(kLzmOnline, kLzmTariffs);
  EXPECT_EQ(requests, OnWire(kLzm));
  ASSERT_EQ(records.size(), 1u) << LogText();
  ExpectRecordEq(records[0], ExpectedRecord(kLzmRecord), c.what);
  ExpectIdleAfterOneEvent();
  EXPECT_EQ(completed.size(), kLzm.size());
  EXPECT_TRUE(Saw(c.waitState));
  EXPECT_EQ(LoggedContaining("OnOnlineReaded"), c.throwing);
  // Each answer is in the data list once, as the meter sent it.
  ASSERT_EQ(lzqj->DataList().size(), listed + kLzm.size());
  for (std::size_t i = 0; i < kLzm.size(); ++i) {
    const std::string& stored = lzqj->DataList()[listed + i];
    EXPECT_NE(stored.find(kLzm[i].answer), std::string::npos) << stored;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OnlineLzmTest,
    ::testing::Values(LzmCase{"with block check", corvant::sim::IecBccStyle::Xor, 2, false},
                      LzmCase{"without block check", corvant::sim::IecBccStyle::NoEtx, 65, false},
                      LzmCase{"without block check, throwing handler", corvant::sim::IecBccStyle::NoEtx, 65, true}),
    [](const ::testing::TestParamInfo<LzmCase>& i) {
      return std::string(i.param.bcc == corvant::sim::IecBccStyle::Xor ? "WithCheck" : "WithoutCheck") +
             (i.param.throwing ? "ThrowingHandler" : "");
    });

// The host's own reads after a reading are answered as usual and fire no
// online event, whichever wait collects their answers.
struct HostReadCase {
  const char* what;
  IecMeterConfig meter;
  const std::vector<Exchange>* exchanges;
  const char* command;
};

void PrintTo(const HostReadCase& c, std::ostream* os) { *os << c.what; }

IecMeterConfig LzmWithoutCheck() {
  IecMeterConfig c = IecPreset(IecFamily::Lzm);
  c.bcc = corvant::sim::IecBccStyle::NoEtx;
  return c;
}

class HostReadTest : public OnlineIecTest, public ::testing::WithParamInterface<HostReadCase> {};

TEST_P(HostReadTest, AfterAReadingFiresNoEvent) {
  const HostReadCase& c = GetParam();
  Start(c.meter, *c.exchanges);
  Read(kDateTime, 0);
  ASSERT_EQ(records.size(), 1u);
  completed.clear();
  const std::size_t listed = lzqj->DataList().size();
  lzqj->SendCommand(c.command);
  sim.RunUntil([&] { return !completed.empty() || disconnects > 0; }, 30000);
  sim.RunFor(2000);
  EXPECT_EQ(completed, std::vector<std::string>{c.command});
  EXPECT_EQ(lzqj->DataList().size(), listed + 1);  // the answer reached the host
  EXPECT_EQ(records.size(), 1u);
  EXPECT_EQ(lzqj->MachineState, 1);
  EXPECT_TRUE(lzqj->OnlineBuffer.empty());
  EXPECT_EQ(disconnects, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Meters, HostReadTest,
    ::testing::Values(HostReadCase{"zUQ", Maker("zUQ-12345678-VP01.50"), &kZuq150, "R1T()"},
                      HostReadCase{"LZQJ", IecPreset(IecFamily::Lzqj), &kLzqj, "R1_REGB1()"},
                      HostReadCase{"LZMWithoutCheck", LzmWithoutCheck(), &kLzm, "R1_REG03()"}),
    [](const ::testing::TestParamInfo<HostReadCase>& i) { return std::string(i.param.what); });

// A handler that throws: the answer is stored once, the command completes,
// the engine is idle with the link up, and the next reading works.
TEST_F(OnlineIecTest, ThrowingHandlerKeepsTheLink) {
  Start(IecPreset(IecFamily::Lzqj), kLzqj);
  throwing = true;
  Read(kDateTime | kP, 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(completed, (std::vector<std::string>{"R1_REG03()", "R1_REG02()", "R1_REGB1()"}));
  EXPECT_EQ(lzqj->MachineState, 1);
  EXPECT_EQ(disconnects, 0);
  int stored = 0;
  for (const auto& d : lzqj->DataList()) stored += d == iec->Replies().back();
  EXPECT_EQ(stored, 1);
  sim.RunFor(3000);
  EXPECT_EQ(CountRequests(OnWire("R1_REGB1()")), 1);
  EXPECT_TRUE(LoggedContaining("OnOnlineReaded"));

  throwing = false;
  records.clear();
  Read(kP, 0);
  ASSERT_EQ(records.size(), 1u);
  ExpectRecordEq(records[0], ExpectedRecord("Meter_Num 12345678|P 2.479 1.234 0.456 0.789"), "second reading");
  EXPECT_EQ(disconnects, 0);
}

}  // namespace
}  // namespace iectest
