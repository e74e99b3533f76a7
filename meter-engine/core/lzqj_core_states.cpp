// The core states: 0 opens the port and picks the link's first state, 22 sets
// the line up for the sign-on, 1 idles, 254 ends the meter dialogue and the
// link, 255 stops the timers and reports the end.
#include <algorithm>
#include <initializer_list>

#include "meter-engine/custom_lzqj.h"
#include "platform/text.h"

namespace {

// What a refused opening reports, by the port layer's error kind.
struct OpenFailure {
  const char* kind;  // the kind's name as the status line carries it
  // The StepResult value that a failed opening leaves.
  std::int32_t result;
  // The member that reports the failure; it is called through this->*reporter.
  void (TCustomLZQJ::*reporter)();
  // The line written to the debug log for this failure.
  const char* status;
};

// FailureFor returns the first row whose kind matches. The empty-kind row serves as the fallback
// for every unmatched name, so it must stay last.
const OpenFailure kOpenFailures[] = {
    {"EAlreadyOpen", lePortIsBusy, &TCustomLZQJ::BusyPort,
     "Status: Port jest zajęty EAlreadyOpen [msInit]"},
    {"EBadId", leNoSelectedPort, &TCustomLZQJ::BadPort,
     "Status: Brak wybranego portu EBadId [msInit]"},
    {"EBaudRate", lePortOpenError, &TCustomLZQJ::BadPort, "Status: Błąd EBaudRate [msInit]"},
    {"EByteSize", lePortOpenError, &TCustomLZQJ::BadPort, "Status: Błąd EByteSize [msInit]"},
    {"EDefault", lePortOpenError, &TCustomLZQJ::BadPort, "Status: Błąd EDefault [msInit]"},
    {"EHardware", lePortOpenError, &TCustomLZQJ::BadPort, "Status: Błąd EHardware [msInit]"},
    {"EMemory", lePortOpenError, &TCustomLZQJ::BadPort, "Status: Błąd EMemory [msInit]"},
    {"ECommNotOpen", lePortOpenError, &TCustomLZQJ::BadPort, "Status: Błąd ECommNotOpen [msInit]"},
    {"ENoHandles", lePortOpenError, &TCustomLZQJ::BadPort, "Status: Błąd ENoHandles [msInit]"},
    {"ENoTimers", lePortOpenError, &TCustomLZQJ::BadPort, "Status: Błąd ENoTimers [msInit]"},
    {"ENoPortSelected", lePortOpenError, &TCustomLZQJ::BadPort,
     "Status: Błąd ENoPortSelected [msInit]"},
    {"ENotOpenedByTapi", lePortOpenError, &TCustomLZQJ::BadPort,
     "Status: Błąd ENotOpenedByTapi [msInit]"},
    {"", lePortOpenError, &TCustomLZQJ::OtherBadPort,
     "Status: Nieznany błąd przy otwieraniu [msInit]"},
};

// Searches the rows in order by kind string. A name with no row of its own, such as the "" that
// KindName returns for Other, gets the final row: OtherBadPort with the unknown-error status.
const OpenFailure& FailureFor(const char* kind) {
  for (const auto& f : kOpenFailures)
    if (std::string(f.kind) == kind) return f;
  return kOpenFailures[std::size(kOpenFailures) - 1];
}

// Maps the platform's error kind to the table's kind names. Other, and any value the switch does
// not list, yield "", which selects the fallback row.
const char* KindName(platform::OpenErrorKind k) {
  switch (k) {
    case platform::OpenErrorKind::AlreadyOpen: return "EAlreadyOpen";
    case platform::OpenErrorKind::NoSuchPort: return "EBadId";
    case platform::OpenErrorKind::BadBaudRate: return "EBaudRate";
    case platform::OpenErrorKind::BadByteSize: return "EByteSize";
    case platform::OpenErrorKind::Hardware: return "EHardware";
    case platform::OpenErrorKind::Other: break;
  }
  return "";
}

// The IEC break command that ends a meter dialogue, sent three times.
struct BreakCommand {
  const char* bytes;
  std::size_t size;
  // The milliseconds waited after each of the three sends, in order.
  int pauses[3];
};
// Sizes are given explicitly so that the six-byte commands also send their trailing zero byte; a
// C-string length would stop before it.
const BreakCommand kBreakShort{"\x01" "B0\x03q", 5, {100, 300, 10}};         // maker's meters
const BreakCommand kBreakNul{"\x01" "B0\x03q\x00", 6, {50, 50, 50}};         // Landis
const BreakCommand kBreakAbb{"\x01" "B0\x03q", 5, {50, 50, 50}};             // ABB
const BreakCommand kBreakData{"\x01" "B0\x02_()\x03-", 9, {50, 50, 50}};    // other meters
const BreakCommand kBreakNulOther{"\x01" "B0\x03q\x00", 6, {100, 100, 100}};  // Landis, other modes

}  // namespace

// True when typek equals one of thirteen listed codes. SendBreakCommand uses this to choose
// kBreakShort.
bool TCustomLZQJ::IsMakerType() const {
  return platform::OneOf(typek, {"KJT", "ZRW", "UQR", "XUR", "zUQ", "zOVU", "UQ7", "ZR7", "UDIRX", "XDIRX",
                       "UDV", "UQHN", "ZOHN"});
}

// True for a modem link or for a transparent Ethernet or GTu channel. In that case a NAK in
// ms_Idle ends only the meter dialogue.
bool TCustomLZQJ::LinkKeepsCarrier() const {
  return FWithModem || FWithTransparentETH || FWithGTuEthTransparent || FWithGTuModTransparent;
}

// Switches between mtQVN and mtQVNOBIS by the fourth character of F485No: ' ' selects mtQVNOBIS
// and '.' selects mtQVN. A number shorter than four characters leaves FMT unchanged.
void TCustomLZQJ::AdjustMeterType() {
  if (F485No.size() < 4) return;
  if (FMT == mtQVN && F485No[3] == ' ') FMT = mtQVNOBIS;
  if (FMT == mtQVNOBIS && F485No[3] == '.') FMT = mtQVN;
}

// ---- state 0 -----------------------------------------------------------------------------

bool TCustomLZQJ::OpenPort() {
  try {
    DebugLog("Status: Otwieranie portu [msInit]");
    // The watchdog covers only the opening; the input and output buffers are flushed after it.
    StartWatchDog();
    ConnectionDangerState = true;
    DebugLog("Status: ConnectionDangerState=True [msInit]");
    ModemConnected = false;
    DebugLog("Status: ModemConnected=False [msInit]");
    // A port that is already open is kept as it is rather than reopened.
    if (!FComPort->IsOpen()) FComPort->Open();
    StopWatchDog();
    FComPort->FlushIn();
    FComPort->FlushOut();
    return true;
  } catch (const platform::PortOpenError& e) {
    // A PortOpenError is mapped by its kind to a table row, which sets StepResult, calls the row's
    // reporter and logs its status. Any other exception takes the fallback row.
    const OpenFailure& f = FailureFor(KindName(e.Kind()));
    StopWatchDog();
    StepResult = f.result;
    (this->*f.reporter)();
    DebugLog(f.status);
  } catch (...) {
    const OpenFailure& f = FailureFor("");
    StopWatchDog();
    StepResult = f.result;
    (this->*f.reporter)();
    DebugLog(f.status);
  }
  // This is reached only from a catch. False tells ms_Init to skip choosing a link state.
  return false;
}

// Logs the endpoint being opened and chooses the next state. Transparent Ethernet goes to 14 with
// Timer started; every other link goes to 22 for the line set-up. Afterwards ms_Init may overwrite
// this choice for modem and GTu Ethernet links.
void TCustomLZQJ::ChooseFirstLinkState() {
  try {
    DebugLog("\r\n*** START ***\r\n");
    if (FWithTransparentETH || FWithGTuEthTransparent)
      DebugLog("Status: Otwieram połączenie IP: " + FEthIP + " Port: " + platform::IntToStr(FEthPort) +
               " [msInit]");
    else
      DebugLog("Status: Otwieram port szeregowy COM" + platform::IntToStr(FComPort->ComNumber()) +
               " [msInit]");
    StepResult = lrPortOpened;
    if (FWithTransparentETH) {
      Timer = Now();
      MachineState = 14;
    } else {
      MachineState = 22;
    }
  } catch (...) {
    DebugLog("Status: Błąd podczas otwierania portu [msInit]");
    FailPortNoOpen();
  }
}

// Result -1; OnError and its error line under one guard; the end state.
void TCustomLZQJ::FailPortNoOpen() {
  StepResult = lePortNoOpen;
  try {
    // A handler that throws is swallowed, so MachineState still becomes 255.
    if (OnError) OnError(*this, "", lePortNoOpen);
    DebugLog("Error: lePortNoOpen [ms_Init]");
  } catch (...) {
  }
  MachineState = 255;
}

// Resets the dialogue's flags and counters, sets the port up for the link kind, opens it and picks
// the next state. With no port object the start fails at once through FailPortNoOpen.
void TCustomLZQJ::ms_Init() {
  PortLost = false;
  InitClear();
  IsOnlineReaded = IsProfileReaded = false;
  FDoIdle = true;
  IsDRW210 = false;
  CommandCounter = 0;
  CarrierRestarts = 0;
  ResetAnswerFlags();
  DebugLog("Component v.: 3.48");
  // Each start restores the try budget from its configured value.
  FConnectTries = FPrimalConnectTries;
  if (!FComPort) {
    FailPortNoOpen();
    return;
  }
  // RS485 mode is cleared first, and it is set again only for an RS485 line without M-Bus.
  FComPort->SetRS485(false);
  if (FWith485 || FWithCLO) {
    FComPort->SetBaud(FComPort->Baud());  // the line keeps ComSpeed
    // RS485 and CLO lines skip the IrDA probe and the double check.
    FWithIrda = false;
    FCheck2x = false;
    if (FWith485 && !FWithMBus) FComPort->SetRS485(true);
  }
  if (FWithTransparentETH || FWithGTuEthTransparent) {
    FComPort->SetSocketAddress(FEthIP);
    FComPort->SetSocketPort(platform::IntToStr(FEthPort));
    FComPort->SetDeviceLayer(platform::DeviceLayer::Socket);
    TooManyUsers = GotEND = false;
  } else {
    FComPort->SetDeviceLayer(platform::DeviceLayer::Serial);
  }
  const bool opened = OpenPort();
  bool probeOk = true;
  if (opened) {
    if (FWithIrda) {
      FComPort->SetBaud(9600);
      // The optical probe is checked at 9600 Bd. If it fails, leNoIrda is reported and state 254
      // ends the link.
      probeOk = CheckOpticalProbe();
      if (probeOk) {
        DebugLog("Status: Irda zainicjalizowana [msInit]");
      } else {
        ReportError(leNoIrda, "ms_Init");
        DebugLog("Status: Brak IrDY [msInit]");
        MachineState = 254;
      }
    }
    if (probeOk) ChooseFirstLinkState();
  }
  if (!FWithModem && !FWithTransparentETH && !FWithGTuEthTransparent) ActivateTerminal();
  // Without the probe the start ends here: no modem or module link follows.
  if (!opened || !probeOk) return;
  // Modem and GTu Ethernet links override the state that ChooseFirstLinkState set. A modem goes to
  // 14 over GPRS, otherwise to 5. GTu Ethernet goes to 11, with a 2000 ms DRW delay and a cleared
  // buffer. GTu Ethernet runs last, so its state 11 wins if both flags are set.
  if (FWithModem) {
    Counter = 1;
    StepResult = lrPortOpened;
    if (FWithGPRS) {
      Timer = Now();
      MachineState = 14;
    } else {
      MachineState = 5;
    }
  }
  if (FWithGTuEthTransparent) {
    FDRWDelay = 2000;
    Counter = 1;
    StepResult = lrPortOpened;
    Timer = Now();
    SBuffer.clear();
    jestCONNECT = false;
    MachineState = 11;
  }
}

// ---- state 22 ----------------------------------------------------------------------------

void TCustomLZQJ::ms_Connect() {
  IsOnlineReaded = IsProfileReaded = false;
  if (MainTimer) MainTimer->SetInterval(1);
  IdleTicking = false;
  WasPartialDataEnd = IsMeterOBIS = IszUQ2 = IszUQ4 = false;
  SPartialBuffer.clear();
  PartialBufSize = 10000;
  PartialCounter = 0;
  const bool slowLink = FWithGPRS || FWithRadio;
  // For example, a non-LZQM meter on a GPRS link gets 15000 ms if ABB is set, otherwise 7500. An
  // LZQM meter on a direct line gets 1500, and through a modem 5000.
  if (!IsLZQM)
    FWatchDogInterval = !slowLink ? 3000 : (ABB ? 15000 : 7500);
  else if (!slowLink && !FWithModem)
    FWatchDogInterval = 1500;
  else
    FWatchDogInterval = FWithModem ? 5000 : 7500;
  // ZMDState 2 survives this reset, because EndWholeLink and EndMeterOnly set it just before
  // reconnecting in lcm24 mode.
  if (ZMDState != 2) ZMDState = 0;
  if (!FWithModem) {
    if (FWithIrda) FComPort->SetBaud(9600);
    // 300 Bd is the starting speed only for a plain serial line (no IrDA, RS485 or CLO) when
    // default speeds are on.
    if (!FWithIrda && !FWith485 && !FWithCLO && FDefaultSpeeds) FComPort->SetBaud(300);
    if (FWith485 || FWithCLO) {
      // RS485 and CLO lines drop DTR and RTS before raising them again; other lines simply raise
      // both.
      FComPort->SetDTR(false);
      FComPort->SetRTS(false);
    }
    FComPort->SetDTR(true);
    FComPort->SetRTS(true);
    // M-Bus framing uses 8 data bits and the others use 7. Both use even parity and one stop bit.
    FComPort->SetDataBits(FWithMBus ? 8 : 7);
    FComPort->SetParity(platform::Parity::Even);
    FComPort->SetStopBits(1);
    if (!FWithTransparentETH)
      DebugLog("Status: Prędkość początkowa: " + platform::IntToStr(FComPort->Baud()) +
               " [ms_Connect]");
  }
  Counter = 1;
  // The next state depends on the link. RS485 or CLO without M-Bus goes to 23, with the answer
  // flag, debris flag and buffer cleared. M-Bus goes to 138 in lcmSynchAll mode, otherwise to 130.
  // Any other link goes to 28.
  if ((FWith485 || FWithCLO) && !FWithMBus) {
    GotAnswer = false;
    AdjustMeterType();
    Timer = Now();
    IsDebris = false;
    SBuffer.clear();
    MachineState = 23;
  } else if (FWithMBus) {
    SBuffer.clear();
    MachineState = FLZQJMode == lcmSynchAll ? 138 : 130;
  } else {
    MachineState = 28;
  }
}

// ---- state 1 -----------------------------------------------------------------------------

void TCustomLZQJ::ms_Idle() {
  // The idle timeout does not apply in lcmRRW mode. When it runs out, the link is marked down,
  // leIdleWatchDog is reported and state 254 ends the link.
  if (FLZQJMode != lcmRRW && platform::TimeUp(Now(), IdleStart, IdleTimeout)) {
    BreakOnlyMeter = false;
    DebugLog("Status: Connection Timeout: " + platform::IntToStr(IdleTimeout) + " [ms] [ms_Idle]");
    FConnected = false;
    DebugLog("Status: FConnected=False [ms_Idle]");
    ModemConnected = false;
    DebugLog("Status: ModemConnected=False [ms_Idle]");
    ConnectionDangerState = false;
    DebugLog("Status: ConnectionDangerModemConnected=False [ms_Idle]");
    ReportError(leIdleWatchDog, "ms_Idle");
    MachineState = 254;
    return;  // the link is ending: no queued command may leave now
  }
  // After more than 1000 ticks a keep-alive goes out, except to a maker meter on an RS485 or CLO
  // line or over a carried link. VDEW meters get a queued kVdewKeepAlive; the others get a zero
  // byte when FDoIdle is set. This list lacks UQ7 and ZR7, which IsMakerType includes, so those
  // two still get keep-alives on a bus.
  if (platform::TicksSince(Now(), Timer) > 1000) {
    const bool makerOnBus =
        platform::OneOf(typek, {"KJT", "ZRW", "UQR", "XUR", "UDIRX", "XDIRX", "UDV", "zUQ", "zOVU", "UQHN",
                      "ZOHN"}) &&
        (FWithCLO || FWith485);
    const bool carried = FWithGTu || FWithModem || FWithTransparentETH || FWithGTuEthTransparent ||
                         FWithGTuModTransparent;
    if (!makerOnBus && !carried) {
      if (VDEW)
        FCommandList.push_back(kVdewKeepAlive);
      else if (FDoIdle)
        WriteCharToPort(0);
    }
    Timer = Now();
    DebugLog(".");
    // When GotNAK is set, the link ends. Over a carrier-keeping link only the meter dialogue ends,
    // through BreakOnlyMeter.
    if (GotNAK) {
      FConnected = false;
      DebugLog("Status: FConnected=False [ms_Idle]");
      MachineState = 254;
      if (LinkKeepsCarrier()) BreakOnlyMeter = true;
      ReportError(leIdleNAK, "ms_Idle");
      StepResult = leDisconnect;
      DebugLog("Status: ROZŁĄCZENIE!!! [ms_Idle]");
    }
    // A keep-alive tick sends nothing from the queue; the queue is checked on a later call.
    return;
  }
  if (!Command.empty() || !FCommandList.empty()) {
    // A pending Command goes first; otherwise the front of the queue is taken, so queued commands
    // leave in FIFO order.
    if (Command.empty()) {
      Command = FCommandList.front();
      FCommandList.erase(FCommandList.begin());
    }
    // CommandCounter is zeroed for each command before state 3 sends it.
    CommandCounter = 0;
    DebugLog("Status: > GoTo Send [ms_Idle]");
    StepResult = lrSending;
    MachineState = 3;
  } else if (IsOnlineReaded) {
    // An online reading with nothing left to send ends with what it collected,
    // so its host always hears of it.
    FinishOnlineReading(OnlineBuffer, "ms_Idle");
  }
}

// ---- state 254 ---------------------------------------------------------------------------

void TCustomLZQJ::SendBreakCommand() {
  // In the listed modes the choice runs in order. A maker meter gets kBreakShort, or nothing on
  // M-Bus. After that a ZMD meter gets kBreakNul, an ABB meter kBreakAbb, and any other non-M-Bus
  // meter kBreakData. Outside these modes only ZMD meters get a break. For example, an ABB meter
  // in lcmRR gets kBreakAbb three times, with 50 ms pauses.
  const bool listedMode = FLZQJMode == lcmRRW || FLZQJMode == lcmRR || FLZQJMode == lcmS ||
                          FLZQJMode == lcm24 || FLZQJMode == lcmTabU1OBIS ||
                          FLZQJMode == lcmTabU2OBIS || FLZQJMode == lcmTabSOBIS;
  const BreakCommand* cmd = nullptr;
  if (listedMode) {
    if (IsMakerType())
      cmd = FWithMBus ? nullptr : &kBreakShort;
    else if (ZMD)
      cmd = &kBreakNul;
    else if (ABB)
      cmd = &kBreakAbb;
    else if (!FWithMBus)
      cmd = &kBreakData;
  } else if (ZMD) {
    cmd = &kBreakNulOther;
  }
  if (!cmd) return;
  auto sendAll = [&] {
    for (int pause : cmd->pauses) {
      WriteToPort(WrapForTransport(std::string(cmd->bytes, cmd->size)));
      DelayWithMessages(pause);
    }
  };
  // In the listed modes a failing write is swallowed and the remaining sends are skipped. In other
  // modes the exception reaches the caller.
  if (listedMode) {
    try {
      sendAll();
    } catch (...) {
    }
  } else {
    sendAll();
  }
}

// Deactivates the terminal unless the platform is terminating, hangs up a modem, sends QUIT on a
// GTu transparent link and closes the port. It then either starts the second read or goes to 255.
void TCustomLZQJ::EndWholeLink() {
  if (FUseTerminal && Terminal && !platform_.Terminating()) {
    try {
      Terminal->Deactivate();
    } catch (...) {
    }
  }
  if (FWithModem) {
    DebugLog("Status: Rozłączam modem [ms_Disconnect]");
    auto send = [&](const std::string& s, int pause) {
      WriteToPort(WrapForTransport(s));
      DelayWithMessages(pause);
    };
    if (FWithDRW)
      for (int i = 0; i < 2; ++i) send("\x01" "0100K\x04", 100);
    if (FWithGTu)
      for (int i = 0; i < 2; ++i) send("QUIT\r\n", 50);
    // The modem hang-up runs in this order: 1000 ms of quiet, three "+" with pauses (3000 ms after
    // the last), then ATH twice, each followed by 1000 ms.
    DelayWithMessages(1000);
    send("+", 200);
    send("+", 200);
    send("+", 3000);
    for (int i = 0; i < 2; ++i) send("ATH\r\n", 1000);
  }
  if (FWithGTuEthTransparent || FWithGTuModTransparent) {
    try {
      WriteToPort("QUIT\r\n");
    } catch (...) {
    }
    DelayWithMessages(500);
  }
  if (PortIsOpen()) {
    DelayWithMessages(50);
    try {
      FComPort->Close();
    } catch (...) {
    }
  }
  FConnected = false;
  DebugLog("Status: FConnected=False [ms_Disconnect]");
  // A ZMD or ABB meter read in lcmFR or lcmCFR with ZMDState 1 is read again. ZMDState becomes 2,
  // the mode becomes lcm24, and Connect starts a new link.
  if ((ZMD || ABB) && (FLZQJMode == lcmFR || FLZQJMode == lcmCFR) && ZMDState == 1) {
    ZMDState = 2;
    FLZQJMode = lcm24;
    Connect();
  } else {
    ZMDState = 0;
    MachineState = 255;
  }
}

// Keeps the port and link open and returns to idle (state 1), restarting the idle clock and firing
// OnMeterDisconnect. The ZMD/ABB second read goes straight to 22 instead, without reopening.
void TCustomLZQJ::EndMeterOnly() {
  if (FWithGTuEthTransparent) {
    WriteToPort("/K\r\n");
    WriteToPort("EXTK\r\n");
  }
  BreakOnlyMeter = false;
  breaking = false;
  if ((ZMD || ABB) && (FLZQJMode == lcmFR || FLZQJMode == lcmCFR) && ZMDState == 1) {
    ZMDState = 2;
    FLZQJMode = lcm24;
    MachineState = 22;
  } else {
    InitClear();
    ResetAnswerFlags();
    MachineState = 1;
    IdleStart = Now();
    FireNotify(OnMeterDisconnect);
  }
}

void TCustomLZQJ::ms_Disconnect() {
  CarrierRestarts = 0;  // the meter dialogue ends here
  // After a profile read in lcm24 mode on a live connection, the link is not ended. The mode drops
  // to lcmRR, and the machine idles with the saved timer interval restored.
  if (FLZQJMode == lcm24 && IsProfileReaded && FConnected) {
    FLZQJMode = lcmRR;
    IsProfileReaded = false;
    MachineState = 1;
    if (MainTimer) MainTimer->SetInterval(static_cast<std::uint32_t>(OldTimer));
    IdleTicking = false;
    return;
  }
  // With FirstOffSetena set, only this command is sent and state 92 takes over. No break or close
  // happens on this call.
  if (FirstOffSetena) {
    WriteToPort(WrapForTransport(MakeIECCommand("E2_SETENA(0)")));
    MachineState = 92;
    StepResult = lrSending;
    return;
  }
  // BreakOnlyMeter is cleared, so a no-carrier error always ends the whole link.
  if (CallNoCarrierError) {
    DebugLog("Status: No Carrier Error in Disconnect [ms_Disconnect]");
    SBuffer.clear();
    BreakOnlyMeter = false;
    ReportError(leIsNoCarrier, "ms_Disconnect");
  }
  DebugLog("*** KONIEC ***");
  // Nothing of the ended dialogue may go out later: neither the queue nor a
  // command that a give-up left set to go again.
  FCommandList.clear();
  Command.clear();
  // The break goes out before the port is closed or the meter-only end runs, while the line still
  // carries it.
  SendBreakCommand();
  if (!BreakOnlyMeter)
    EndWholeLink();
  else
    EndMeterOnly();
}

// ---- state 255 ---------------------------------------------------------------------------

void TCustomLZQJ::ms_Done() {
  // This is the final state. It stops the timers, clears every connection flag and tells the host
  // through OnDisconnect.
  StopMachineTimers();
  MTEnabled = false;
  FConnected = false;
  DebugLog("Status: FConnected=False [ms_Done]");
  ModemConnected = false;
  DebugLog("Status: ModemConnected=False [ms_Done]");
  ConnectionDangerState = false;
  DebugLog("Status: ConnectionDangerState=False [ms_Done]");
  StepResult = lrDone;
  DebugLog("Status: OnDisconnect 003 [ms_Done]");
  FireNotify(OnDisconnect);
}
