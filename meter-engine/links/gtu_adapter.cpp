// The GTu module: its sign-on (states 11 and 12, with the re-opening after a
// busy answer on TCP and the CONNECT repeats to a silent module on GPRS) and
// the opening of its transparent tunnel to the meter (states 115 to 118).
// A tunnel error ends the step in the idle state with the module link kept.
#include "meter-engine/custom_lzqj.h"
#include "meter-engine/links/adapter_login.h"

namespace {
const char* const kCRLF = "\r\n";
}  // namespace

// ---- states 11 and 12 --------------------------------------------------------------------

void TCustomLZQJ::ms_WaitForGTu() {
  const std::string tag = "ms_WaitForGTu";
  if (FWithGTuEthTransparent && !FWithModem && (TooManyUsers || GotEND)) {
    if (Counter >= 5) {
      BreakOnlyMeter = false;
      ReportError(leGTUTooManyUsers, tag);
      MachineState = 254;
      return;
    }
    DelayWithMessages(TooManyUsers ? 5000 : 500);
    DebugLog("Status: Ponowna próba połączenia z przystawką [" + tag + "]");
    SBuffer.clear();
    TooManyUsers = GotEND = false;
    StartWatchDog();
    ConnectionDangerState = true;
    DebugLog("Status: ConnectionDangerState=True [" + tag + "]");
    if (!PortIsOpen()) FComPort->Open();
    StopWatchDog();
    ++Counter;
    Timer = Now();
  }
  if (!GotGTuPassword && !GotGTuOK && !platform::TimeUp(Now(), Timer, FDRWDelay + 1) && !breaking) return;
  if (!GotGTuPassword && !GotGTuOK) {
    if (!FWithGPRS || Counter >= 4) {
      DebugLog("Status: Brak połączenia z przystawką GTu [" + tag + "]");
      ReportError(leGTUNotRespond, tag);
      MachineState = 254;
    } else {
      DebugLog("Status: Wysylam ponowienie CONNECT [" + tag + "]");
      SendLinkText(std::string("CONNECT") + kCRLF);
      ++Counter;
    }
    return;
  }
  if (!GotGTuPassword) {
    LinkReady("GTu", tag, 11);
    return;
  }
  DebugLog("Status: Chcemy hasełka! No to masz [" + tag + "]");
  Timer = Now();
  SBuffer.clear();
  Counter = 1;
  GotGTuOK = GotGTuPassword = GTuPassAccepted = GTuPassRejected = false;
  WriteToPort(WrapForTransport(TSecretText::Around("", FDRWPassword, kCRLF)));
  MachineState = 12;
}

void TCustomLZQJ::ms_WaitForGTuLogging() {
  links::WaitForAdapterLogin(*this, "ms_WaitForGTuLogging",
                             {GotGTuPassword, GotGTuOK, GTuPassRejected, GTuPassAccepted, "GTU", "GTu",
                              leGTUNotRespond, leGTUBadPassword, "GTU", 11, "", kCRLF});
}

// ---- states 115 to 118 -------------------------------------------------------------------

// The tunnel did not open: reported, and the machine idles on the module link
// (its idle time counted from now). Whatever was to go through the tunnel (a
// command of the host, the next request of a reading that started it again)
// ends with it: the host has the error, and the idle state must not send it
// to the module, whose time-out would open the tunnel again, for ever. A
// handler that asks for something new from OnError still has it taken.
void TCustomLZQJ::TunnelFailed(std::int32_t code, const std::string& tag) {
  BreakOnlyMeter = true;
  Command.clear();
  FCommandList.clear();
  ReportError(code, tag);
  MachineState = 1;
  IdleStart = Now();
}

void TCustomLZQJ::SendTunnelCommand(char letter) {
  if (FWithGTuEthTransparent) SendLinkText(std::string("/") + letter + kCRLF);
  if (FWithGTuModTransparent) SendLinkText(std::string("EXT") + letter + kCRLF);
}

void TCustomLZQJ::ms_GTuTransparentStateR() {
  GotStatus0 = GotStatus7 = GotError0 = false;
  SBuffer.clear();
  Counter = 1;
  Timer = Now();
  SendTunnelCommand('R');
  DebugLog("Status: Sending /R [ms_GTuTransparentStateR]");
  StepResult = 13;
  MachineState = 116;
}

void TCustomLZQJ::ms_WaitForRAccept() {
  const std::string tag = "ms_WaitForRAccept";
  if (!GotStatus0 && !GotStatus7 && !GotError0 && !platform::TimeUp(Now(), Timer, 3000) && !breaking) return;
  if ((!GotStatus0 && !GotStatus7) || GotError0) {
    if (breaking) return;
    ++Counter;
    if (Counter <= FConnectTries) {
      SBuffer.clear();
      GotStatus0 = GotStatus7 = GotError0 = false;
      Timer = Now();
      SendTunnelCommand('R');
      DebugLog("Status: Sending /R [" + tag + "]");
    } else {
      DebugLog("Status: MILCZY NA R [" + tag + "]");
      TunnelFailed(leGTUNoResponseForRCommand, tag);
    }
    return;
  }
  if (GotStatus7) {
    TunnelFailed(leGTUCurrentReadBusy, tag);
    return;  // the module is busy: no S command after the report
  }
  Timer = Now();
  TempTimer = Now();
  GotStatus0 = GotStatus7 = GotStatus3 = false;
  SBuffer.clear();
  SendTunnelCommand('S');
  DebugLog("Status: Sending /S [" + tag + "]");
  StepResult = 14;
  MachineState = 117;
}

void TCustomLZQJ::ms_WaitForStatus3() {
  const std::string tag = "ms_WaitForStatus3";
  if (!GotStatus3 && !platform::TimeUp(Now(), TempTimer, 5000) && !breaking) return;
  if (!GotStatus3) {
    if (breaking) return;
    if (!platform::TimeUp(Now(), Timer, 60000)) {
      SBuffer.clear();
      SendTunnelCommand('S');
      TempTimer = Now();
      DebugLog("Status: Sending /S [" + tag + "]");
      StepResult = 14;
    } else {
      TunnelFailed(leGTUStatus3Timeout, tag);
    }
    return;
  }
  Counter = 1;
  GotStatus0 = GotStatus6 = GotStatus7 = GotError1 = false;
  SBuffer.clear();
  Timer = Now();
  SendTunnelCommand('B');
  DebugLog("Status: Sending /B [" + tag + "]");
  StepResult = 15;
  MachineState = 118;
}

void TCustomLZQJ::ms_WaitForBAccept() {
  const std::string tag = "ms_WaitForBAccept";
  const bool any = GotStatus0 || GotStatus6 || GotStatus7 || GotError1;
  if (!any && !platform::TimeUp(Now(), Timer, 6000) && !breaking) return;
  if (!any) {
    if (breaking) return;
    ++Counter;
    if (Counter <= FConnectTries) {
      SBuffer.clear();
      GotStatus0 = GotStatus7 = false;
      Timer = Now();
      SendTunnelCommand('B');
      DebugLog("Status: Sending /B [" + tag + "]");
    } else {
      DebugLog("Status: MILCZY NA B [" + tag + "]");
      TunnelFailed(leGTUNoResponseForBCommand, tag);
    }
    return;
  }
  // One report at most: the first error ends the step.
  if (GotStatus7) {
    TunnelFailed(leGTUCurrentReadBusy, tag);
  } else if (GotError1) {
    TunnelFailed(leGTUCurrentReadNotInitialized, tag);
  } else {
    Timer = Now();
    BreakOnlyMeter = true;
    NoProfile = WasFound = false;
    FCommandList.clear();
    GotHeader = false;
    Header.clear();
    SBuffer.clear();
    FConnected = false;
    DebugLog("Status: Transparent Active & FConnected=False [" + tag + "]");
    TransparentActive = true;
    MachineState = 22;
  }
}
