// The frame around every state-machine step, the error-report form, the
// breaking guard and the table of all states with their steps.
#include <exception>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/core/lzqj_state_table.h"
#include "meter-engine/core/lzqj_texts.h"
#include "platform/text.h"

namespace lzqj {

namespace {

// Every state with its step.
const StateEntry kStates[] = {
    {0, "msInit", &TCustomLZQJ::ms_Init},
    {1, "ms_Idle", &TCustomLZQJ::ms_Idle},
    {2, "ms_WaitForData", &TCustomLZQJ::ms_WaitForData},
    {3, "ms_SendCommand", &TCustomLZQJ::ms_SendCommand},
    {4, "ms_WaitForAcceptCommand", &TCustomLZQJ::ms_WaitForAcceptCommand},
    {5, "ms_InitModem", &TCustomLZQJ::ms_InitModem},
    {6, "ms_ConnectByModem", &TCustomLZQJ::ms_ConnectByModem},
    {8, "ms_WaitForDRW", &TCustomLZQJ::ms_WaitForDRW},
    {9, "ms_WaitForDRWLogging", &TCustomLZQJ::ms_WaitForDRWLogging},
    {11, "ms_WaitForGTu", &TCustomLZQJ::ms_WaitForGTu},
    {12, "ms_WaitForGTuLogging", &TCustomLZQJ::ms_WaitForGTuLogging},
    {14, "ms_WaitForETHConnection", &TCustomLZQJ::ms_WaitForETHConnection},
    {15, "ms_ConnectByETH", &TCustomLZQJ::ms_ConnectByETH},
    {17, "ms_WaitForATH", &TCustomLZQJ::ms_WaitForATH},
    {18, "ms_WaitForFirstAT", &TCustomLZQJ::ms_WaitForFirstAT},
    {19, "ms_WaitForSecondAT", &TCustomLZQJ::ms_WaitForSecondAT},
    {20, "ms_WaitForATA", &TCustomLZQJ::ms_WaitForATA},
    {22, "ms_Connect", &TCustomLZQJ::ms_Connect},
    {23, "ms_CheckForDebris", &TCustomLZQJ::ms_CheckForDebris},
    {25, "ms_ConnectAddress", &TCustomLZQJ::ms_ConnectAddress},
    {26, "ms_WaitForConnectAddress", &TCustomLZQJ::ms_WaitForConnectAddress},
    {28, "ms_ConnectPalkaZapalka", &TCustomLZQJ::ms_ConnectPalkaZapalka},
    {29, "ms_WaitForConnectPalkaZapalka", &TCustomLZQJ::ms_WaitForConnectPalkaZapalka},
    {31, "ms_AcceptWorkMode", &TCustomLZQJ::ms_AcceptWorkMode},
    {32, "ms_WaitForP0", &TCustomLZQJ::ms_WaitForP0},
    {34, "ms_SendSetena", &TCustomLZQJ::ms_SendSetena},
    {35, "ms_WaitForAcceptSetena", &TCustomLZQJ::ms_WaitForAcceptSetena},
    {37, "ms_GetLZQMPreInfo", &TCustomLZQJ::ms_GetLZQMPreInfo},
    {39, "ms_SendTestCommand", &TCustomLZQJ::ms_SendTestCommand},
    {40, "ms_WaitForAcceptTestCommand", &TCustomLZQJ::ms_WaitForAcceptTestCommand},
    {42, "ms_WaitForAcceptDynamicPass", &TCustomLZQJ::ms_WaitForAcceptDynamicPass},
    {43, "ms_WaitForAcceptStaticPass", &TCustomLZQJ::ms_WaitForAcceptStaticPass},
    {45, "ms_PrepareRegistryTable", &TCustomLZQJ::ms_PrepareRegistryTable},
    {47, "ms_GetQVNPreInfo", &TCustomLZQJ::ms_GetQVNPreInfo},
    {49, "ms_WaitForMeterNumber", &TCustomLZQJ::ms_WaitForMeterNumber},
    {51, "ms_GetZMDBlock", &TCustomLZQJ::ms_GetZMDBlock},
    {53, "ms_GetQVNOBISPreInfo", &TCustomLZQJ::ms_GetQVNOBISPreInfo},
    {55, "ms_GetUserTableOBIS", &TCustomLZQJ::ms_GetUserTableOBIS},
    {57, "ms_RegElesterFrameNo1", &TCustomLZQJ::ms_RegElesterFrameNo1},
    {58, "ms_WaitForRegFrameNo1", &TCustomLZQJ::ms_WaitForRegFrameNo1},
    {59, "ms_RegElesterFrameNo2", &TCustomLZQJ::ms_RegElesterFrameNo2},
    {60, "ms_WaitForRegFrameNo2", &TCustomLZQJ::ms_WaitForRegFrameNo2},
    {61, "ms_RegElesterFrameNo3", &TCustomLZQJ::ms_RegElesterFrameNo3},
    {62, "ms_WaitForRegFrameNo3", &TCustomLZQJ::ms_WaitForRegFrameNo3},
    {63, "ms_ConnectByElester", &TCustomLZQJ::ms_ConnectByElester},
    {65, "ms_WaitForDataLZMWBCC", &TCustomLZQJ::ms_WaitForDataLZMWBCC},
    {67, "ms_WaitForRegistryTable", &TCustomLZQJ::ms_WaitForRegistryTable},
    {69, "ms_WaitForAcceptQuestionOBIS", &TCustomLZQJ::ms_WaitForAcceptQuestionOBIS},
    {70, "ms_GetQVNOBISBlock", &TCustomLZQJ::ms_GetQVNOBISBlock},
    {71, "ms_GetQVNOBISPostInfo", &TCustomLZQJ::ms_GetQVNOBISPostInfo},
    {72, "ms_WaitForUserTableOBIS", &TCustomLZQJ::ms_WaitForUserTableOBIS},
    {74, "ms_WaitForAcceptQuestionLZQJ", &TCustomLZQJ::ms_WaitForAcceptQuestionLZQJ},
    {75, "ms_GetLZQJBlock", &TCustomLZQJ::ms_GetLZQJBlock},
    {76, "ms_WaitForDobowyLZQJ", &TCustomLZQJ::ms_WaitForDobowyLZQJ},
    {78, "ms_WaitForAcceptQuestionLZQM", &TCustomLZQJ::ms_WaitForAcceptQuestionLZQM},
    {79, "ms_CheckTimeLZQM", &TCustomLZQJ::ms_CheckTimeLZQM},
    {80, "ms_GetLZQMBlock", &TCustomLZQJ::ms_GetLZQMBlock},
    {82, "ms_WaitForDobowyZMD", &TCustomLZQJ::ms_WaitForDobowyZMD},
    {83, "ms_GetZMDTime", &TCustomLZQJ::ms_GetZMDTime},
    {84, "ms_GetZMDDate", &TCustomLZQJ::ms_GetZMDDate},
    {86, "ms_WaitForAcceptQuestionUQR", &TCustomLZQJ::ms_WaitForAcceptQuestionUQR},
    {87, "ms_FindQVNProfileIndex", &TCustomLZQJ::ms_FindQVNProfileIndex},
    {88, "ms_CheckTimeQVN", &TCustomLZQJ::ms_CheckTimeQVN},
    {89, "ms_GetQVNBlock", &TCustomLZQJ::ms_GetQVNBlock},
    {90, "ms_GetQVNPostInfo", &TCustomLZQJ::ms_GetQVNPostInfo},
    {92, "ms_ExitSetena", &TCustomLZQJ::ms_ExitSetena},
    {100, "ms_GetMeterList", &TCustomLZQJ::ms_GetMeterList},
    {101, "ms_WaitForMeterList", &TCustomLZQJ::ms_WaitForMeterList},
    {102, "ms_GetGTuNormalData", &TCustomLZQJ::ms_GetGTuNormalData},
    {103, "ms_SetPacketMode", &TCustomLZQJ::ms_SetPacketMode},
    {104, "ms_WaitForPacketMode", &TCustomLZQJ::ms_WaitForPacketMode},
    {105, "ms_GetGTuPacketData", &TCustomLZQJ::ms_GetGTuPacketData},
    {106, "ms_WaitForGTuPacket", &TCustomLZQJ::ms_WaitForGTuPacket},
    {107, "ms_GetGTuOnline", &TCustomLZQJ::ms_GetGTuOnline},
    {108, "ms_WaitForGTuOnline", &TCustomLZQJ::ms_WaitForGTuOnline},
    {109, "ms_GetGTuProfile", &TCustomLZQJ::ms_GetGTuProfile},
    {110, "ms_GetGTuLastCycles", &TCustomLZQJ::ms_GetGTuLastCycles},
    {111, "ms_GetGTuDays", &TCustomLZQJ::ms_GetGTuDays},
    {112, "ms_GTuWaitForDays", &TCustomLZQJ::ms_GTuWaitForDays},
    {113, "ms_GetLastCyclesGTuLZQM", &TCustomLZQJ::ms_GetLastCyclesGTuLZQM},
    {115, "ms_GTuTransparentStateR", &TCustomLZQJ::ms_GTuTransparentStateR},
    {116, "ms_WaitForRAccept", &TCustomLZQJ::ms_WaitForRAccept},
    {117, "ms_WaitForStatus3", &TCustomLZQJ::ms_WaitForStatus3},
    {118, "ms_WaitForBAccept", &TCustomLZQJ::ms_WaitForBAccept},
    {130, "ms_InitMBusConnection", &TCustomLZQJ::ms_InitMBusConnection},
    {131, "ms_WaitForInitMBusAccept1", &TCustomLZQJ::ms_WaitForInitMBusAccept1},
    {132, "ms_WaitForInitMBusAccept2", &TCustomLZQJ::ms_WaitForInitMBusAccept2},
    {133, "ms_WaitForAcceptMBusWorkMode", &TCustomLZQJ::ms_WaitForAcceptMBusWorkMode},
    {134, "ms_ReadNextMBusTelegram", &TCustomLZQJ::ms_ReadNextMBusTelegram},
    {135, "ms_WaitForMBusTelegram", &TCustomLZQJ::ms_WaitForMBusTelegram},
    {136, "ms_MBusIdle", &TCustomLZQJ::ms_MBusIdle},
    {137, "ms_WaitForAcceptMBusCommand", &TCustomLZQJ::ms_WaitForAcceptMBusCommand},
    {138, "ms_MBusSynchronizeAll", &TCustomLZQJ::ms_MBusSynchronizeAll},
    {254, "ms_Disconnect", &TCustomLZQJ::ms_Disconnect},
    {255, "ms_Done", &TCustomLZQJ::ms_Done},
};

}  // namespace

std::span<const StateEntry> States() { return kStates; }

const StateEntry* FindState(std::int32_t state) {
  for (const auto& s : kStates)
    if (s.value == state) return &s;
  return nullptr;
}

std::string StateTag(std::int32_t state) {
  const StateEntry* s = FindState(state);
  return s ? std::string(s->name) : "MainLoop";
}

}  // namespace lzqj

std::int32_t TCustomLZQJ::MainLoop() {
  MachineAlive = true;
  if (InMainLoop) return lrSkipped;
  InMainLoop = true;
  StepResult = lrDefault;
  // The flag is released whatever the step does, so one failing step never
  // stops the machine for good.
  struct Release {
    bool& flag;
    ~Release() { flag = false; }
  } release{InMainLoop};
  try {
    const lzqj::StateEntry* entry = lzqj::FindState(MachineState);
    if (!entry) {
      MachineState = 0;  // no step for this value: open the connection afresh
    } else {
      (this->*(entry->step))();
      if (entry->value != 254 && entry->value != 255) BreakingGuard();
    }
  } catch (const std::exception& e) {
    HandleStepException(e.what());
  } catch (...) {
    HandleStepException("?");
  }
  PaceIdleTicks();
  FireNotify(OnChangeState);
  return StepResult;
}

// In the idle states (1 and 136) nothing is due but the idle time limit, the
// keep-alive and what the host asks for, so the main timer ticks slower there
// than every millisecond: every 10 ms on the IEC road, every 100 ms on an
// M-Bus link (its idle state only counts the minute of the idle time limit and
// logs once a second), so an idle M-Bus connection wakes the computer ten times
// a second, not a thousand. What the host asks for (a command, a disconnect)
// puts the busy interval back at once (LeaveIdleTicks), so it waits for no
// idle tick; so does the first step out of idle otherwise. An interval
// something else has set meanwhile stays.
void TCustomLZQJ::PaceIdleTicks() {
  if (!MainTimer) return;
  const std::uint32_t pace = MachineState == 136 ? kMBusIdleTickMs : MachineState == 1 ? kIdleTickMs : 0;
  const bool idle = pace != 0;
  if (IdleTicking && MainTimer->Interval() != IdleTickInterval) IdleTicking = false;  // not ours any more
  if (idle && !IdleTicking && MainTimer->Interval() < pace) {
    BusyTickInterval = MainTimer->Interval();
    IdleTickInterval = pace;
    MainTimer->SetInterval(pace);
    IdleTicking = true;
  } else if (!idle) {
    LeaveIdleTicks();
  }
}

// Puts back the interval the idle switch saved, when the switch is still in
// force; setting it restarts the timer, so the next step comes after that
// interval and not after the rest of an idle tick.
void TCustomLZQJ::LeaveIdleTicks() {
  if (!MainTimer || !IdleTicking) return;
  IdleTicking = false;
  if (MainTimer->Interval() == IdleTickInterval) MainTimer->SetInterval(BusyTickInterval);
}

// A step that throws is logged, reported and ends the connection: through 254
// while the port is open, else straight to 255 (a failing 254 or 255 goes on to
// 255, and a failing 255 stops the timers itself).
void TCustomLZQJ::HandleStepException(const std::string& what) {
  // A step that pumped messages may find its port lost meanwhile: that end
  // has been reported already, and a connection the host started since stays.
  if (PortLost) return;
  const std::int32_t state = MachineState;
  const std::string tag = lzqj::StateTag(state);
  try {
    DebugLog("Status: Wyjątek w kroku: " + what + " [" + tag + "]");
    ReportError(leDisconnect, tag);
  } catch (...) {
  }
  if (state == 255) {
    StopMachineTimers();
    MTEnabled = false;
    return;
  }
  MachineState = (state != 254 && PortIsOpen()) ? 254 : 255;
}

void TCustomLZQJ::ReportError(std::int32_t code, const std::string& tag) {
  if (OnError) {
    try {
      OnError(*this, "", code);
    } catch (...) {
    }
  }
  DebugLog("Error: " + lzqj::ResultName(code) + " [" + tag + "]");
  StepResult = code;
}

void TCustomLZQJ::BreakingGuard() {
  if (!breaking) return;
  StepResult = leDisconnect;
  MachineState = 254;
}

bool TCustomLZQJ::PortIsOpen() const {
  try {
    return FComPort && FComPort->IsOpen();
  } catch (...) {
    return false;
  }
}
