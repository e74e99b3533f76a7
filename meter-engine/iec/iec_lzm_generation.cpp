// The LZM generation test (states 39 and 40): six commands, newest firmware
// first, until the meter accepts one; the accepted one tells the generation.
#include "meter-engine/custom_lzqj.h"

namespace {

struct Generation {
  std::uint8_t vLZM;
  const char* connectedTag;
  const char* line;
};

// By the index of the test command in tc (1..6).
constexpr Generation kGenerations[6] = {
    {6, "5", "LZM v. 1.21 - 1.22"}, {5, "6", "LZM v. 1.18 - 1.20"}, {4, "7", "LZM v. 1.14 - 1.17"},
    {3, "8", "LZM v. 1.12 - 1.13"}, {2, "9", "LZM v. 1.09 - 1.11"}, {1, "10", "LZM v. 1.00 - 1.08"},
};

// The answer to "R1_sync()" carries 14 characters between its brackets.
bool SyncAnswer(const std::string& s) {
  const auto open = s.find('(');
  if (open == std::string::npos) return false;
  const auto close = s.find(')', open + 1);
  return close != std::string::npos && close - open - 1 == 14;
}

}  // namespace

void TCustomLZQJ::StartLzmTest() {
  acttestcom = 0;
  vLZM = 0;
  MachineState = 39;
}

// ---- state 39 ----------------------------------------------------------------------------

void TCustomLZQJ::ms_SendTestCommand() {
  if (acttestcom >= tc.size()) {  // every test command was tried
    StepResult = leDisconnect;
    MachineState = 254;
    if (LinkKeepsCarrier()) BreakOnlyMeter = true;
    return;
  }
  ++acttestcom;
  DelayWithMessages(100);
  ResetAnswerFlags();
  LastCommand = tc[acttestcom - 1];
  SendIECCommand(LastCommand);
  Timer = Now();
  StepResult = lrSending;
  MachineState = 40;
  DelayWithMessages(100);
}

// ---- state 40 ----------------------------------------------------------------------------

void TCustomLZQJ::ms_WaitForAcceptTestCommand() {
  const std::string tag = "ms_WaitForAcceptTestCommand";
  DelayWithMessages(1000);
  if (breaking) {
    StepResult = leDisconnect;
    MachineState = 254;
  }
  const bool accepted = (GotLN && GotPN) || (GotACK && LastCommand == "E2_SETENA(1)");
  MachineState = 39;
  if (accepted) {
    DebugLog("Status: Polecenie przyjęte \"" + LastCommand + "\" [" + tag + "]");
    const std::size_t index = acttestcom;
    if (index >= 1 && index <= 6 && (index != 4 || SyncAnswer(SBuffer))) {
      const Generation& g = kGenerations[index - 1];
      vLZM = g.vLZM;
      try {
        if (OnConnect) OnConnect(*this);
        FConnected = true;
        // The "R1_sync()" generation has always logged this line with two blanks.
        DebugLog(std::string("Status: FConnected=True ") + (index == 4 ? " " : "") + "[" + tag + "]");
        ConnectionDangerState = false;
        DebugLog("Status: ConnectionDangerState=False [" + tag + "]");
        DebugLog(std::string("Status: Connected") + g.connectedTag + " [" + tag + "]");
      } catch (...) {
      }
      if (index <= 2 && (FLZQJMode == lcmRRW || FLZQJMode == lcmS))
        MachineState = 34;
      else
        GoIdle();
      DebugLog(g.line);
    }
  }
  ResetAnswerFlags();
  if (acttestcom >= tc.size() && vLZM == 0) {
    StepResult = leDisconnect;
    MachineState = 254;
    if (LinkKeepsCarrier()) BreakOnlyMeter = true;
  }
}
