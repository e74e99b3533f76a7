#include "modbus-engine/modbus_device.h"

#include <algorithm>
#include <exception>

#include "platform/text.h"

namespace {

struct StateText {
  TMachineStates state;
  const char* text;
};

const StateText kStateTexts[] = {
    {msNone, "Wyłączona maszyna stanu"},
    {msInit, "Inicjalizacja połączenia..."},
    {msReadCoils, "ReadCoils"},
    {msWaitForReadCoils, "Oczekiwanie na ReadCoils..."},
    {msReadDiscreteInputs, "ReadDiscreteInputs"},
    {msWaitForReadDiscreteInputs, "Oczekiwanie na ReadDiscreteInputs..."},
    {msReadHoldingRegs, "ReadHoldingRegs"},
    {msWaitForReadHoldingRegs, "Oczekiwanie na ReadHoldingRegs..."},
    {msReadInputRegs, "ReadInputRegs"},
    {msWaitForReadInputRegs, "Oczekiwanie na ReadInputRegs..."},
    {msDisconnect, "Rozłączanie"},
    {msIdle, "Nasłuch"},
    {msReadFileRecord, "ReadFileRecord"},
    {msWaitForReadFileRecord, "Oczekiwanie na ReadFileRecord..."},
};

constexpr std::size_t kImageSize = 65536;

}  // namespace

const std::vector<TModbusErrorInfo>& ModbusErrorTable() {
  static const std::vector<TModbusErrorInfo> table = {
      {errNoPort, "errNoPort", "Error: Port nie istnieje !!!", msDone},
      {errPortOpen, "errPortOpen", "Exception: Nie można otworzyć portu !!!", msNone},
      {errNoData, "errNoData", "Error: Nie odebrano poprawnych danych !!!", msDisconnect},
      {errNoConfirm, "errNoConfirm", "Error: Nie odebrano poprawnego potwierdzenia !!!", msDisconnect},
      {errCRC, "errCRC", "Error: Nieprawidłowa suma kontrolna (CRC).", msIdle},
      {errDeviceID, "errDeviceID", "Nieprawidłowy adres urządzenia. (DeviceID)", msIdle},
      {errFunctionCode, "errFunctionCode", "Nieprawidłowy kod funkcji", msIdle},
      {errSocket, "errSocket", nullptr, msNone},
      {errConnectionLost, "errConnectionLost", "Połączenie zostało utracone.", msDisconnect},
      {errExUnknownFunction, "errExUnknownFunction", "Modbus exception: Nieznany kod funkcji", msIdle},
      {errExTooManyRegisters, "errExTooManyRegisters", "Modbus exception: Zbyt duża ilość rejestrów do odczytania", msIdle},
      {errExBadAddress, "errExBadAddress", "Modbus exception: Nieprawidłowy adres początkowy lub końcowy", msIdle},
      {errExReadFailed, "errExReadFailed", "Modbus exception: Nie można odczytać danych", msIdle},
      {errExWriteFailed, "errExWriteFailed", "Modbus exception: Nie można zapisać danych", msIdle},
  };
  return table;
}

const TModbusErrorInfo* FindModbusError(int code) {
  for (const auto& e : ModbusErrorTable())
    if (e.code == code) return &e;
  return nullptr;
}

std::string ModbusStateText(int state) {
  for (const auto& s : kStateTexts)
    if (s.state == state) return s.text;
  return {};
}

TModbusDevice::TModbusDevice(platform::Platform& platform, platform::Memo* memo)
    : Memo(memo), FPlatform(platform), FMapData(kImageSize, 0), FCoilData(kImageSize, false) {
  FMainTimer = FPlatform.CreateTimer();
  FMainTimer->SetEnabled(false);
  FMainTimer->SetInterval(1);
  FMainTimer->OnTimer = [this] {
    // The timer has re-armed itself with its interval before it ticks.
    FTickDue = FPlatform.TickCount() + FMainTimer->Interval();
    MainTimerTimer();
  };
  FFrameTimer = FPlatform.CreateTimer();
  FFrameTimer->SetEnabled(false);
  FFrameTimer->OnTimer = [this] { SlaveSilence(); };

  FComPort = FPlatform.CreatePort();
  if (FComPort) {
    FComPort->SetSocketPort("0");
    FComPort->SetSocketAddress("255.255.255.255");
    FComPort->SetSocketMode(platform::SocketMode::Client);
    FComPort->SetComNumber(1);
    FComPort->SetBaud(9600);
    FComPort->SetDataBits(8);
    FComPort->SetBufferSizes(8192, 8192);
    FComPort->SetDeviceLayer(platform::DeviceLayer::Serial);
    BindPort();
  }
}

TModbusDevice::~TModbusDevice() {
  FAlive.reset();
  for (auto* timer : {FMainTimer.get(), FFrameTimer.get()}) {
    if (!timer) continue;
    timer->SetEnabled(false);
    timer->OnTimer = nullptr;
  }
  if (FComPort) {
    FComPort->OnPortOpen = nullptr;
    FComPort->OnTriggerAvail = nullptr;
    FComPort->OnWsConnect = nullptr;
    FComPort->OnWsDisconnect = nullptr;
    FComPort->OnWsError = nullptr;
    FComPort->OnPortLost = nullptr;
    FComPort->OnClientConnect = nullptr;
    FComPort->OnClientData = nullptr;
    FComPort->OnClientDisconnect = nullptr;
    try {
      if (FComPort->IsOpen()) FComPort->Close();
    } catch (...) {
    }
  }
}

void TModbusDevice::BindPort() {
  FComPort->OnPortOpen = [this] { ComPortPortOpen(); };
  FComPort->OnTriggerAvail = [this](std::size_t count) { ComPortTriggerAvail(count); };
  FComPort->OnWsConnect = [this] { ComPortWsConnect(); };
  FComPort->OnWsDisconnect = [this] { ComPortWsDisconnect(); };
  FComPort->OnWsError = [this](int code) { ComPortWsError(code); };
  FComPort->OnPortLost = [this](const std::string& why) { ComPortLost(why); };
  FComPort->OnClientConnect = [this](platform::ClientId id) { SlaveClientConnect(id); };
  FComPort->OnClientData = [this](platform::ClientId id, std::size_t) { SlaveClientData(id); };
  FComPort->OnClientDisconnect = [this](platform::ClientId id) { SlaveClientDisconnect(id); };
}

void TModbusDevice::Connect() {
  if (FComPort) FComPort->SetDeviceLayer(platform::DeviceLayer::Serial);
  FCounterTry = 0;
  FFileNumber = 1;
  FMemAddress = 0;
  FDataCount = 0;
  FCoilsCount = 0;
  FLastTransaction_ID = 0;
  FMode = mbmMaster;
  SetMachineState(msInit);
  InMainLoop = false;
  FOnlineState = osNone;
  FValueType = vtNone;
  FIsException = false;
  FTryDisconnect = false;
  FMainTimer->SetEnabled(true);
  AddLog("Łączenie...");
}

// The link closes on the next step, which is asked for at once: the main
// timer may be ticking slowly while the link idles.
void TModbusDevice::Disconnect() {
  FTryDisconnect = true;
  PostStep();
}

int TModbusDevice::ComNumber() const { return FComPort ? FComPort->ComNumber() : 1; }

void TModbusDevice::SetComNumber(int n) {
  if (FComPort && FComPort->ComNumber() != n) FComPort->SetComNumber(n);
}

void TModbusDevice::SetEthIP(const std::string& ip) {
  std::string parts[4];
  std::size_t from = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = ip.find('.', from);
    if (dot == std::string::npos) {
      FEthIP = ip;
      return;
    }
    parts[i] = ip.substr(from, dot - from);
    from = dot + 1;
  }
  parts[3] = ip.substr(from);
  std::string joined;
  for (int i = 0; i < 4; ++i) {
    const auto v = platform::TryStrToInt64(parts[i]);
    if (!v) {
      FEthIP = ip;
      return;
    }
    joined += (i ? "." : "") + platform::IntToStr(*v);
  }
  FEthIP = joined;
}

// --- slave images ------------------------------------------------------------

void TModbusDevice::Set_MapData(const std::vector<std::uint16_t>& Values) {
  std::fill(FMapData.begin(), FMapData.end(), 0);
  if (Values.size() <= kImageSize) std::copy(Values.begin(), Values.end(), FMapData.begin());
}

void TModbusDevice::Set_CoilData(const std::vector<bool>& Values) {
  std::fill(FCoilData.begin(), FCoilData.end(), false);
  if (Values.size() <= kImageSize) std::copy(Values.begin(), Values.end(), FCoilData.begin());
}

void TModbusDevice::Get_MapData(std::vector<std::uint16_t>& Values) const {
  if (Values.size() <= kImageSize) std::copy_n(FMapData.begin(), Values.size(), Values.begin());
}

void TModbusDevice::Get_CoilData(std::vector<bool>& Values) const {
  if (Values.size() <= kImageSize) std::copy_n(FCoilData.begin(), Values.size(), Values.begin());
}

// --- port events ---------------------------------------------------------------

void TModbusDevice::LinkUp(const char* masterLogLine) {
  if (FMode == mbmSlave) {
    AddLog(FInterfaceType == mbiEthernet ? "Nasłuch TCP/IP aktywny" : "Nasłuch RS485 aktywny");
    SetMachineState(msIdleSlave);
    if (OnListen) OnListen(*this);
    return;
  }
  FConnected = true;
  AddLog(masterLogLine);
  SetMachineState(msIdle);
  if (OnConnect) OnConnect(*this);
}

// Whatever the port holds when the link comes up belongs to an earlier
// dialogue (a late answer, a cut-off frame, noise): it is dropped, so the
// first answer of this link starts with its own first byte.
void TModbusDevice::DiscardPendingInput() {
  if (FComPort) FComPort->FlushIn();
  ResetReceive();
  FRtuFramer.Clear();
}

void TModbusDevice::ComPortPortOpen() {
  // A TCP master is connected only when the socket says so.
  if (FMode == mbmMaster && FInterfaceType == mbiEthernet) return;
  DiscardPendingInput();
  LinkUp("Zestawiono połączenie RS485");
}

// A slave starts every client with an empty buffer.
void TModbusDevice::ComPortWsConnect() {
  DiscardPendingInput();
  LinkUp("Zestawiono połączenie TCP/IP");
}

void TModbusDevice::ComPortWsDisconnect() {
  AddLog("Rozłączono");
  if (FMode == mbmSlave) ResetReceive();
}

// A listening slave outlives a failing client: it drops what that client sent
// and waits for the next one.
void TModbusDevice::ComPortWsError(int) {
  if (FMode == mbmSlave && State == msIdleSlave && FComPort && FComPort->IsOpen()) {
    ResetReceive();
    return;
  }
  SetMachineState(msSystemError);
}

// The port's device went away under the link (an unplugged converter, a far
// end that hung up): the port has closed already, so nothing more can be sent
// or heard and the link ends at once rather than at the next answer's time
// limit. The step that reports it runs now, or, when a step is pumping
// messages (a handler's message box), as soon as that step ends; the link
// counts as down from here on, so that step queues no further request.
void TModbusDevice::ComPortLost(const std::string& why) {
  if (State == msNone || State == msDone || State == msInit || State == msInitSlave) return;  // no link stands
  AddLog("Utracono port: " + why);
  FConnected = false;
  FPortLost = true;
  StepOnAnswer();
}

// --- log, states, errors, waits ----------------------------------------------------

void TModbusDevice::AddLog(const std::string& text) {
  if (!Memo || FPlatform.Terminating()) return;
  try {
    platform::AppendLogLine(*Memo, text);
  } catch (...) {
  }
}

void TModbusDevice::SetMachineState(TMachineStates value) {
  State = value;
  if (OnChangeState) OnChangeState(*this);
  if (Memo) AddLog("Status: " + ModbusStateText(value));
  // A step paces the timer when it ends; a change from outside one at once.
  if (!InMainLoop) PaceTicks();
}

void TModbusDevice::DoError(int code) {
  FOnlineState = osNone;
  FValueType = vtNone;
  if (OnError) OnError(*this, code);
}

void TModbusDevice::Fail(int code) {
  const TModbusErrorInfo* info = FindModbusError(code);
  Fail(code, info ? info->nextState : msIdle);
}

// Log line, error event, then the state that follows (errDeviceID sets its
// state before the event, so a handler already sees the link idle).
void TModbusDevice::Fail(int code, TMachineStates nextState) {
  const TModbusErrorInfo* info = FindModbusError(code);
  if (code == errDeviceID) SetMachineState(nextState);
  if (info && info->logLine) AddLog(info->logLine);
  DoError(code);
  if (code != errDeviceID) SetMachineState(nextState);
}

bool TModbusDevice::WaitMessages(std::uint32_t ms) {
  if (!FComPort || !FComPort->IsOpen()) return false;
  FPlatform.DelayWithMessages(ms);
  return FComPort && FComPort->IsOpen();
}

// Besides its tick, the machine takes a step as soon as the loop is free
// after a request was queued or an answer became complete, so a request does
// not wait for the next tick to go out or to be judged.
void TModbusDevice::PostStep() {
  if (FStepPosted) return;
  FStepPosted = true;
  std::weak_ptr<TModbusDevice*> alive = FAlive;
  FPlatform.Post([alive] {
    if (auto self = alive.lock()) {
      (*self)->FStepPosted = false;
      (*self)->MainTimerTimer();
    }
  });
}

// A whole answer is judged at once, from the data event itself, rather than
// after another trip through the event loop. Inside a step (a handler pumps
// messages) the step cannot run now: it gets a posted one, as a request does.
void TModbusDevice::StepOnAnswer() {
  if (InMainLoop)
    FStepAgain = true;
  else
    MainTimerTimer();
}

// A step that throws (an application handler did) is logged and the machine
// goes on ticking; the step guard has released InMainLoop by then.
void TModbusDevice::MainTimerTimer() {
  try {
    MainLoop();
  } catch (const std::exception& e) {
    AddLog(std::string("Exception: ") + e.what());
  } catch (...) {
    AddLog("Exception: ???");
  }
  if (InMainLoop) return;
  // A step cut short by a handler's exception still owes the one that was asked for.
  if (FStepAgain) PostStep();
  PaceTicks();
}

// Between steps nothing is due on most ticks: a queued request, a
// disconnect and a complete answer each get a step of their own at once. So
// the main timer ticks every kIdleTickMs while the link is connected and
// idle, or stopped, and during a wait it ticks when the answer time limit runs
// out (the limit keeps its millisecond resolution); that spares an idle link
// a thousand wake-ups a second, and a busy one the ticks between answers.
// Everywhere else it runs at its own interval (1 ms). Pacing only replaces
// that interval: one set meanwhile by anyone else stays, and becomes the
// interval the machine runs with.
void TModbusDevice::PaceTicks() {
  if (!FMainTimer) return;
  const std::uint32_t current = FMainTimer->Interval();
  if (FPacedInterval == 0) {
    FBusyTickInterval = current;
  } else if (current != FPacedInterval) {
    FPacedInterval = 0;
    FBusyTickInterval = current;
  }
  const std::uint32_t busy = FBusyTickInterval;
  const bool idle = State == msIdle || State == msNone || State == msDone;
  if (idle && busy < kIdleTickMs) {
    if (FPacedInterval != kIdleTickMs) SetPacedInterval(kIdleTickMs);
    return;
  }
  if (IsWaitState(State)) {
    const platform::Tick now = FPlatform.TickCount();
    // The limit has run out once more than Timeout ms have passed since the send.
    const platform::Tick deadline = FTimeout + FFixedTimeout + 1;
    const std::uint32_t left = platform::TicksSince(deadline, now);
    if (left < 0x80000000u && left > busy) {
      // A tick already due no later than the limit will do (it comes back here).
      const bool dueInTime = FPacedInterval != 0 && platform::TicksSince(deadline, FTickDue) < 0x80000000u;
      if (!dueInTime) SetPacedInterval(left);
      return;
    }
  }
  if (FPacedInterval != 0) {
    FPacedInterval = 0;
    FMainTimer->SetInterval(busy);
    FTickDue = FPlatform.TickCount() + busy;
  }
}

void TModbusDevice::SetPacedInterval(std::uint32_t ms) {
  FMainTimer->SetInterval(ms);
  FPacedInterval = ms;
  FTickDue = FPlatform.TickCount() + ms;
}
