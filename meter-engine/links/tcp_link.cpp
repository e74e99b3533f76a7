// The TCP carrier: the wait for the socket (state 14), the socket events, and
// the decision once it stands (state 15): GPRS synchronising packets, the modem
// emulation towards the GTu module, the radio-link registration, or idle.
#include "meter-engine/custom_lzqj.h"
#include "meter-engine/links/modem_connected.h"
#include "platform/text.h"

// ---- state 14 ----------------------------------------------------------------------------

void TCustomLZQJ::ms_WaitForETHConnection() {
  // The socket connect event ends this wait by moving to state 15; if it has not come after 5001
  // ms, the connection is reported as failed and the machine goes to state 254.
  if (!platform::TimeUp(Now(), Timer, 5001)) return;
  BreakOnlyMeter = false;
  ReportError(leModemConnectingError, "ms_WaitForETHConnection");
  MachineState = 254;
}

void TCustomLZQJ::ApdComPortWsConnect() {
  // The terminal is activated for every connection, but only a transparent ETH link moves on to
  // state 15; otherwise the state is left as it is.
  ActivateTerminal();
  if (!FWithTransparentETH) return;
  DebugLog("Status: Zestawiono połączenie IP ETH Transparent [ApdComPortWsConnect]");
  Counter = 1;
  Timer = Now();
  SBuffer.clear();
  jestCONNECT = true;
  MachineState = 15;
}

void TCustomLZQJ::ApdComPortWsDisconnect() {
  const std::string tag = "ApdComPortWsDisconnect";
  // A failure while deactivating the terminal is swallowed, so the disconnect flags, the
  // notification and the stopping of the timers below still run.
  if (FUseTerminal && Terminal && !platform_.Terminating()) {
    try {
      Terminal->Deactivate();
    } catch (...) {
    }
  }
  // The state handlers return early while breaking is set, so a transparent link stops any step in
  // progress.
  if (FWithTransparentETH) breaking = true;
  if (MachineState == 11) return;  // the module's busy answer: state 11 opens the link again
  BreakOnlyMeter = false;
  MachineState = 254;
  ReportError(leDisconnect, tag);
  FConnected = false;
  DebugLog("Status: FConnected=False [" + tag + "]");
  ModemConnected = false;
  DebugLog("Status: ModemConnected=False [" + tag + "]");
  ConnectionDangerState = false;
  DebugLog("Status: ConnectionDangerState=False [" + tag + "]");
  FireNotify(OnDisconnect);
  DebugLog("Status: OnDisconnect 001 [" + tag + "]");
  MachineState = 255;
  // Both timers are stopped and MTEnabled cleared, so nothing drives the machine after state 255.
  if (MainTimer) MainTimer->SetEnabled(false);
  if (MachineWatchDog) MachineWatchDog->SetEnabled(false);
  MTEnabled = false;
}

// ---- state 15 ----------------------------------------------------------------------------

void TCustomLZQJ::ms_ConnectByETH() {
  const std::string tag = "ms_ConnectByETH";
  IsOnlineReaded = IsProfileReaded = false;
  // The breaking flag is checked only after all four packets, so a break during the loop still
  // finishes the loop and only silences its log lines. Four packets about 1000 ms apart hold the
  // machine here for about four seconds.
  if (FWithGPRS && !FWithGTu) {
    FConnectTries = 6;
    const std::string packet(128, '\0');
    for (int i = 1; i <= 4; ++i) {
      if (!breaking)
        DebugLog("Status: Wysyłam " + platform::IntToStr(i) + " pakiet synchronizujący [" + tag + "]");
      const std::string wrapped = WrapForTransport(packet);
      if (!wrapped.empty()) FComPort->PutString(wrapped);
      DelayWithMessages(1000);
    }
    if (breaking) {
      StepResult = leDisconnect;
      MachineState = 254;
      return;
    }
  }
  // Modem emulation towards the GTu module: the AT flags and the ring count are cleared so state
  // 17 starts its dialogue from nothing.
  if (FWithGTu && FWithModem) {
    SBuffer.clear();
    GotATH = GotATA = GotFirstAT = GotSecondAT = false;
    RINGCounter = 0;
    Counter = 1;
    StepResult = 12;
    MachineState = 17;
    return;
  }
  if (FWithGTu) {
    // The module reached over TCP without a modem in between: its banner follows.
    Counter = 1;
    Timer = Now();
    SBuffer.clear();
    GotGTuPassword = GotGTuOK = false;
    StepResult = 12;
    MachineState = 11;
    return;
  }
  if (breaking) return;
  Timer = Now();
  StepResult = 12;
  DebugLog("Status: Good ETH Connection Established [" + tag + "]");
  // Stale radio bytes are dropped so they cannot join the first registration answer.
  // ms_ConnectByElester announces the connection only after the third frame is acknowledged.
  if (FWithELESTER) {
    RadioRx.clear();
    MachineState = 57;
    return;
  }
  MachineState = 1;
  IdleStart = Now();
  DebugLog("Status: Good ETH Connection Established [" + tag + "]");
  links::AnnounceModemConnected(*this, tag);
}
