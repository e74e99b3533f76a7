#include "modbus-engine/modbus_device.h"

namespace {

bool IsEchoWait(TMachineStates s) {
  switch (s) {
    case msWaitForWriteSingleReg:
    case msWaitForWriteMultiRegs:
    case msWaitForWriteSingleCoil:
    case msWaitForWriteMultiCoils:
    case msWaitForWriteSingleSpecialReg:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TModbusDevice::ResetReceive() {
  FBuffer.clear();
  FTimeout = FPlatform.TickCount();
  FFrameCompleted = false;
}

// Data available: take the waiting bytes and mark the answer complete once the
// length rules say so. Unit, CRC and function are checked by the next step.
void TModbusDevice::ComPortTriggerAvail(std::size_t count) {
  if (!FComPort) return;
  if (State == msIdleSlave || State == msInitSlave) {
    std::string chunk;
    for (int c; chunk.size() < count && (c = FComPort->GetChar()) >= 0;) chunk.push_back(static_cast<char>(c));
    if (State == msIdleSlave) SlaveReceive(chunk);
    return;
  }
  FComPort->GetBlock(FBuffer, count);
  // A complete answer is judged only once (the TCP header has been taken off
  // it already).
  if (FFrameCompleted) return;
  const auto kind = IsEchoWait(State) ? modbus::AnswerKind::Echo : modbus::AnswerKind::Read;
  if (modbus::TestAnswerComplete(FProtocol, kind, FBuffer, FIsException, FLastTransaction_ID)) {
    FFrameCompleted = true;
    StepOnAnswer();
  }
}
