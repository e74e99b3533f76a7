// The work-mode selection step by identification line and mode: meter type,
// expected size, mode changes, the option-select message, the port speed and
// the next state. Also the receive handler's Landis meter number.
#include "tests/meter-engine/iec/iec_fixture.h"

namespace iectest {
namespace {

struct WorkModeCase {
  const char* name;
  const char* header;
  TLZQJMode mode;
  bool optoHigher;
  const char* typek;
  std::string message;  // the option select; empty: none sent
  std::uint32_t baud;   // port speed afterwards
  std::int32_t next;    // next state
  std::int32_t dataLimit;
  TLZQJMode modeAfter;
  int connects;
};
void PrintTo(const WorkModeCase& c, std::ostream* os) { *os << c.name; }

class IecWorkMode : public IecFixture, public ::testing::WithParamInterface<WorkModeCase> {};

TEST_P(IecWorkMode, SelectsTheMode) {
  const WorkModeCase& c = GetParam();
  MakeEngine();
  ConnectToIdle();
  int connected = 0;
  lzqj->OnConnect = [&](TCustomLZQJ&) { ++connected; };
  static_cast<platform::sim::SimPort*>(lzqj->FComPort)->ClearSentLog();
  lzqj->SetLZQJMode(c.mode);
  lzqj->SetOPTOHigher(c.optoHigher);
  lzqj->SetDateFrom(46000);
  lzqj->SetDateTo(46000);
  lzqj->Header = c.header;
  lzqj->ZMD = std::string(c.header).find("/LGZ") != std::string::npos;  // as the receive handler sets it
  lzqj->MachineState = 31;
  lzqj->MainLoop();

  EXPECT_EQ(lzqj->typek, c.typek);
  EXPECT_EQ(Hex(Sent()), Hex(c.message));
  EXPECT_EQ(lzqj->FComPort->Baud(), c.baud);
  EXPECT_EQ(lzqj->MachineState, c.next);
  EXPECT_EQ(lzqj->DataLimit, c.dataLimit);
  EXPECT_EQ(lzqj->LZQJMode(), c.modeAfter);
  EXPECT_EQ(connected, c.connects);
  ASSERT_FALSE(lzqj->DataList().empty());
  EXPECT_EQ(lzqj->DataList()[0], c.header);
}

INSTANTIATE_TEST_SUITE_P(
    Meters, IecWorkMode,
    ::testing::Values(
        WorkModeCase{"zUQ", "/QVN5zUQ-1234-VP03.12\r\n", lcmRR, false, "zUQ", "\x06" "051\r\n", 9600, 32, 1,
                     lcmRR, 0},
        WorkModeCase{"zUQHigher", "/QVN5zUQ-1234-VP03.12\r\n", lcmRR, true, "zUQ", "\x06" "061\r\n", 19200, 32,
                     1, lcmRR, 0},
        WorkModeCase{"UQRObisTable", "/QVN5UQR-1234-VP04.10\r\n", lcmCTabS, false, "UQR", "\x06" "051\r\n",
                     9600, 32, 2552600, lcmTabSOBIS, 0},
        WorkModeCase{"OlderZRW", "/QVN5ZRW-1234-V03.10\r\n", lcmRU1, false, "ZRW", "\x06" "051\r\n", 9600, 32,
                     3010, lcmRR, 0},
        WorkModeCase{"LZQJ05", "/EMH5LZQJ-123\r\n", lcm05FR, false, "LZQJ", "\x06" "050\r\n", 9600, 2, 715000,
                     lcmFR, 1},
        WorkModeCase{"Landis", "/LGZ4ZMD4104407.B35\r\n", lcmFR, false, "ZMD", "\x06" "040\r\n", 4800, 2, 7200,
                     lcmFR, 0},
        WorkModeCase{"LetterBaud", "/QVNAzUQ-1234-VP03.12\r\n", lcmRR, false, "zUQ", "\x06" "0A1\r\n", 19200,
                     32, 1, lcmRR, 0},
        WorkModeCase{"UnknownMaker", "/XYZ5abc\r\n", lcmFR, false, "", "", 300, 254, 1, lcmFR, 0},
        // A mode that reaches the selection without a readout of its own
        // asks for the data readout and collects it.
        WorkModeCase{"SynchAll", "/QVN5zUQ-1234-VP03.12\r\n", lcmSynchAll, false, "zUQ", "\x06" "050\r\n",
                     9600, 2, 1, lcmSynchAll, 1},
        WorkModeCase{"SimpleIEC", "/QVN5zUQ-1234-VP03.12\r\n", lcmSimpleIEC, false, "zUQ",
                     "\x06" "050\r\n", 9600, 2, 1, lcmSimpleIEC, 1}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(IecFixture, OlderMetersRememberTheModeAskedFor) {
  MakeEngine();
  ConnectToIdle();
  lzqj->SetLZQJMode(lcmRU1);
  lzqj->Header = "/QVN5ZRW-1234-V03.10\r\n";
  lzqj->MachineState = 31;
  lzqj->MainLoop();
  EXPECT_TRUE(lzqj->StaryUQR);
  EXPECT_EQ(lzqj->trybuqra, "lcmRU1");
  EXPECT_EQ(lzqj->WatchDogInterval(), 5000u);
}

TEST_F(IecFixture, UQ7ReadoutStartsWithThePcClock) {
  MakeEngine();
  ConnectToIdle();
  lzqj->SetLZQJMode(lcmRU1);
  lzqj->Header = "/QVN5UQ7-1234-V01.02\r\n";
  lzqj->MachineState = 31;
  lzqj->MainLoop();
  ASSERT_EQ(lzqj->DataList().size(), 3u);
  // The simulated wall clock starts at 2026-03-16 10:00:00.
  EXPECT_EQ(lzqj->DataList()[1].substr(0, 10), "28.(10:00:");
  EXPECT_EQ(lzqj->DataList()[2], "29.(16-03-26)");
  EXPECT_EQ(lzqj->DataLimit, 987);
}

// A Landis meter's number record is kept whole, code and brackets: the first
// line of its profile.
TEST_F(IecFixture, LandisMeterNumberKeepsItsBrackets) {
  MakeEngine();
  ConnectToIdle();
  lzqj->ZMD = true;
  lzqj->MachineState = 32;
  lzqj->SBuffer = "\x02" "D110(12345678)\r\n!\r\n\x03";
  lzqj->ReceiveTextChunk("", false, false, false);
  EXPECT_TRUE(lzqj->GotVDEWNumber);
  EXPECT_EQ(lzqj->VDEWNR, "12345678");
  EXPECT_EQ(lzqj->ZMDNR, "D110(12345678)");
}

}  // namespace
}  // namespace iectest
