// The IEC read commands of an online reading: per meter type and version
// range, for the bits of the two masks, in sending order; and what ReadOnline
// does with them on a standing IEC link.
#include <gtest/gtest.h>

#include "meter-engine/online/online_commands.h"
#include "meter-engine/online/online_record.h"
#include "tests/meter-engine/lzqj_fixture.h"

namespace {

using namespace online;
using Commands = std::vector<std::string>;

// Bits 0 to 28 of the online mask; together with kAllStany (bits 0 to 19), this selects every
// value. The case UnusedBitsSelectNothing uses exactly the remaining high bits of each mask.
constexpr std::uint32_t kAllOnline = 0x1FFFFFFFu;
constexpr std::uint32_t kAllStany = 0xFFFFFu;

// The expected list is the full command queue in sending order, so a missing, extra or reordered
// command fails. qvnSoft and softByte are both given, matching the meter's version as the cases
// spell it (305 with 5, 210 with 10).
struct QueueCase {
  const char* name;
  const char* typek;
  int qvnSoft;
  int softByte;
  std::uint32_t online;
  std::uint32_t stany;
  Commands expected;
};

void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

// In the worked cases, ZOHN packs register codes into R3REGS commands of at most 16 codes: the
// first command holds 16 codes and the second the remaining 6. With nothing selected it still
// sends one empty R3REGS. For UDV 210 the R3MOM mask is the OR of the selected bits: onP gives
// 0040, the demand bits give 003D, and both give 007D.
const QueueCase kCases[] = {
    // Worked examples.
    {"zUQ305DateTimeAndPowers", "zUQ", 305, 5, 0x3F, 0, {"R1T()", "R1P()"}},
    {"zUQ150NoExportEnergies", "zUQ", 150, 50, 0, stPP0 | stPM0, {"R1E0()"}},
    {"ZOHNSixteenRegistersACommand", "ZOHN", 0, 0, onDate | onTime, kAllStany,
     {"R3REGS(0302601011121361141516176218191A)", "R3REGS(1B631C1D1E1F)"}},
    {"ZOHNNothingSelectedStillOneCommand", "ZOHN", 0, 0, 0, 0, {"R3REGS()"}},
    {"UDV210ActivePowerMask", "UDV", 210, 10, onP, 0, {"R3MOM(0040)"}},
    {"UDV210DemandMask", "UDV", 210, 10, onPPN | onQPN | onQMN, 0, {"R3MOM(003D)"}},
    {"UDV210DemandAndPowerMask", "UDV", 210, 10, onPPN | onQPN | onQMN | onP, 0, {"R3MOM(007D)"}},
    {"LZQJsNoSecondPeriod", "LZQJ(s)", 0, 0, onCzuP, 0, {}},
    {"LZQM30SecondPeriod", "LZQM", 0, 30, onCzuP, 0, {"R1_REG1F()"}},
    {"LZQM29NoSecondPeriod", "LZQM", 0, 29, onCzuP, 0, {}},
    {"LZMNoTotalEnergy", "LZM", 0, 0, 0, stPP0, {}},
    // Whole order of one block.
    {"zUQ250Everything", "zUQ", 250, 50, kAllOnline, kAllStany,
     {"R1T()", "R1PN()", "R1P()", "R1Q()", "R1U()", "R1I()", "R1C1()", "R1EPP0()", "R1EPP1()", "R1EPP2()",
      "R1EPP3()", "R1EPP4()", "R1EPM0()", "R1EPM1()", "R1EPM2()", "R1EPM3()", "R1EPM4()", "R1EQP0()", "R1EQP1()",
      "R1EQP2()", "R1EQP3()", "R1EQP4()", "R1EQM0()", "R1EQM1()", "R1EQM2()", "R1EQM3()", "R1EQM4()"}},
    // Version bounds of each block.
    {"ZRW119", "ZRW", 119, 19, onCzuM | onU1, stPP4, {"R1C1()", "R1E4()"}},
    {"ZRW120", "ZRW", 120, 20, onCzuM | onPPN | onU1, 0, {"R1PN()", "R1C0()"}},
    {"ZRW499", "ZRW", 499, 99, onCzuP | onU1, 0, {"R1C0()"}},
    {"ZRW500", "ZRW", 500, 0, onCzuP | onU1 | onI3, stPP0, {"R1U()", "R1I()", "R1E0()"}},
    {"UQHNMinor0", "UQHN", 0, 0, kAllOnline, kAllStany, {}},
    {"UQHNMinor1", "UQHN", 0, 1, onPMN | onQL2, stQM4, {"R1PMN()", "R1Q()", "R1EQM4()"}},
    {"UQHNMinor2", "UQHN", 0, 2, onTime | onCzuP, 0, {"R3REGS(0302E4E5)"}},
    {"zUQ99", "zUQ", 99, 99, kAllOnline, kAllStany, {}},
    {"zUQ100", "zUQ", 100, 0, onQ | onU2 | onCzuP, 0, {"R1U()", "R1C0()"}},
    {"zUQ199", "zUQ", 199, 99, onI1 | onPMN, stQM0, {"R1I()"}},
    {"zUQ200", "zUQ", 200, 0, onQ | onPPN, stPM0, {"R1PN()", "R1Q()", "R1EPM0()"}},
    {"zOVUAnyVersion", "zOVU", 0, 0, onCzuP | onSL1, 0, {"R1C1()"}},
    {"XUR119", "XUR", 119, 19, kAllOnline, kAllStany, {}},
    {"XUR120", "XUR", 120, 20, onPPN | onPMN, 0, {"R1PN()"}},
    {"XUR299", "XUR", 299, 99, onPMN | onP, stPP1, {"R1P()", "R1E1()"}},
    {"XUR300", "XUR", 300, 0, onDate | onTime, 0, {"R1REGS(0203)"}},
    {"XUR399", "XUR", 399, 99, onCzuM, stPP1 | stPM1, {"R1REGS(E410)"}},
    {"XUR400", "XUR", 400, 0, kAllOnline, kAllStany, {}},
    {"UQR119", "UQR", 119, 19, onPL3, 0, {"R1P()"}},
    {"UQR300", "UQR", 300, 0, kAllOnline, kAllStany, {"R1REGS(020374707E7FE4E56010111213)"}},
    {"UQR400", "UQR", 400, 0, onPPN | onPMN | onQPN | onQMN, 0, {"R1PPN()", "R1PMN()", "R1QPN()", "R1QMN()"}},
    {"UDIRX99", "UDIRX", 99, 99, kAllOnline, kAllStany, {}},
    {"UDIRX100", "UDIRX", 100, 0, onPMN, 0, {"R1PN()"}},
    {"UDIRX299", "UDIRX", 299, 99, onSL2, 0, {"R1S()"}},
    {"UDIRX300", "UDIRX", 300, 0, onS | onQ, 0, {"R1REGS(7576)"}},
    {"UDIRX400", "UDIRX", 400, 0, onS | onQ, 0, {"R3REGS(7576)"}},
    {"XDIRX400Everything", "XDIRX", 400, 0, kAllOnline, kAllStany,
     {"R3REGS(0203747576707E7FE4E5601011121361)", "R3REGS(141516176218191A1B631C1D1E1F)"}},
    {"UDV199", "UDV", 199, 99, onPL2, 0, {"R1P()"}},
    {"UDV200", "UDV", 200, 0, onPL2, 0, {"R1P(2)"}},
    {"UDV207", "UDV", 207, 7, onU3 | onI1 | onQL1 | onS, 0, {"R1Q(1)", "R1S(0)", "R1U(3)", "R1I(1)"}},
    {"UDV208", "UDV", 208, 8, onThd2 | onCzuM | onDate, stPP0, {"R3MOM(2000)", "R1C0()", "R1EPP0()"}},
    {"UDV208NothingSelected", "UDV", 208, 8, 0, 0, {"R3MOM(0000)"}},
    {"LZQJ", "LZQJ", 0, 0, onS | onCzuP | onQMN, stQM4, {"R1_REG3C()", "R1_REGB3()", "R1_lp()", "R1_REG5E()"}},
    {"LZM", "LZM", 0, 0, onDate | onP | onCzuP, stPP1 | stPP3 | stPM1,
     {"R1_REG03()", "R1_REG12()", "R1_P()", "R1_REG04()", "R1_REG06()"}},
    {"ELSTER", "ELSTER", 0, 0, onP | onSL3 | onU2, stQM0,
     {"R51.7.0()", "R52.7.0()", "R569.7.0()", "R570.7.0()", "R552.7.0()", "R54.8.0()"}},
    // Types without a block.
    {"ABB", "ABB", 305, 5, kAllOnline, kAllStany, {}},
    {"LZQJVDEW", "LZQJ-VDEW", 305, 5, kAllOnline, kAllStany, {}},
    {"UnusedBitsSelectNothing", "zUQ", 305, 5, 0xE0000000u, 0xFFF00000u, {}},
};

class OnlineQueueTest : public ::testing::TestWithParam<QueueCase> {};

TEST_P(OnlineQueueTest, QueuesTheBlocksCommands) {
  const QueueCase& c = GetParam();
  // The whole vector is compared, so both count and order matter.
  EXPECT_EQ(BuildOnlineCommands(c.typek, c.qvnSoft, c.softByte, c.online, c.stany), c.expected);
}

// Test names come from each case's name field, so names must be unique and made of identifier
// characters only.
INSTANTIATE_TEST_SUITE_P(Types, OnlineQueueTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- ReadOnline on a standing IEC link --------------------------------------------------------

class ReadOnlineIecTest : public LzqjFixture {
 protected:
  // records keeps a copy of each reported record, and statesInside keeps the machine state at the
  // moment of the event. ConnectToIdle brings the link to idle state 136 before each test.
  void SetUp() override {
    MakeEngine();
    lzqj->OnOnlineReaded = [this](TCustomLZQJ& s, TOnlineRec& r) {
      records.push_back(r);
      statesInside.push_back(s.GetMachineState());
    };
    ConnectToIdle();
  }
  std::vector<TOnlineRec> records;
  std::vector<std::int32_t> statesInside;
};

// The version comes from the header's VP03.05, so zUQ with mask 0x3F queues the same commands as
// the zUQ305 case.
TEST_F(ReadOnlineIecTest, QueuesTheCommandsOfTheMetersVersion) {
  lzqj->typek = "zUQ";
  lzqj->Header = "/QVN5zUQ-12345678-VP03.05*\r\n";
  lzqj->OnlineBuffer = "old";
  lzqj->CommandList() = {"R1X()"};
  // ReadOnline replaces the queued R1X(), empties the leftover buffer, sets lcmRR mode and
  // SendTimeOut 1, and marks the reading as running.
  lzqj->ReadOnline(0x3F, 0);
  EXPECT_EQ(lzqj->CommandList(), (Commands{"R1T()", "R1P()"}));
  EXPECT_EQ(lzqj->LZQJMode(), lcmRR);
  EXPECT_TRUE(lzqj->IsOnlineReaded);
  EXPECT_TRUE(lzqj->OnlineBuffer.empty());
  EXPECT_EQ(lzqj->SendTimeOut, 1);
  // The log prints both masks in decimal, so 0x3F appears as 63.
  EXPECT_TRUE(Logged("Status: Wejście w ReadOnline 63 0 [ReadOnline]"));
  EXPECT_TRUE(records.empty());
}

// Nothing to send: the reading ends at the next idle step, with the event once
// and the record holding only the meter number.
TEST_F(ReadOnlineIecTest, NothingQueuedReportsAtTheNextIdleStep) {
  // ABB has no command block, so nothing is queued.
  lzqj->typek = "ABB";
  lzqj->ReadOnline(kAllOnline, kAllStany);
  EXPECT_TRUE(lzqj->CommandList().empty());
  EXPECT_TRUE(records.empty());
  // The event must arrive within 100 simulated ms; the further 3000 ms then show that it fires
  // only once.
  ASSERT_TRUE(sim.RunUntil([&] { return !records.empty(); }, 100));
  sim.RunFor(3000);
  ASSERT_EQ(records.size(), 1u);
  // The event is raised after the engine is already back in state 1.
  EXPECT_EQ(statesInside, std::vector<std::int32_t>{1});
  // Values that were never read stay NaN.
  EXPECT_TRUE(std::isnan(records[0].P[0]));
  EXPECT_FALSE(lzqj->IsOnlineReaded);
  EXPECT_EQ(lzqj->GetMachineState(), 1);
  EXPECT_TRUE(errors.empty());
}

// A handler that throws is caught: the engine logs the message, stays in state 1, reports no error
// and clears IsOnlineReaded.
TEST_F(ReadOnlineIecTest, ThrowingHandlerAtTheIdleStepKeepsTheLink) {
  lzqj->typek = "KJT";
  lzqj->OnOnlineReaded = [](TCustomLZQJ&, TOnlineRec&) { throw std::runtime_error("host"); };
  lzqj->ReadOnline(onP, 0);
  sim.RunFor(500);
  EXPECT_EQ(lzqj->GetMachineState(), 1);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(Logged("Status: Wyjątek w OnOnlineReaded: host [ms_Idle]"));
  EXPECT_FALSE(lzqj->IsOnlineReaded);
}

}  // namespace
