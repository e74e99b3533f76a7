#include "modbus-engine/modbus_device.h"

#include <algorithm>

#include "platform/text.h"

namespace {

struct RequestState {
  TMachineStates send;
  TMachineStates wait;
  std::uint8_t function;
  bool write;
};

const RequestState kRequests[] = {
    {msReadCoils, msWaitForReadCoils, modbus::fcReadCoils, false},
    {msReadDiscreteInputs, msWaitForReadDiscreteInputs, modbus::fcReadDiscreteInputs, false},
    {msReadHoldingRegs, msWaitForReadHoldingRegs, modbus::fcReadHoldingRegs, false},
    {msReadInputRegs, msWaitForReadInputRegs, modbus::fcReadInputRegs, false},
    {msReadFileRecord, msWaitForReadFileRecord, modbus::fcReadFileRecord, false},
    {msWriteSingleReg, msWaitForWriteSingleReg, modbus::fcWriteSingleReg, true},
    {msWriteMultiRegs, msWaitForWriteMultiRegs, modbus::fcWriteMultiRegs, true},
    {msWriteSingleCoil, msWaitForWriteSingleCoil, modbus::fcWriteSingleCoil, true},
    {msWriteMultiCoils, msWaitForWriteMultiCoils, modbus::fcWriteMultiCoils, true},
    {msWriteSingleSpecialReg, msWaitForWriteSingleSpecialReg, modbus::fcWriteSingleSpecialReg, true},
};

// The request table by state, so each step finds its row at once.
struct RequestIndex {
  const RequestState* bySend[kMachineStatesCount] = {};
  const RequestState* byWait[kMachineStatesCount] = {};
};

const RequestIndex& Index() {
  static const RequestIndex index = [] {
    RequestIndex i;
    for (const auto& r : kRequests) {
      i.bySend[r.send] = &r;
      i.byWait[r.wait] = &r;
    }
    return i;
  }();
  return index;
}

bool InRange(TMachineStates s) { return s >= 0 && s < kMachineStatesCount; }
const RequestState* BySend(TMachineStates s) { return InRange(s) ? Index().bySend[s] : nullptr; }
const RequestState* ByWait(TMachineStates s) { return InRange(s) ? Index().byWait[s] : nullptr; }

std::uint8_t At(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }
std::uint16_t WordAt(const std::string& s, std::size_t i) {
  return static_cast<std::uint16_t>(At(s, i) << 8 | At(s, i + 1));
}

// Exception codes 1 to 4 and the error each is reported as.
int ExceptionError(std::uint8_t code, bool write) {
  switch (code) {
    case 1: return errExUnknownFunction;
    case 2: return errExTooManyRegisters;
    case 3: return errExBadAddress;
    case 4: return write ? errExWriteFailed : errExReadFailed;
    default: return -1;
  }
}

// Releases InMainLoop however the step ends.
struct StepGuard {
  bool& flag;
  explicit StepGuard(bool& f) : flag(f) { flag = true; }
  ~StepGuard() { flag = false; }
};

}  // namespace

// --- request operations -------------------------------------------------------------

// Queued during a step (an answer's handler asks for the next block), the
// request goes out as soon as that step ends; queued from outside, on a step
// posted for it. Either way it does not wait for the next tick.
void TModbusDevice::QueueRequest(TMachineStates sendState) {
  FCounterTry = 0;
  SetMachineState(sendState);
  if (InMainLoop)
    FStepAgain = true;
  else
    PostStep();
}

void TModbusDevice::QueueRequest(TMachineStates sendState, std::uint16_t address, std::uint16_t dataCount) {
  FMemAddress = address;
  FDataCount = dataCount;
  QueueRequest(sendState);
}

void TModbusDevice::AwaitSendConfirm() {
  // Rounds of 10 ms, at most about 2 s; a closed port ends the wait early.
  for (int round = 0; round < 200 && !FSendConfirm; ++round)
    if (!WaitMessages(10)) break;
}

void TModbusDevice::ReadCoils(std::uint16_t Address, std::uint8_t Count) {
  if (!FConnected) return;
  FCoilsCount = Count;
  QueueRequest(msReadCoils, Address, Count);
}

void TModbusDevice::ReadDiscreteInputs(std::uint16_t Address, std::uint8_t Count) {
  if (!FConnected) return;
  QueueRequest(msReadDiscreteInputs, Address, Count);
}

void TModbusDevice::ReadHoldingRegs(std::uint16_t Address, std::uint8_t Count) {
  if (!FConnected) return;
  QueueRequest(msReadHoldingRegs, Address, Count);
}

void TModbusDevice::ReadInputRegs(std::uint16_t Address, std::uint8_t Count) {
  if (!FConnected) return;
  QueueRequest(msReadInputRegs, Address, Count);
}

void TModbusDevice::ReadFileRecord(std::uint16_t FileNumber, std::uint16_t Address, std::uint8_t Count) {
  if (!FConnected) return;
  FFileNumber = FileNumber;
  QueueRequest(msReadFileRecord, Address, Count);
}

void TModbusDevice::WriteSingleReg(std::uint16_t Address, std::uint16_t Value) {
  if (!FConnected) return;
  QueueRequest(msWriteSingleReg, Address, Value);
}

void TModbusDevice::WriteSingleSpecialReg(std::uint16_t Address, std::uint16_t Value) {
  if (!FConnected) return;
  QueueRequest(msWriteSingleSpecialReg, Address, Value);
}

void TModbusDevice::WriteSingleCoil(std::uint16_t Address, bool Value, bool Wait) {
  if (!FConnected) return;
  FSendConfirm = false;
  QueueRequest(msWriteSingleCoil, Address, Value ? 0xFF00 : 0x0000);
  if (Wait) AwaitSendConfirm();
}

void TModbusDevice::WriteMultiRegs(std::uint16_t Address, std::uint16_t Count, const std::vector<std::uint16_t>& Values) {
  if (!FConnected) return;
  // Never more values than the caller gave, nor more than one byte count holds.
  const std::size_t n = std::min<std::size_t>({Count, Values.size(), 127});
  FDataValues.assign(Values.begin(), Values.begin() + static_cast<std::ptrdiff_t>(n));
  QueueRequest(msWriteMultiRegs, Address, static_cast<std::uint16_t>(n));
}

void TModbusDevice::WriteMultiCoils(std::uint16_t Address, std::uint16_t Count, const std::vector<bool>& Values, bool Wait) {
  if (!FConnected) return;
  const std::size_t n = std::min<std::size_t>({Count, Values.size(), 255});
  FSendConfirm = false;
  FCoilsCount = static_cast<std::uint8_t>(n);
  FCoilQuantity = FCoilsCount;
  FByteValues = modbus::PackBits(std::vector<bool>(Values.begin(), Values.begin() + static_cast<std::ptrdiff_t>(n)));
  QueueRequest(msWriteMultiCoils, Address, static_cast<std::uint16_t>(modbus::PackedSize(n)));
  if (Wait) AwaitSendConfirm();
}

// --- the step --------------------------------------------------------------------

void TModbusDevice::MainLoop() {
  if (InMainLoop) return;
  StepGuard guard(InMainLoop);
  Step();
  // What a handler queued, or an answer that came while it pumped messages,
  // is taken as the next tick would (once: a handler that queues on every
  // state change waits for the tick).
  if (FStepAgain) {
    FStepAgain = false;
    Step();
  }
}

bool IsWaitState(TMachineStates s) { return ByWait(s) != nullptr; }

void TModbusDevice::Step() {
  if (FPortLost) {
    StepPortLost();
    return;
  }
  switch (State) {
    case msInit:
    case msInitSlave:
      StepInit();
      break;
    case msIdleSlave:
      StepIdleSlave();
      break;
    case msIdle:
      DisconnectCheck();
      break;
    case msDisconnect:
      StepDisconnect();
      break;
    case msSystemError:
      StepSystemError();
      break;
    default:
      if (BySend(State)) {
        StepSend();
        DisconnectCheck();
      } else if (ByWait(State)) {
        StepWait();
        DisconnectCheck();
      }
      break;  // msNone, msDone, msReadHoldingRegsSlave: nothing
  }
}

void TModbusDevice::DisconnectCheck() {
  if (FTryDisconnect) SetMachineState(msDisconnect);
}

void TModbusDevice::StepInit() {
  if (!FComPort) {
    Fail(errNoPort);
    return;
  }
  try {
    FConnected = false;
    FComPort->SetDataBits(FDataBits);
    FComPort->SetParity(FParity);
    FComPort->SetStopBits(1);
    FComPort->SetBaud(static_cast<std::uint32_t>(FComSpeed));
    const bool slave = FMode == mbmSlave;
    FComPort->SetSocketMode(slave ? platform::SocketMode::Server : platform::SocketMode::Client);
    if (FInterfaceType == mbiEthernet) {
      FComPort->SetDeviceLayer(platform::DeviceLayer::Socket);
      FComPort->SetSocketAddress(FEthIP);
      FComPort->SetSocketPort(platform::IntToStr(FEthPort));
    } else if (FInterfaceType == mbiRS485) {
      FComPort->SetDeviceLayer(platform::DeviceLayer::Serial);
    }
    ResetReceive();
    SetMachineState(slave ? msIdleSlave : msIdle);
    AddLog("Otwieranie portu...");
    if (FComPort->IsOpen()) FComPort->Close();
    FComPort->Open();
  } catch (...) {
    Fail(errPortOpen);
    return;
  }
  // A disconnect asked for during the start closes the link like any other.
  DisconnectCheck();
}

std::string TModbusDevice::BuildFrameForState(TMachineStates sendState) {
  const RequestState* r = BySend(sendState);
  switch (sendState) {
    case msWriteMultiRegs:
      return modbus::BuildWriteMultiRegs(FProtocol, FDeviceID, FLastTransaction_ID, FMemAddress, FDataValues);
    case msWriteMultiCoils:
      return modbus::BuildWriteMultiCoils(FProtocol, FDeviceID, FLastTransaction_ID, FMemAddress, FCoilQuantity, FByteValues);
    case msReadFileRecord:
      return modbus::BuildReadFileRecord(FProtocol, FDeviceID, FLastTransaction_ID, FFileNumber, FDataCount, FMemAddress);
    default:
      return modbus::BuildRequestFrame(FProtocol, FDeviceID, FLastTransaction_ID, r->function, FMemAddress, FDataCount);
  }
}

void TModbusDevice::StepSend() {
  const RequestState* r = BySend(State);
  ResetReceive();
  if (!FConnected || !FComPort || !FComPort->IsOpen()) {
    Fail(errConnectionLost);
    return;
  }
  const std::string frame = BuildFrameForState(State);
  try {
    if (!frame.empty()) FComPort->PutBlock(frame);
  } catch (const platform::PortError&) {
    Fail(errConnectionLost);
    return;
  }
  SetMachineState(r->wait);
  if (r->send == msWriteMultiCoils) {
    // The echo repeats the coil quantity; the queued quantity stays for a repeat.
    FDataCount = FCoilQuantity;
    FCoilsCount = 0;
  }
}

void TModbusDevice::StepWait() {
  const RequestState* r = ByWait(State);
  const bool timeUp = platform::TicksSince(FPlatform.TickCount(), FTimeout) > FFixedTimeout;
  if (FFrameCompleted) {
    const Verdict v = r->write ? ValidateEcho() : ValidateRead();
    if (v == Verdict::Handled) return;
  }
  // Nothing (whole) yet: the time limit holds even when an answer promised
  // more bytes than ever came.
  if (timeUp) TimedOut(!r->write);
}

void TModbusDevice::TimedOut(bool readWait) {
  const RequestState* r = ByWait(State);
  if (readWait) AddLog("not FrameCompleted...");
  if (FCounterTry < FMaxRepeat) {
    AddLog("Ponowienie");
    ++FCounterTry;
    if (r->send == msWriteMultiCoils) FDataCount = static_cast<std::uint16_t>(FByteValues.size());
    SetMachineState(r->send);
    return;
  }
  Fail(errNoData);
}

// Exception answer: codes 1 to 4 are reported; any other code only restarts
// the wait with a fresh time limit. Returns true when the answer was one.
bool TModbusDevice::HandleException(bool write) {
  if (!FIsException) return false;
  const int error = ExceptionError(At(FBuffer, 2), write);
  if (error >= 0) Fail(error);
  ResetReceive();
  return true;
}

TModbusDevice::Verdict TModbusDevice::ValidateRead() {
  const RequestState* r = ByWait(State);
  const bool rtu = FProtocol != mbpTCP;
  if (FBuffer.size() < 3) return Verdict::Incomplete;
  if (At(FBuffer, 0) != FDeviceID) {
    ResetReceive();
    Fail(errDeviceID);
    return Verdict::Handled;
  }
  if (HandleException(false)) return Verdict::Handled;
  const std::size_t n = At(FBuffer, 2);
  if (FBuffer.size() < n + (rtu ? 5 : 3)) return Verdict::Incomplete;
  if (rtu && modbus::CalcCRC16(FBuffer, n + 3) != (At(FBuffer, n + 3) | At(FBuffer, n + 4) << 8)) {
    ResetReceive();
    Fail(errCRC);
    return Verdict::Handled;
  }
  const std::vector<std::uint8_t> data(FBuffer.begin() + 3, FBuffer.begin() + 3 + static_cast<std::ptrdiff_t>(n));
  if (At(FBuffer, 1) != r->function) {
    ResetReceive();
    FSendConfirm = true;
    Fail(errFunctionCode);
    return Verdict::Handled;
  }
  if (!RequestDataCountFits(static_cast<std::uint8_t>(n), data)) {
    // An answer that does not carry what was asked for is not read from.
    ResetReceive();
    Fail(errNoData, msIdle);
    return Verdict::Handled;
  }
  ResetReceive();
  SetMachineState(msIdle);
  DeliverRead(r->wait, data);
  return Verdict::Handled;
}

// The byte count of a read answer must match the request: two bytes a
// register, one bit a coil, and for a file record one sub-response of the
// requested record length.
bool TModbusDevice::RequestDataCountFits(std::uint8_t byteCount, const std::vector<std::uint8_t>& data) const {
  const RequestState* r = ByWait(State);
  switch (r->function) {
    case modbus::fcReadCoils:
    case modbus::fcReadDiscreteInputs:
      return byteCount == modbus::PackedSize(FDataCount);
    case modbus::fcReadHoldingRegs:
      // Some meters answer an online block with more registers than asked
      // for; their decoders read what came, never past it.
      if (FValueType == vtOnline) return byteCount >= 2u * FDataCount && byteCount % 2 == 0;
      return byteCount == 2u * FDataCount;
    case modbus::fcReadInputRegs:
      return byteCount == 2u * FDataCount;
    case modbus::fcReadFileRecord:
      return data.size() >= 2 && data[0] == 1u + 2u * FDataCount && byteCount == data[0] + 1u;
    default:
      return false;
  }
}

void TModbusDevice::DeliverRead(TMachineStates wait, const std::vector<std::uint8_t>& data) {
  switch (wait) {
    case msWaitForReadCoils: {
      const std::vector<bool> coils = modbus::UnpackBits(data.data(), data.size(), FCoilsCount);
      FCoilsCount = 0;
      if (OnReadCoils) OnReadCoils(*this, FDeviceID, FMemAddress, static_cast<std::uint16_t>(coils.size()), coils);
      break;
    }
    case msWaitForReadDiscreteInputs:
      if (OnReadDiscreteInputs) OnReadDiscreteInputs(*this, FDeviceID, FMemAddress, FDataCount, data);
      break;
    case msWaitForReadHoldingRegs:
      if (FValueType == vtNone || FValueType == vtInstPower || FValueType == vtEnergy) {
        if (OnReadHoldingRegs) OnReadHoldingRegs(*this, FDeviceID, FMemAddress, FDataCount, data);
      } else if (FValueType == vtOnline) {
        HandOver(TDecoderFamily::HoldingRegs, data);
      }
      break;
    case msWaitForReadInputRegs:
      if (FValueType == vtNone) {
        if (OnReadInputRegs) OnReadInputRegs(*this, FDeviceID, FMemAddress, FDataCount, data);
      } else if (FValueType == vtInstPower || FValueType == vtEnergy) {
        HandOver(TDecoderFamily::M8D, data);
      } else {
        HandOver(TDecoderFamily::ZuqInputRegs, data);
      }
      break;
    case msWaitForReadFileRecord:
      if (FValueType == vtNone) {
        if (OnReadFileRecord) OnReadFileRecord(*this, FDeviceID, FFileNumber, FMemAddress, FDataCount, data);
      } else if (FValueType == vtFullProfile || FValueType == vtExtProfile || FValueType == vtDateProfile) {
        HandOver(TDecoderFamily::ProfileRecord, data);
      }
      break;
    default:
      break;
  }
}

// The decoder stores the block and either queues the next request (which
// sets the next send state in this same step) or ends the reading.
void TModbusDevice::HandOver(TDecoderFamily family, const std::vector<std::uint8_t>& data) {
  const TBlockDecoder decoder = FindBlockDecoder(family, FOnlineState);
  if (!decoder) {
    EndReading();
    return;
  }
  decoder(*this, data.data(), data.size());
}

TModbusDevice::Verdict TModbusDevice::ValidateEcho() {
  const RequestState* r = ByWait(State);
  const bool rtu = FProtocol != mbpTCP;
  if (FBuffer.size() < 3) return Verdict::Incomplete;
  if (At(FBuffer, 0) != FDeviceID) {
    ResetReceive();
    Fail(errDeviceID);
    return Verdict::Handled;
  }
  if (HandleException(true)) return Verdict::Handled;
  if (FBuffer.size() < (rtu ? 8u : 6u)) return Verdict::Incomplete;
  const bool confirmed = static_cast<std::uint16_t>(WordAt(FBuffer, 2) + 1) == FMemAddress &&
                         WordAt(FBuffer, 4) == FDataCount &&
                         (!rtu || modbus::CalcCRC16(FBuffer, 6) == (At(FBuffer, 6) | At(FBuffer, 7) << 8));
  if (!confirmed) {
    Fail(errNoConfirm);
    return Verdict::Handled;
  }
  if (At(FBuffer, 1) != r->function) {
    ResetReceive();
    FSendConfirm = true;
    Fail(errFunctionCode);
    return Verdict::Handled;
  }
  ResetReceive();
  SetMachineState(msIdle);
  const TNotifyEvent* event = nullptr;
  switch (r->wait) {
    case msWaitForWriteSingleReg: event = &OnWriteSingleReg; break;
    case msWaitForWriteMultiRegs: event = &OnWriteMultiRegs; break;
    case msWaitForWriteSingleCoil: FSendConfirm = true; event = &OnWriteSingleCoil; break;
    case msWaitForWriteMultiCoils: FSendConfirm = true; event = &OnWriteMultiCoils; break;
    case msWaitForWriteSingleSpecialReg: event = &OnWriteSingleSpecialReg; break;
    default: break;
  }
  if (event && *event) (*event)(*this);
  return Verdict::Handled;
}

void TModbusDevice::StepDisconnect() {
  try {
    if (FComPort && FComPort->IsOpen()) FComPort->Close();
  } catch (...) {
  }
  ResetSlave();  // the port closed every client with it
  FTryDisconnect = false;
  SetMachineState(msNone);
  FOnlineState = osNone;
  FValueType = vtNone;
  AddLog("Rozłączenie");
  FConnected = false;
  if (OnDisconnect) OnDisconnect(*this);
}

// A lost port (ComPortLost) is reported as a lost connection, unless the
// link is being closed anyway, and the link closes in the step that follows
// at once.
void TModbusDevice::StepPortLost() {
  FPortLost = false;
  FConnected = false;
  if (State == msNone || State == msDone) return;  // ended meanwhile
  if (State == msDisconnect || FTryDisconnect)
    SetMachineState(msDisconnect);
  else
    Fail(errConnectionLost);
  FStepAgain = true;
}

void TModbusDevice::StepSystemError() {
  DoError(errSocket);
  FTryDisconnect = false;
  SetMachineState(msNone);
  FConnected = false;
}
