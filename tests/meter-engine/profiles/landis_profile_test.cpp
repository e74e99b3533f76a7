// The Landis and ABB day requests and the day-block wait, stepped directly on
// a standing connection.
#include "tests/meter-engine/iec/iec_fixture.h"
#include "tests/meter-engine/profiles/profile_time_test.h"

namespace iectest {
namespace {

class LandisDays : public IecFixture {
 protected:
  void SetUp() override {
    MakeIecEngine(lcmRR);
    ConnectToIdle();
    lzqj->typek = "ZMD";
    lzqj->ZMD = true;
    lzqj->FLZQJMode = lcm24;
    lzqj->ZMDNR = "D110(12345678)";
    lzqj->ZMDTIME = "0.9.1(10:07:30)";
    lzqj->ZMDDATE = "0.9.2(13-03-08)";
    lzqj->Header = "/LGZ4ZMD4104407.B35\r\n";
  }
  // One tick of state 82 with `answer` (an STX frame, or text) in the receive buffer.
  void Tick82(const std::string& answer) {
    lzqj->MachineState = 82;
    lzqj->SBuffer = answer;
    // GotSTX and GotETX are set together and only when the answer holds an ETX, so text without
    // one looks like a frame still arriving.
    lzqj->GotSTX = lzqj->GotETX = answer.find('\x03') != std::string::npos;
    // A fresh Timer keeps the watchdog quiet for this tick, so only the answer decides what the
    // state does.
    lzqj->Timer = lzqj->Now();
    lzqj->ms_WaitForDobowyZMD();
  }
};

// The first block reaches back to 23:59 on 2013-03-04 and ends at 00:01 on the 6th. A later block
// starts at 00:14 of its own day, so the two requests meet without a gap.
TEST_F(LandisDays, TheFirstRequestStartsTheEveningBefore) {
  lzqj->FActualDate = DT(2013, 3, 5);
  lzqj->FirstBlock = true;
  lzqj->ms_GetZMDBlock();
  EXPECT_EQ(lzqj->CommandList(), TStringList{"R5P.01(01303042359;01303060001)"});
  lzqj->FActualDate = DT(2013, 3, 6);
  lzqj->ms_GetZMDBlock();
  EXPECT_EQ(lzqj->CommandList(), TStringList{"R5P.01(01303060014;01303070001)"});
  // Building a request leaves the machine in state 1 with the command queued.
  EXPECT_EQ(lzqj->MachineState, 1);
}

// FDateTo is the 6th, so the first ERROR answer skips the 5th and the second one falls on the last
// day.
TEST_F(LandisDays, DaysAnsweredErrorAreSkippedAndTheLastClosesTheReading) {
  lzqj->FActualDate = DT(2013, 3, 5);
  lzqj->FDateTo = DT(2013, 3, 6);
  const std::string error = TCustomLZQJ::MakeSTXFrame("(ERROR)");
  Tick82(error);
  // An ERROR answer is not fatal. The day moves on by one and the machine goes to state 51 to ask
  // again.
  EXPECT_EQ(lzqj->MachineState, 51);
  EXPECT_EQ(Show(lzqj->FActualDate), "2013-03-06 00:00:00");
  EXPECT_TRUE(Logged("Status: Inkrementuję o 1 [ms_WaitForDobowyZMD]"));
  Tick82(error);
  // With no day answered, the readout is the header plus a frame of only the number, time and date
  // lines and the end mark.
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_EQ(readouts[0], lzqj->Header + TCustomLZQJ::MakeSTXFrame(
                                            "D110(12345678)\r\n0.9.1(10:07:30)\r\n0.9.2(13-03-08)\r\n!\r\n") +
                             "\r\n");
  EXPECT_EQ(lzqj->MachineState, 254);
}

TEST_F(LandisDays, ASpanEndingBeforeItStartsEndsAfterOneDay) {
  lzqj->FActualDate = DT(2013, 3, 5);
  // FDateTo lies before FActualDate, so the block just answered is the last one taken.
  lzqj->FDateTo = DT(2013, 3, 2);
  Tick82(TCustomLZQJ::MakeSTXFrame("P.01(01303042359)(00)(15)\r\n(0.1)(0.2)\r\n"));
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_NE(readouts[0].find("0.9.2(13-03-08)\r\nP.01(01303042359)"), std::string::npos);
  EXPECT_EQ(lzqj->MachineState, 254);
}

TEST_F(LandisDays, SilenceAfterTheLastTryIs12) {
  lzqj->FActualDate = DT(2013, 3, 5);
  lzqj->FDateTo = DT(2013, 3, 6);
  lzqj->LastCommand = "R5P.01(01303042359;01303060001)";
  lzqj->CommandCounter = lzqj->MaxTries();
  lzqj->MachineState = 82;
  // CommandCounter is already at MaxTries and Timer is one ms past the watchdog interval. No
  // resend is left, so the wait reports leNoResponse and closes in state 254.
  lzqj->Timer = lzqj->Now() - lzqj->WatchDogInterval() - 1;
  lzqj->ms_WaitForDobowyZMD();
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoResponse});
  EXPECT_EQ(lzqj->MachineState, 254);
}

}  // namespace
}  // namespace iectest
