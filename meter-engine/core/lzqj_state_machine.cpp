// The frame around every state-machine step, the error-report form, the
// breaking guard and the table of all states with their steps.
#include <exception>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/core/lzqj_state_table.h"
#include "meter-engine/core/lzqj_texts.h"
#include "platform/text.h"

namespace lzqj {

namespace {

// Every state that has a step. A state whose dialogue is not built yet has no
// handler: entering it ends the connection through ms_Pending.
const StateEntry kStates[] = {
    {0, "msInit", &TCustomLZQJ::ms_Init},
    {1, "ms_Idle", &TCustomLZQJ::ms_Idle},
    {2, "ms_WaitForData", &TCustomLZQJ::ms_WaitForData},
    {3, "ms_SendCommand", &TCustomLZQJ::ms_SendCommand},
    {4, "ms_WaitForAcceptCommand", &TCustomLZQJ::ms_WaitForAcceptCommand},
    {5, "ms_InitModem", nullptr},
    {6, "ms_ConnectByModem", nullptr},
    {8, "ms_WaitForDRW", nullptr},
    {9, "ms_WaitForDRWLogging", nullptr},
    {11, "ms_WaitForGTu", nullptr},
    {12, "ms_WaitForGTuLogging", nullptr},
    {14, "ms_WaitForETHConnection", nullptr},
    {15, "ms_ConnectByETH", nullptr},
    {17, "ms_WaitForATH", nullptr},
    {18, "ms_WaitForFirstAT", nullptr},
    {19, "ms_WaitForSecondAT", nullptr},
    {20, "ms_WaitForATA", nullptr},
    {22, "ms_Connect", &TCustomLZQJ::ms_Connect},
    {23, "ms_CheckForDebris", &TCustomLZQJ::ms_CheckForDebris},
    {25, "ms_ConnectAddress", &TCustomLZQJ::ms_ConnectAddress},
    {26, "ms_WaitForConnectAddress", &TCustomLZQJ::ms_WaitForConnectAddress},
    {28, "ms_ConnectPalkaZapalka", &TCustomLZQJ::ms_ConnectPalkaZapalka},
    {29, "ms_WaitForConnectPalkaZapalka", &TCustomLZQJ::ms_WaitForConnectPalkaZapalka},
    {31, "ms_AcceptWorkMode", &TCustomLZQJ::ms_AcceptWorkMode},
    {32, "ms_WaitForP0", &TCustomLZQJ::ms_WaitForP0},
    {34, "ms_SendSetena", nullptr},
    {35, "ms_WaitForAcceptSetena", nullptr},
    {37, "ms_GetLZQMPreInfo", &TCustomLZQJ::ms_GetLZQMPreInfo},
    {39, "ms_SendTestCommand", nullptr},
    {40, "ms_WaitForAcceptTestCommand", nullptr},
    {42, "ms_WaitForAcceptDynamicPass", nullptr},
    {43, "ms_WaitForAcceptStaticPass", nullptr},
    {45, "ms_PrepareRegistryTable", &TCustomLZQJ::ms_PrepareRegistryTable},
    {47, "ms_GetQVNPreInfo", &TCustomLZQJ::ms_GetQVNPreInfo},
    {49, "ms_WaitForMeterNumber", nullptr},
    {51, "ms_GetZMDBlock", &TCustomLZQJ::ms_GetZMDBlock},
    {53, "ms_GetQVNOBISPreInfo", &TCustomLZQJ::ms_GetQVNOBISPreInfo},
    {55, "ms_GetUserTableOBIS", &TCustomLZQJ::ms_GetUserTableOBIS},
    {57, "ms_RegElesterFrameNo1", nullptr},
    {58, "ms_WaitForRegFrameNo1", nullptr},
    {59, "ms_RegElesterFrameNo2", nullptr},
    {60, "ms_WaitForRegFrameNo2", nullptr},
    {61, "ms_RegElesterFrameNo3", nullptr},
    {62, "ms_WaitForRegFrameNo3", nullptr},
    {63, "ms_ConnectByElester", nullptr},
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
    {92, "ms_ExitSetena", nullptr},
    {100, "ms_GetMeterList", nullptr},
    {101, "ms_WaitForMeterList", nullptr},
    {102, "ms_GetGTuNormalData", nullptr},
    {103, "ms_SetPacketMode", nullptr},
    {104, "ms_WaitForPacketMode", nullptr},
    {105, "ms_GetGTuPacketData", nullptr},
    {106, "ms_WaitForGTuPacket", nullptr},
    {107, "ms_GetGTuOnline", nullptr},
    {108, "ms_WaitForGTuOnline", nullptr},
    {109, "ms_GetGTuProfile", nullptr},
    {110, "ms_GetGTuLastCycles", nullptr},
    {111, "ms_GetGTuDays", nullptr},
    {112, "ms_GTuWaitForDays", nullptr},
    {113, "ms_GetLastCyclesGTuLZQM", nullptr},
    {115, "ms_GTuTransparentStateR", nullptr},
    {116, "ms_WaitForRAccept", nullptr},
    {117, "ms_WaitForStatus3", nullptr},
    {118, "ms_WaitForBAccept", nullptr},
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
    } else if (entry->step) {
      (this->*(entry->step))();
      if (entry->value != 254 && entry->value != 255) BreakingGuard();
    } else {
      ms_Pending();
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
// keep-alive and what the host asks for, so the main timer ticks at the window
// timers' 10 ms minimum there instead of every millisecond, which keeps an idle
// connection from waking the computer a thousand times a second. The first
// step out of idle puts back the interval the connection ran with, unless
// something else has set an interval of its own meanwhile: that one stays.
void TCustomLZQJ::PaceIdleTicks() {
  if (!MainTimer) return;
  const bool idle = MachineState == 1 || MachineState == 136;
  if (IdleTicking && MainTimer->Interval() != kIdleTickMs) IdleTicking = false;  // not ours any more
  if (idle && !IdleTicking && MainTimer->Interval() < kIdleTickMs) {
    BusyTickInterval = MainTimer->Interval();
    MainTimer->SetInterval(kIdleTickMs);
    IdleTicking = true;
  } else if (!idle && IdleTicking) {
    MainTimer->SetInterval(BusyTickInterval);
    IdleTicking = false;
  }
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

// A state whose dialogue this build does not hold: reported, then disconnect.
void TCustomLZQJ::ms_Pending() {
  const std::string tag = lzqj::StateTag(MachineState);
  DebugLog("Status: Stan " + platform::IntToStr(MachineState) + " niedostępny [" + tag + "]");
  ReportError(leDisconnect, tag);
  MachineState = 254;
}

bool TCustomLZQJ::PortIsOpen() const {
  try {
    return FComPort && FComPort->IsOpen();
  } catch (...) {
    return false;
  }
}
