// The modem carrier: the modem's set-up and dialling (state 5), the wait for
// the far modem (state 6), and ReadByModem, which starts a reading on a
// carrier that stands (the meter's sign-on, the module's readings or the
// module's tunnel).
#include "meter-engine/custom_lzqj.h"
#include "meter-engine/links/modem_connected.h"
#include "platform/text.h"

namespace {

// Line end that follows every AT command, init string and dial string sent from here.
const char* const kCRLF = "\r\n";

// The hand-dialling box.
const char* const kHandDialText =
    "Proszę ręcznie wybrać numer dostępowy do przystawki komunikacyjnej.\r\n"
    "Po uzyskaniu połączenia i usłyszenia sygnału modemu w słuchawce \r\n"
    "proszę wcisnąć przycisk OK, a następnie odłożyć słuchawkę.";


}  // namespace

// Every text for the modem or module is passed through WrapForTransport before it reaches the
// port, so AT commands get the same transport wrapping as meter commands.
void TCustomLZQJ::SendLinkText(const std::string& text) { WriteToPort(WrapForTransport(text)); }

// ---- state 5 -----------------------------------------------------------------------------

void TCustomLZQJ::ms_InitModem() {
  const std::string tag = "ms_InitModem";
  FComPort->SetRS485(false);
  FComPort->SetBaud(static_cast<std::uint32_t>(ComSpeed()));
  // With a DRW, GTu or PC-side GSM modem in the path the port runs 8N1; otherwise it runs 7E1.
  const bool eightBits = FWithDRW || FWithGTu || FPCWithGSMModem;
  FComPort->SetDataBits(eightBits ? 8 : 7);
  FComPort->SetParity(eightBits ? platform::Parity::None : platform::Parity::Even);
  FComPort->SetStopBits(1);
  GotOK = false;
  // Danger stays set through set-up and dialling; on a plain modem link it is cleared only when
  // state 6 calls AnnounceModemConnected.
  ConnectionDangerState = true;
  DebugLog("Status: ConnectionDangerState=True [" + tag + "]");
  if (PortIsOpen()) FComPort->Close();
  DelayWithMessages(500);
  StartWatchDog();
  FComPort->Open();
  StopWatchDog();
  // Dropping DTR for 500 ms, then sending AT&F and ATH with 1.5 s after each, resets the modem
  // before the init string goes out.
  FComPort->SetDTR(false);
  DelayWithMessages(500);
  FComPort->SetDTR(true);
  SendLinkText(std::string("AT&F") + kCRLF);
  DelayWithMessages(1500);
  SendLinkText(std::string("ATH") + kCRLF);
  DelayWithMessages(1500);
  DebugLog("Status: Modem Was Set [" + tag + "]");
  SBuffer.clear();
  Timer = Now();
  // An empty init string becomes plain AT and is kept in FInitString, so later tries send AT as
  // well.
  if (FInitString.empty()) FInitString = "AT";
  SendLinkText(FInitString + kCRLF);
  DebugLog("Status: InitString:" + FInitString + kCRLF + " [" + tag + "]");
  DelayWithMessages(500);
  // OK gets at most 2.5 s: 500 ms after sending plus up to four more 500 ms waits, cut short by OK
  // or by breaking.
  for (int i = 0; i < 4 && !GotOK && !breaking; ++i) DelayWithMessages(500);
  if (!GotOK) {
    DebugLog("Status: Nie ma Inicjalizacji z modemu [" + tag + "]");
    // MachineState stays 5, so the next step repeats the whole set-up; if Counter is 1 on the
    // first failure and FConnectTries is 3, failures at Counter 1, 2 and 3 retry and the one at 4
    // reports leModemInitError.
    if (Counter <= FConnectTries) {
      ++Counter;
      Timer = Now();
      return;  // the next step sets the modem up again
    }
    DebugLog("Status: Modem is Dead [" + tag + "]");
    ReportError(leModemInitError, tag);
    MachineState = 254;
    return;
  }
  DebugLog("Status: Wywołanie numeru: " + FDialNumber + " [" + tag + "]");
  ActivateTerminal();
  SBuffer.clear();
  jestCONNECT = IsBusy = IsNoDialTone = IsNoCarrier = false;
  // A dial number containing CENTRALA in any letter case means hand dialling: the user dials by
  // phone and the modem gets a bare ATD.
  FWithHandyModem = platform::Holds(platform::UpperCase(FDialNumber), "CENTRALA");
  if (!FWithHandyModem) {
    Timer = Now();
    // ATDP for pulse dialling, ATDT for any other dial type.
    SendLinkText((FDialType == dtImpulsowe ? "ATDP" : "ATDT") + FDialNumber + kCRLF);
  } else {
    // With no dialog object, or when the user aborts, the link ends with leDisconnect as the step
    // result and no ReportError.
    const bool ok = FDialogs && FDialogs->OkAbort("Information", kHandDialText);
    if (!ok) {
      StepResult = leDisconnect;
      MachineState = 254;
      return;
    }
    Timer = Now();
    SendLinkText(std::string("ATD") + kCRLF);
  }
  StepResult = 4;
  MachineState = 6;
}

// ---- state 6 -----------------------------------------------------------------------------

void TCustomLZQJ::ms_ConnectByModem() {
  const std::string tag = "ms_ConnectByModem";
  IsOnlineReaded = IsProfileReaded = false;
  // Stays in state 6 until CONNECT, busy, no dial tone, 70 s after dialling, or a break.
  if (!jestCONNECT && !IsBusy && !IsNoDialTone && !platform::TimeUp(Now(), Timer, 70001) && !breaking)
    return;
  if (!jestCONNECT) {
    DebugLog("Status: Brak połączenia z drugim modemem [" + tag + "]");
    // Busy wins over no dial tone; a time-out or break with neither flag reports
    // leModemConnectingError.
    const std::int32_t code = IsBusy ? leIsBusy : IsNoDialTone ? leIsNoDialTone : leModemConnectingError;
    ReportError(code, tag);
    MachineState = 254;
    return;
  }
  Timer = Now();
  StepResult = 7;
  // A DRW or GTu in the path is not announced yet: states 8 and 11 begin with their password and
  // OK flags cleared. Only a plain modem goes to state 1 and announces the connection here.
  if (FWithDRW) {
    MachineState = 8;
    GotDRWPassword = GotDRWOK = false;
  } else if (FWithGTu) {
    MachineState = 11;
    GotGTuPassword = GotGTuOK = false;
  } else {
    MachineState = 1;
    IdleStart = Now();
    links::AnnounceModemConnected(*this, tag);
  }
  FMaxTries = 10;
}

// ---- starting a reading on the carrier ---------------------------------------------------

void TCustomLZQJ::ReadByModem() {
  const std::string tag = "ReadByModem";
  DebugLog(FConnected ? "Status: JestConnected [" + tag + "]" : "Status: NotConnected [" + tag + "]");
  IsOnlineReaded = IsProfileReaded = false;
  MTEnabled = MainTimer && MainTimer->Enabled();
  GotP0 = CallNoCarrierError = SetOnConnectEvent = TransparentActive = false;
  // Three routes: the direct sign-on (22) with no GTu in use, the module's own readings (100) for
  // a GTu without any transparent tunnel, and the tunnel start (115) otherwise.
  if (!FWithGTu && !FWithGTuEthTransparent) {
    if (FWithGPRS) FPrimalConnectTries = 5;
    // A PC-side GSM modem takes its frame format: 7 bits with even parity for ff7E1, otherwise 8
    // bits with no parity.
    if (FPCWithGSMModem && FComPort) {
      FComPort->SetDataBits(FGSMFrameFormat == ff7E1 ? 7 : 8);
      FComPort->SetParity(FGSMFrameFormat == ff7E1 ? platform::Parity::Even : platform::Parity::None);
    }
    BreakOnlyMeter = NoProfile = WasFound = false;
    FCommandList.clear();
    Command.clear();
    GotHeader = false;
    Header.clear();
    SBuffer.clear();
    FConnected = false;
    DebugLog("Status: FConnected=False [" + tag + "]");
    MachineState = 22;
  } else if (!FWithGTuEthTransparent && !FWithGTuModTransparent) {
    GTuMeterIndex = -1;
    GotHeader = false;
    Header.clear();
    SBuffer.clear();
    FPrimalConnectTries = 3;
    GotNoData = GotDataActualization = false;
    FWatchDogInterval = 10000;
    MachineState = 100;
  } else {
    MachineState = 115;
  }
  // Each of the three routes starts with the connection marked in danger.
  ConnectionDangerState = true;
  DebugLog("Status: ConnectionDangerState=True [" + tag + "]");
}
