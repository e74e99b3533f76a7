// The called-modem emulation towards the GTu module (states 17 to 20): the
// module dials us as a modem; we answer its ATH and two AT lines with OK,
// ring it up to ten times per cycle, four cycles at most, and say CONNECT to
// its ATA. Every cycle counts, whether ten RINGs went unanswered or the
// module's second or third line came too late: a module that starts its
// dialogue over and over is given up like one that never answers the RINGs.
#include "meter-engine/custom_lzqj.h"

namespace {
const char* const kOK = "OK\r\n";
const char* const kRING = "RING\r\n";

constexpr std::int32_t kEmulationCycles = 4;
}  // namespace

// A new cycle from the module's ATH, or, after the fourth, the end of the link.
void TCustomLZQJ::RestartModemEmulation(const std::string& status, const std::string& tag) {
  if (!status.empty()) DebugLog(status + " [" + tag + "]");
  if (Counter >= kEmulationCycles) {
    DebugLog("Status: Brak ATA [" + tag + "]");
    BreakOnlyMeter = false;
    ReportError(leNoATA, tag);
    MachineState = 254;
    return;
  }
  ++Counter;
  GotATH = GotATA = GotFirstAT = GotSecondAT = false;
  SBuffer.clear();
  RINGCounter = 0;
  Timer = Now();
  StepResult = 12;
  MachineState = 17;
}

void TCustomLZQJ::ms_WaitForATH() {
  const std::string tag = "ms_WaitForATH";
  if (GotATH) {
    Timer = Now();
    SBuffer.clear();
    DebugLog("Status: Jest ATH wysyłam OK [" + tag + "]");
    SendLinkText(kOK);
    MachineState = 18;
  } else if (platform::TimeUp(Now(), Timer, 20001)) {
    DebugLog("Status: Brak ATH [" + tag + "]");
    BreakOnlyMeter = false;
    ReportError(leNoATH, tag);
    MachineState = 254;
  }
}

void TCustomLZQJ::ms_WaitForFirstAT() {
  const std::string tag = "ms_WaitForFirstAT";
  if (GotFirstAT) {
    Timer = Now();
    SBuffer.clear();
    DebugLog("Status: Jest First AT wysyłam OK [" + tag + "]");
    SendLinkText(kOK);
    MachineState = 19;
  } else if (platform::TimeUp(Now(), Timer, 10001)) {
    RestartModemEmulation("Status: Brak FirstAT oczekiwanie powrotne na ATH", tag);
  }
}

void TCustomLZQJ::ms_WaitForSecondAT() {
  const std::string tag = "ms_WaitForSecondAT";
  if (GotSecondAT) {
    SendLinkText(kOK);
    DebugLog("Status: Jest Second AT wysyłam RING [" + tag + "]");
    RINGCounter = 1;
    GotATA = false;
    SBuffer.clear();
    Timer = Now();
    SendLinkText(kRING);
    MachineState = 20;
  } else if (platform::TimeUp(Now(), Timer, 10001)) {
    RestartModemEmulation("Status: Brak SecondAT oczekiwanie powrotne na ATH", tag);
  }
}

void TCustomLZQJ::ms_WaitForATA() {
  const std::string tag = "ms_WaitForATA";
  if (GotATA) {
    DebugLog("Status: Wysylam CONNECT [" + tag + "]");
    Timer = Now();
    SBuffer.clear();
    GotGTuPassword = GotGTuOK = false;
    SendLinkText("CONNECT\r\n");
    MachineState = 11;
    return;
  }
  if (!platform::TimeUp(Now(), Timer, 5001)) return;
  if (RINGCounter < 10) {
    ++RINGCounter;
    SBuffer.clear();
    SendLinkText(kRING);
    DebugLog("Status: Wysyłam RING [" + tag + "]");
    Timer = Now();
  } else {
    RestartModemEmulation("", tag);  // ten RINGs unanswered
  }
}
