// The state machine's frame and core states on a simulated line.
#include "tests/meter-engine/lzqj_fixture.h"

#include <algorithm>

namespace {

using CoreStates = LzqjFixture;

// Counts how many times x occurs in v.
int Count(const std::vector<std::int32_t>& v, std::int32_t x) {
  return static_cast<int>(std::count(v.begin(), v.end(), x));
}

// An M-Bus connection at 2400 baud with a single connect try and no meter on the line.
TEST_F(CoreStates, MBusConnectionOpensAndSetsTheLineThenEndsWithoutBreakCommand) {
  MakeEngine();
  MeterFormat(2400, 8);
  lzqj->SetWithMBus(true);
  lzqj->SetWithCLO(true);
  lzqj->SetComSpeed(2400);
  lzqj->SetLZQJMode(lcmRR);
  lzqj->SetConnectTries(1);
  std::vector<std::int32_t> before;
  std::uint32_t baud = 0;
  int bits = 0;
  platform::Parity parity = platform::Parity::None;
  // Port settings are captured on entering state 130, after the engine has set up the line for
  // M-Bus.
  lzqj->OnChangeState = [&](TCustomLZQJ& s) {
    before.push_back(s.GetMachineState());
    if (s.GetMachineState() == 130) {
      baud = s.FComPort->Baud();
      bits = s.FComPort->DataBits();
      parity = s.FComPort->GetParity();
    }
  };
  lzqj->Connect();
  // The limit is 2000 ms of virtual time. A false result means OnDisconnect never fired.
  ASSERT_TRUE(sim.RunUntil([&] { return disconnects > 0; }, 2000));
  // 0 -> 22 -> 130 -> 131: nobody on the line, so the M-Bus start gives up.
  ASSERT_GE(before.size(), 3u);
  EXPECT_EQ(std::vector<std::int32_t>(before.begin(), before.begin() + 3),
            (std::vector<std::int32_t>{22, 130, 131}));
  EXPECT_EQ(before.back(), 255);
  EXPECT_EQ(baud, 2400u);
  EXPECT_EQ(bits, 8);
  // M-Bus runs 8 data bits with even parity, unlike the optical link's 7 data bits.
  EXPECT_EQ(parity, platform::Parity::Even);
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(errors, (std::vector<std::int32_t>{leNoConnect}));
  // The last bytes on the line are the SELECT, no break command after them.
  ASSERT_GE(received.size(), 17u);
  // Only the first seven of the last seventeen bytes are compared.
  EXPECT_EQ(received.substr(received.size() - 17, 7), std::string("\x68\x0B\x0B\x68\x53\xFD\x52", 7));
  EXPECT_FALSE(lzqj->FComPort->IsOpen());
  EXPECT_FALSE(lzqj->MainTimer->Enabled());
  EXPECT_TRUE(Logged("Status: Prędkość początkowa: 2400 [ms_Connect]"));
  EXPECT_TRUE(Logged("Status: Otwieram port szeregowy COM3 [msInit]"));
  EXPECT_TRUE(Logged("Error: leNoConnect [ms_WaitForInitMBusAccept2]"));
}

// Although ComSpeed was set to 9600, the optical link opens at 300 baud with 7 data bits, and
// ComSpeed then reads back the port's 300.
TEST_F(CoreStates, OpticalLinkStartsAt300BaudSevenEven) {
  MakeEngine();
  lzqj->SetComSpeed(9600);
  ConnectToIdle();
  EXPECT_EQ(lzqj->FComPort->Baud(), 300u);
  EXPECT_EQ(lzqj->FComPort->DataBits(), 7);
  EXPECT_EQ(lzqj->ComSpeed(), 300);
  EXPECT_EQ(lzqj->WatchDogInterval(), 3000u);
}

struct OpenCase {
  // hostCode is the code that reaches OnError. stepResult is the StepResult seen at the first
  // state change.
  std::optional<platform::OpenErrorKind> fault;  // nullopt: no line on the port
  std::int32_t hostCode;
  std::int32_t stepResult;
  const char* errorLine;
  const char* statusLine;
};
// gtest prints this name for the parameter in test names and failures. The array is indexed by the
// enum's numeric value, so its entries must keep the enum's order.
void PrintTo(const OpenCase& c, std::ostream* os) {
  static const char* const kFaults[] = {"AlreadyOpen", "NoSuchPort", "BadBaudRate",
                                        "BadByteSize", "Hardware",    "Other"};
  *os << (c.fault ? kFaults[static_cast<int>(*c.fault)] : "NoLine");
}

class PortOpening : public LzqjFixture, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(PortOpening, RefusalsMapToTheirCodesAndEndWithOnDisconnect) {
  const OpenCase& k = GetParam();
  // No line on the port gives NoLine. AlreadyOpen is made real by opening the other end first.
  // Every other fault is returned by OpenFault on each open.
  if (!k.fault) sim.RemoveLine(kPort);
  if (k.fault == platform::OpenErrorKind::AlreadyOpen) line.A().Open();  // another program has it
  else if (k.fault) sim.OpenFault = [&](const platform::Port&) { return k.fault; };
  MakeEngine();
  std::vector<std::int32_t> results;
  lzqj->OnChangeState = [&](TCustomLZQJ& s) {
    states.push_back(s.GetMachineState());
    results.push_back(s.StepResult);
  };
  lzqj->Connect();
  ASSERT_TRUE(sim.RunUntil([&] { return disconnects > 0; }, 1000));
  EXPECT_EQ(errors, std::vector<std::int32_t>{k.hostCode});
  EXPECT_EQ(results.front(), k.stepResult);
  // A refused open goes straight to state 255, which is reported twice, with no frame states in
  // between.
  EXPECT_EQ(states, (std::vector<std::int32_t>{255, 255}));
  EXPECT_TRUE(Logged(k.errorLine));
  EXPECT_TRUE(Logged(k.statusLine));
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(lzqj->WatchDogTimer->Enabled());
}

// Bad baud rate, byte size and hardware faults share host code -100 with a missing port, while
// their StepResult is -103, like the unknown error.
INSTANTIATE_TEST_SUITE_P(
    Table, PortOpening,
    ::testing::Values(
        OpenCase{std::nullopt, -100, -100, "Error: leNoSelectedPort [BadPort]",
                 "Status: Brak wybranego portu EBadId [msInit]"},
        OpenCase{platform::OpenErrorKind::AlreadyOpen, -101, -101, "Error: lePortIsBusy [BusyPort]",
                 "Status: Port jest zajęty EAlreadyOpen [msInit]"},
        OpenCase{platform::OpenErrorKind::BadBaudRate, -100, -103,
                 "Error: leNoSelectedPort [BadPort]", "Status: Błąd EBaudRate [msInit]"},
        OpenCase{platform::OpenErrorKind::BadByteSize, -100, -103,
                 "Error: leNoSelectedPort [BadPort]", "Status: Błąd EByteSize [msInit]"},
        OpenCase{platform::OpenErrorKind::Hardware, -100, -103, "Error: leNoSelectedPort [BadPort]",
                 "Status: Błąd EHardware [msInit]"},
        OpenCase{platform::OpenErrorKind::Other, -103, -103,
                 "Error: lePortOpenError [OtherBadPort]",
                 "Status: Nieznany błąd przy otwieraniu [msInit]"}));

TEST_F(CoreStates, DisconnectFromIdleWalks254Then255AndFiresOnDisconnectOnce) {
  MakeEngine();
  lzqj->SetLZQJMode(lcmRR);
  ConnectToIdle();
  // Only the states after Disconnect are kept.
  states.clear();
  lzqj->Disconnect();
  ASSERT_TRUE(sim.RunUntil([&] { return disconnects > 0; }, 5000));
  // The extra second of virtual time shows that OnDisconnect does not fire a second time.
  sim.RunFor(1000);
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(states, (std::vector<std::int32_t>{255, 255}));
  EXPECT_FALSE(lzqj->FComPort->IsOpen());
  EXPECT_FALSE(lzqj->MainTimer->Enabled());
  EXPECT_FALSE(lzqj->MachineWatchDog->Enabled());
  // An unknown meter gets SOH "B0" STX "_()" ETX and its block check, three times.
  const std::string brk = std::string("\x01" "B0\x02_()\x03-");
  EXPECT_EQ(received.substr(received.size() - 3 * brk.size()), brk + brk + brk);
  EXPECT_TRUE(Logged("*** KONIEC ***"));
  EXPECT_TRUE(Logged("Status: OnDisconnect 003 [ms_Done]"));
}

// 3500 ms of idle holds three one-second keep-alive periods: three NUL bytes go out, and their
// dots join into one memo line.
TEST_F(CoreStates, IdleSendsAKeepAliveNulEverySecondAndLogsDots) {
  MakeEngine();
  ConnectToIdle();
  received.clear();
  memo.Clear();
  sim.RunFor(3500);
  EXPECT_EQ(received, std::string(3, '\0'));
  ASSERT_EQ(memo.LineCount(), 1);
  EXPECT_EQ(memo.Line(0), "***");
}

TEST_F(CoreStates, IdleTimeoutEndsTheLinkWithoutSendingAQueuedCommand) {
  MakeEngine();
  lzqj->SetLZQJMode(lcmRR);
  ConnectToIdle();
  // IdleStart lies 61 s back, past the 60000 ms IdleTimeout, so the very next idle check ends the
  // link.
  lzqj->IdleStart = lzqj->Now() - 61000;
  lzqj->Timer = lzqj->Now() + 0;  // inside a keep-alive period
  lzqj->SendCommand("R1_x()");
  states.clear();
  ASSERT_TRUE(sim.RunUntil([&] { return disconnects > 0; }, 5000));
  EXPECT_EQ(errors, std::vector<std::int32_t>{leIdleWatchDog});
  // State 3 would send the queued command. It must never be entered.
  EXPECT_EQ(Count(states, 3), 0);
  EXPECT_EQ(states.front(), 254);
  EXPECT_TRUE(Logged("Status: Connection Timeout: 60000 [ms] [ms_Idle]"));
  EXPECT_TRUE(Logged("Error: leIdleWatchDog [ms_Idle]"));
}

TEST_F(CoreStates, IdleTimeoutAfterSixtySecondsButNotInRegisterWriteMode) {
  MakeEngine();
  lzqj->SetLZQJMode(lcmRRW);
  ConnectToIdle();
  // In lcmRRW mode, 120 s of idle raise no error.
  sim.RunFor(120000);
  EXPECT_TRUE(errors.empty());
  lzqj->SetLZQJMode(lcmRR);
  const auto start = sim.NowMicros();
  // After switching to lcmRR the idle clock restarts now. The error must come between 60000 and
  // 60010 ms later.
  lzqj->IdleStart = lzqj->Now();
  ASSERT_TRUE(sim.RunUntil([&] { return !errors.empty(); }, 70000));
  const double waited = (sim.NowMicros() - start) / 1000.0;
  EXPECT_GE(waited, 60000);
  EXPECT_LE(waited, 60010);
}

TEST_F(CoreStates, QueuedCommandLeavesIdleForState3) {
  MakeEngine();
  ConnectToIdle();
  // Keep-alive NULs on, one per period, 500 ms apart.
  lzqj->SetNullDelay(true, 1, 500);
  lzqj->SendCommand("R1_a()");
  lzqj->SendCommand("R1_b()");
  // Timer set to now makes the next idle tick look at the queue.
  lzqj->Timer = lzqj->Now();
  states.clear();
  std::string taken;
  // This replaces the fixture's handler, so it pushes the states itself.
  lzqj->OnChangeState = [&](TCustomLZQJ& s) {
    if (states.empty()) taken = s.Command;  // what the idle step took for state 3
    states.push_back(s.GetMachineState());
  };
  // Three milliseconds are enough for the first state change. The first command is taken from the
  // queue and the second stays.
  sim.RunFor(3);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), 3);
  EXPECT_EQ(taken, "R1_a()");
  EXPECT_EQ(lzqj->CommandList(), TStringList{"R1_b()"});
}

TEST_F(CoreStates, ValuesWithoutAStepRestartFromState0) {
  // Neither 7, 200 nor -1 has a step. Each restarts from state 0 and then moves to 22. The engine
  // is built again for each value.
  for (int bad : {7, 200, -1}) {
    MakeEngine();
    ConnectToIdle();
    states.clear();
    lzqj->MachineState = bad;
    sim.RunFor(2);
    ASSERT_GE(states.size(), 2u) << bad;
    EXPECT_EQ(states[0], 0) << bad;
    EXPECT_EQ(states[1], 22) << bad;
    lzqj.reset();
  }
}

TEST_F(CoreStates, MachineWatchdogReportsOnlyAWholeSilentPeriod) {
  MakeEngine();
  ConnectToIdle();
  // A long step: every tick returns at once, and still counts as alive.
  lzqj->InMainLoop = true;
  sim.RunFor(60000);
  EXPECT_TRUE(errors.empty());
  lzqj->InMainLoop = false;
  // No tick reaches the machine any more.
  lzqj->MainTimer->SetEnabled(false);
  const auto start = sim.NowMicros();
  ASSERT_TRUE(sim.RunUntil([&] { return !errors.empty(); }, 40000));
  const double waited = (sim.NowMicros() - start) / 1000.0;
  EXPECT_GT(waited, 15000);  // the first check only clears MachineAlive
  EXPECT_LE(waited, 30000);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leMachineWatchDogError});
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(lzqj->MachineWatchDog->Enabled());
  EXPECT_FALSE(lzqj->Connected());
  EXPECT_TRUE(lzqj->FComPort->IsOpen());  // the port stays as it was
  // The watchdog leaves the machine in state 1 and the port open.
  EXPECT_EQ(lzqj->GetMachineState(), 1);
  EXPECT_TRUE(Logged("Status: OnDisconnect 002  [OnMachineWatchDogTimer]"));
}

TEST_F(CoreStates, PortWatchdogReportsOnlyWhileArmed) {
  MakeEngine();
  // Starting and stopping at once arms nothing: 6 s pass without an error.
  lzqj->StartWatchDog();
  lzqj->StopWatchDog();
  sim.RunFor(6000);
  EXPECT_TRUE(errors.empty());
  lzqj->StartWatchDog();
  // Armed again, nothing fires by 4999 ms. The error comes within the next 2 ms, so the period is
  // 5000 ms.
  sim.RunFor(4999);
  EXPECT_TRUE(errors.empty());
  sim.RunFor(2);
  EXPECT_EQ(errors, std::vector<std::int32_t>{lePortWatchDogError});
  EXPECT_EQ(disconnects, 1);
  EXPECT_TRUE(Logged("Error: lePortWatchDogError [OnWatchDogTimer]"));
  sim.RunFor(6000);
  EXPECT_EQ(errors.size(), 1u);  // one-shot
}

TEST_F(CoreStates, AThrowingStepEndsTheConnectionAndTheMachineRunsAgain) {
  MakeEngine();
  ConnectToIdle();
  // The line goes away under the idle state: its keep-alive write throws.
  lzqj->FComPort->Close();
  ASSERT_TRUE(sim.RunUntil([&] { return disconnects > 0; }, 3000));
  // InMainLoop is cleared after the throw. Without that, the next Connect could not run a step.
  EXPECT_FALSE(lzqj->InMainLoop);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leDisconnect});
  // A new connection runs normally and opens the port again.
  lzqj->Connect();
  ASSERT_TRUE(sim.RunUntil([&] { return lzqj->MachineState == 1; }, 3000));
  EXPECT_TRUE(lzqj->FComPort->IsOpen());
}

TEST_F(CoreStates, ThrowingHostHandlersDoNotStopTheMachine) {
  MakeEngine();
  // Every state change throws into the engine.
  lzqj->OnChangeState = [&](TCustomLZQJ& s) {
    states.push_back(s.GetMachineState());
    throw std::runtime_error("host");
  };
  sim.RemoveLine(kPort);
  int calls = 0;
  lzqj->OnError = [&](TCustomLZQJ&, const std::string&, std::int32_t code) {
    errors.push_back(code);
    if (++calls == 1) throw std::runtime_error("host");  // BadPort does not guard it
  };
  lzqj->Connect();
  // With no line on the port, the BadPort path runs. Even with both host handlers throwing, the
  // machine reaches 255 and leaves its main loop.
  ASSERT_TRUE(sim.RunUntil([&] { return disconnects > 0; }, 3000));
  EXPECT_EQ(errors.front(), leNoSelectedPort);
  EXPECT_FALSE(lzqj->InMainLoop);
  EXPECT_EQ(lzqj->GetMachineState(), 255);
}

TEST_F(CoreStates, TicksInsideAStepPauseRunNoNestedStepWhileReceivingGoesOn) {
  MakeEngine();
  lzqj->SetLZQJMode(lcmRR);
  ConnectToIdle();
  std::size_t stepsAtStart = 0;
  std::int32_t receivedAtStart = 0;
  bool checked = false;
  // On "*** KONIEC ***" the step count and receive counter are noted, and the meter side sends a
  // byte. By the FConnected=False line, no further step has run, while the receive handler has
  // counted the byte.
  lzqj->OnDebug = [&](TCustomLZQJ& s, const std::string& l) {
    if (l == "*** KONIEC ***") {
      stepsAtStart = states.size();
      receivedAtStart = s.RecievedCounter;
      line.B().PutString("?");  // the meter speaks during the break command's pauses
    }
    if (l == "Status: FConnected=False [ms_Disconnect]") {
      checked = true;
      EXPECT_EQ(states.size(), stepsAtStart);  // no step ran during the pauses
      EXPECT_GT(s.RecievedCounter, receivedAtStart);  // the receive handler did
    }
  };
  lzqj->Disconnect();
  ASSERT_TRUE(sim.RunUntil([&] { return disconnects > 0; }, 5000));
  EXPECT_TRUE(checked);
}

TEST_F(CoreStates, DisconnectFromMeterKeepsTheLinkAndReturnsToIdle) {
  MakeEngine();
  int meterOff = 0;
  lzqj->OnMeterDisconnect = [&](TCustomLZQJ&) { ++meterOff; };
  ConnectToIdle();
  // Only the meter session ends. The port, the main timer and state 1 remain, and OnDisconnect is
  // not fired.
  lzqj->DisconnectFromMeter();
  ASSERT_TRUE(sim.RunUntil([&] { return meterOff > 0; }, 3000));
  EXPECT_EQ(lzqj->GetMachineState(), 1);
  EXPECT_TRUE(lzqj->FComPort->IsOpen());
  EXPECT_TRUE(lzqj->MainTimer->Enabled());
  EXPECT_EQ(disconnects, 0);
  EXPECT_FALSE(lzqj->breaking);
}

TEST_F(CoreStates, AdjustMeterTypeFollowsTheFourthCharacterOfNo485) {
  // Index 3 of No485 decides. A space gives mtQVNOBIS and a dot gives mtQVN. "12 " is too short
  // and leaves the type alone. mtEMH never changes.
  struct Case {
    TLZQJLT from;
    const char* no485;
    TLZQJLT to;
  } cases[] = {{mtQVN, "123 4", mtQVNOBIS}, {mtQVNOBIS, "123.4", mtQVN}, {mtQVN, "12 ", mtQVN},
               {mtEMH, "123 4", mtEMH}};
  // One engine serves every case, so each case sets its starting type first.
  TLZQJ c(sim);
  for (const auto& k : cases) {
    c.SetMeterType(k.from);
    c.SetNo485(k.no485);
    c.AdjustMeterType();
    EXPECT_EQ(c.MeterType(), k.to) << k.no485;
  }
}

}  // namespace
