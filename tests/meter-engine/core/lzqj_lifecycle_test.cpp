// Creation, settings with their accessor rules, and the small public operations.
#include "tests/meter-engine/lzqj_fixture.h"

#include "meter-engine/radio/elester_frame.h"

namespace {

using Lifecycle = LzqjFixture;

// A fresh engine with no connection attempt. Its timers are stopped and its port closed.
TEST_F(Lifecycle, CreateGivesTheDocumentedDefaults) {
  TLZQJ c(sim);
  EXPECT_EQ(c.ComNumber(), 0);
  EXPECT_EQ(c.ComSpeed(), 19200);
  EXPECT_EQ(c.ConnectTries(), 3);
  EXPECT_EQ(c.MaxTries(), 3);
  EXPECT_EQ(c.LZQJMode(), lcmRRW);
  EXPECT_EQ(c.MeterType(), mtQVN);
  EXPECT_TRUE(c.OrdersAsString());
  EXPECT_TRUE(c.DefaultSpeeds());
  EXPECT_EQ(c.MBusAddr(), atExtended);
  EXPECT_EQ(c.WatchDogInterval(), 3000u);
  EXPECT_EQ(c.DRWWaitDelay(), 30000u);
  EXPECT_FALSE(c.WithMBus());
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(c.IdleTimeout, 60000u);
  EXPECT_EQ(c.DataLimit, 1);
  EXPECT_EQ(c.HigherBaud, 19200);
  EXPECT_TRUE(c.NullWysylac);
  EXPECT_EQ(c.NullIle, 1);
  EXPECT_EQ(c.NullDelay, 500);
  EXPECT_EQ(c.tc[0], "R1_REG13()");
  EXPECT_EQ(c.tc[5], "R1_tim()");
  EXPECT_EQ(c.GetMachineState(), 0);
  EXPECT_FALSE(c.MainTimer->Enabled());
  EXPECT_EQ(c.MainTimer->Interval(), 250u);
  EXPECT_EQ(c.MachineWatchDog->Interval(), 15000u);
  EXPECT_FALSE(c.FComPort->IsOpen());
  EXPECT_NE(c.FElesterObj, nullptr);
  EXPECT_FALSE(c.DebugOn);
  EXPECT_FALSE(c.PortDebugOn);
}

TEST_F(Lifecycle, PortPropertiesGoThroughThePortObject) {
  TLZQJ c(sim);
  c.SetComNumber(12);
  c.SetComSpeed(2400);
  EXPECT_EQ(c.FComPort->ComNumber(), 12);
  EXPECT_EQ(c.FComPort->Baud(), 2400u);
  // Without a port object, ComNumber falls back to 0 and ComSpeed to 300.
  c.FComPort = nullptr;  // no port object
  EXPECT_EQ(c.ComNumber(), 0);
  EXPECT_EQ(c.ComSpeed(), 300);
  c.SetComSpeed(9600);  // nothing to set, nothing breaks
}

TEST_F(Lifecycle, PasswordIsPaddedOrCutToTenCharacters) {
  TLZQJ c(sim);
  // "abcd" is padded with six spaces to ten characters. "123456789012" is cut to its first ten.
  c.SetPassword("abcd");
  EXPECT_EQ(c.Password(), "abcd      ");
  c.SetPassword("123456789012");
  EXPECT_EQ(c.Password(), "1234567890");
}

TEST_F(Lifecycle, EthIpIsNormalisedOnlyWhenItsFieldsAreNumbers) {
  struct Case {
    const char* in;
    // When all four fields are numbers, leading zeros and spaces go, so "001" becomes "1", and
    // anything after the fourth field's digits is dropped. A host name or an empty string is kept
    // as given.
    const char* out;
  } cases[] = {
      {"192.168.001.010", "192.168.1.10"}, {"010. 20.  3.004", "10.20.3.4"},
      {"192.168.001.010xyz", "192.168.1.10"}, {"192.168.1.10", "192.168.1.10"},
      {"10.0.0.1", "10.0.0.1"},           {"host.example", "host.example"},
      {"", ""},
  };
  for (const auto& k : cases) {
    TLZQJ c(sim);
    c.SetEthIP(k.in);
    EXPECT_EQ(c.EthIP(), k.out) << k.in;
  }
}

TEST_F(Lifecycle, ListsAreCopiedAndConnectedIsReadOnly) {
  TLZQJ c(sim);
  TStringList given{"a", "b"};
  c.SetCommandList(given);
  c.SetDataList(given);
  // The engine holds its own copies, so a later change to given is not seen.
  given.push_back("c");
  EXPECT_EQ(c.CommandList().size(), 2u);
  EXPECT_EQ(c.DataList().size(), 2u);
  // Connected cannot be set from outside and stays false.
  c.SetConnected(true);
  EXPECT_FALSE(c.Connected());
  EXPECT_TRUE(c.SendCommand("R1_x()"));
  EXPECT_EQ(c.CommandList().back(), "R1_x()");
}

TEST_F(Lifecycle, SetNullDelayAndLineErrorsAreLogged) {
  MakeEngine();
  // The logged W is 0 for false and -1 for true, followed by the count and the delay.
  lzqj->SetNullDelay(false, 2, 300);
  EXPECT_TRUE(Logged(" W:0 I:2 D:300"));
  lzqj->SetNullDelay(true, 1, 500);
  EXPECT_TRUE(Logged(" W:-1 I:1 D:500"));
  log.clear();
  lzqj->ApdComPortTriggerLineError(platform::LineError::Parity);
  // A line error value with no name is not logged, so only the parity line remains.
  lzqj->ApdComPortTriggerLineError(static_cast<platform::LineError>(5));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Status: Line Error: PARITY [ApdComPortTriggerLineError]");
}

TEST_F(Lifecycle, DestroyLeavesALentPortToItsOwner) {
  MeterFormat(19200, 8, platform::Parity::None);
  auto& hostPort = line.A();
  hostPort.Open();
  {
    TLZQJ c(sim);
    // TestConnect borrows a port the host already opened and moves the machine to state 25 with
    // the main timer running.
    c.TestConnect(hostPort);
    EXPECT_EQ(c.GetMachineState(), 25);
    EXPECT_TRUE(c.MainTimer->Enabled());
  }
  // The host's port is still open, usable and no longer bound to the dead component.
  EXPECT_TRUE(hostPort.IsOpen());
  // Destroying the engine unhooks its receive handler from the borrowed port and leaves the port
  // open.
  EXPECT_FALSE(static_cast<bool>(hostPort.OnTriggerAvail));
  hostPort.PutString("x");
  sim.RunFor(50);
  EXPECT_EQ(received, "x");
}

TEST_F(Lifecycle, DisconnectWithStoppedTimersOnlySetsTheState) {
  MakeEngine();
  // With no timer running, Disconnect only moves to state 254 and marks breaking. No step runs,
  // and OnDisconnect never fires.
  lzqj->Disconnect();
  EXPECT_EQ(lzqj->GetMachineState(), 254);
  EXPECT_TRUE(lzqj->breaking);
  sim.RunFor(1000);
  EXPECT_EQ(disconnects, 0);
  EXPECT_TRUE(states.empty());
}

TEST_F(Lifecycle, BufferLogIsHandedOutOnlyWhileSwitchedOn) {
  TLZQJ c(sim);
  c.BuffLog = "kept";
  // Neither flag is on, so nothing is handed out and the buffer is kept.
  EXPECT_EQ(c.GetBufferForLogging(), "");
  EXPECT_EQ(c.BuffLog, "kept");
  c.IsBuffLogging = c.IsPCLogging = true;
  // With both flags on, the data passes through unchanged and is added to BuffLog. Handing out the
  // buffer empties it.
  EXPECT_EQ(c.WrapForTransport("/?!\r\n"), "/?!\r\n");
  EXPECT_EQ(c.GetBufferForLogging(), "kept/?!\r\n");
  EXPECT_EQ(c.BuffLog, "");
}

TEST_F(Lifecycle, WrapForTransportFramesForTheModuleTunnels) {
  TLZQJ c(sim);
  c.SetGTu2smEthTransparent(true);
  // The tunnel frames nothing until TransparentActive is set.
  EXPECT_EQ(c.WrapForTransport("AB\r\n"), "AB\r\n");  // tunnel not yet open
  c.TransparentActive = true;
  // Data ending in CR or CRLF gets "/X" and ends in CRLF. Other data gets "/Y" with CRLF added. A
  // lone "\r" counts as other data, so the result is "/Y\r\r\n".
  EXPECT_EQ(c.WrapForTransport("AB\r\n"), "/XAB\r\n");
  EXPECT_EQ(c.WrapForTransport("AB\r"), "/XAB\r\n");
  EXPECT_EQ(c.WrapForTransport("AB"), "/YAB\r\n");
  EXPECT_EQ(c.WrapForTransport("\r"), "/Y\r\r\n");
  c.SetGTu2smEthTransparent(false);
  c.SetGTu2smModTransparent(true);
  // The module tunnel follows the same rule, with "EXTX" and "EXTY" as prefixes.
  EXPECT_EQ(c.WrapForTransport("AB\r\n"), "EXTXAB\r\n");
  EXPECT_EQ(c.WrapForTransport("AB"), "EXTYAB\r\n");
}

TEST_F(Lifecycle, RadioLinkOverTcpSendsEachCommandInADataFrame) {
  MeterFormat(19200, 8, platform::Parity::None);
  MakeEngine();
  lzqj->FComPort->Open();
  lzqj->SetWithElester(true);
  lzqj->SetWithTransparentETH(true);
  lzqj->SetElesterObjectNo(7);
  // Over the radio link, WrapForTransport returns nothing and sends the command in a data frame to
  // object 7 itself, which must match a frame built with MakeDataFrame.
  EXPECT_EQ(lzqj->WrapForTransport("R1_x()"), "");
  sim.RunFor(200);
  corvant::TFrameObject_ELESTER expect;
  corvant::MakeDataFrame(expect, 3, 7, 0, "R1_x()");
  EXPECT_EQ(received, expect.FrameBytes());
}

}  // namespace
