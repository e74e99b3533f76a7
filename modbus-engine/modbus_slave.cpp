// Slave mode: the component answers requests for its unit address from the
// register and coil images. Served are functions 1, 3, 5, 6, 15, 16 and the
// special single-register write 102; every count, byte count and address
// range is checked against the standard's limits and the images before
// anything is read or written.
#include <algorithm>

#include "modbus-engine/modbus_device.h"

namespace {

constexpr std::size_t kImageSize = 65536;
constexpr std::size_t kTcpHeader = 6;     // transaction, protocol, length
constexpr std::size_t kTcpMaxLength = 254;  // unit + PDU of the largest frame

enum ExceptionCode : std::uint8_t { exIllegalFunction = 1, exIllegalAddress = 2, exIllegalValue = 3, exDeviceFailure = 4 };

// Limits of one request kind: the quantity a request may carry.
struct QuantityLimit {
  std::uint8_t function;
  std::uint16_t maxQuantity;
};
constexpr QuantityLimit kLimits[] = {
    {modbus::fcReadCoils, 2000},
    {modbus::fcReadHoldingRegs, 125},
    {modbus::fcWriteMultiCoils, 1968},
    {modbus::fcWriteMultiRegs, 123},
};

std::uint16_t MaxQuantity(std::uint8_t function) {
  for (const auto& l : kLimits)
    if (l.function == function) return l.maxQuantity;
  return 0;
}

std::uint8_t At(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }
std::uint16_t WordAt(const std::string& s, std::size_t i) { return static_cast<std::uint16_t>(At(s, i) << 8 | At(s, i + 1)); }

void PutWord(std::string& s, std::uint16_t w) {
  s.push_back(static_cast<char>(w >> 8));
  s.push_back(static_cast<char>(w & 0xFF));
}

std::string Pdu(std::uint8_t function, std::uint16_t first, std::uint16_t second) {
  std::string pdu(1, static_cast<char>(function));
  PutWord(pdu, first);
  PutWord(pdu, second);
  return pdu;
}

std::string ExceptionPdu(std::uint8_t function, std::uint8_t code) {
  return {static_cast<char>(function | 0x80), static_cast<char>(code)};
}

bool CrcMatches(const std::string& frame) {
  const std::size_t n = frame.size() - 2;
  return modbus::CalcCRC16(frame, n) == (At(frame, n) | At(frame, n + 1) << 8);
}

// The quantity is within the function's limit and the range fits the image.
std::uint8_t RangeFault(std::uint8_t function, std::uint16_t address, std::uint16_t quantity) {
  if (quantity == 0 || quantity > MaxQuantity(function)) return exIllegalValue;
  if (std::size_t{address} + quantity > kImageSize) return exIllegalAddress;
  return 0;
}

enum class FrameTest { Incomplete, Whole, Garbage };

// Length of the first request in the buffer. RTU: eight bytes, or for the
// multiple writes nine plus the byte count in byte 6. TCP: the header's
// length field says it, for every frame anew.
FrameTest SlaveFrameLength(TModbusProtocol protocol, const std::string& buffer, std::size_t& length) {
  if (protocol == mbpTCP) {
    if (buffer.size() < kTcpHeader) return FrameTest::Incomplete;
    const std::size_t following = WordAt(buffer, 4);
    if (WordAt(buffer, 2) != 0 || following < 2 || following > kTcpMaxLength) return FrameTest::Garbage;
    length = kTcpHeader + following;
  } else {
    if (buffer.size() < 6) return FrameTest::Incomplete;
    const std::uint8_t function = At(buffer, 1);
    if (function == modbus::fcWriteMultiCoils || function == modbus::fcWriteMultiRegs) {
      if (buffer.size() < 7) return FrameTest::Incomplete;
      length = 9u + At(buffer, 6);
    } else {
      length = 8;
    }
  }
  return buffer.size() >= length ? FrameTest::Whole : FrameTest::Incomplete;
}

}  // namespace

void TModbusDevice::Listen() {
  if (FComPort) FComPort->SetDeviceLayer(platform::DeviceLayer::Serial);
  FCounterTry = 0;
  FFileNumber = 1;
  FMemAddress = 0;
  FDataCount = 0;
  FMode = mbmSlave;
  FLastTransaction_ID = 0;
  SetMachineState(msInitSlave);
  InMainLoop = false;
  FIsException = false;
  FTryDisconnect = false;
  FMainTimer->SetEnabled(true);
  AddLog("Inicjacja połączenia...");
}

// Receive rule while serving: a whole request is marked for the next step; a
// TCP stream whose header makes no sense is dropped.
void TModbusDevice::SlaveTestComplete() {
  std::size_t length = 0;
  switch (SlaveFrameLength(FProtocol, FBuffer, length)) {
    case FrameTest::Garbage:
      ResetReceive();
      break;
    case FrameTest::Whole:
      FFrameCompleted = true;
      PostStep();
      break;
    case FrameTest::Incomplete:
      break;
  }
}

// Serves every whole request in the buffer. The request is taken out of the
// buffer before it is served, so bytes that arrive while a write event runs
// stay for the next one. Over RTU what follows a request is dropped with it.
void TModbusDevice::StepIdleSlave() {
  while (FFrameCompleted) {
    FFrameCompleted = false;
    std::size_t length = 0;
    if (SlaveFrameLength(FProtocol, FBuffer, length) != FrameTest::Whole) break;
    std::string frame = FBuffer.substr(0, length);
    if (FProtocol == mbpTCP) {
      FBuffer.erase(0, length);
      FLastTransaction_ID = WordAt(frame, 0);
      frame.erase(0, kTcpHeader);
    } else {
      ResetReceive();
    }
    ServeSlaveFrame(frame);
    if (State != msIdleSlave) break;
    SlaveTestComplete();
  }
  DisconnectCheck();
}

// `frame` starts with the unit address; an RTU frame still ends with its CRC.
void TModbusDevice::ServeSlaveFrame(const std::string& frame) {
  if (frame.size() < 2 || At(frame, 0) != FDeviceID) return;  // another unit's request
  const bool rtu = FProtocol != mbpTCP;
  const std::uint8_t function = At(frame, 1);
  switch (function) {
    case modbus::fcReadCoils:
    case modbus::fcReadHoldingRegs:
    case modbus::fcWriteSingleCoil:
    case modbus::fcWriteSingleReg:
    case modbus::fcWriteSingleSpecialReg: {
      if (rtu && !CrcMatches(frame)) return SendSlaveResponse(ExceptionPdu(function, exDeviceFailure));
      if (frame.size() < 6) return SendSlaveResponse(ExceptionPdu(function, exIllegalValue));
      const std::uint16_t a = WordAt(frame, 2), v = WordAt(frame, 4);
      if (function == modbus::fcReadCoils || function == modbus::fcReadHoldingRegs) {
        if (const std::uint8_t fault = RangeFault(function, a, v)) return SendSlaveResponse(ExceptionPdu(function, fault));
        std::string pdu(1, static_cast<char>(function));
        if (function == modbus::fcReadCoils) {
          const std::vector<bool> coils(FCoilData.begin() + a, FCoilData.begin() + a + v);
          const std::vector<std::uint8_t> packed = modbus::PackBits(coils);
          pdu.push_back(static_cast<char>(packed.size()));
          pdu.append(packed.begin(), packed.end());
        } else {
          pdu.push_back(static_cast<char>(2 * v));
          for (std::size_t i = 0; i < v; ++i) PutWord(pdu, FMapData[a + i]);
        }
        return SendSlaveResponse(pdu);
      }
      const TNotifyEvent* event = &OnWriteSingleReg;
      if (function == modbus::fcWriteSingleCoil) {
        FCoilData[a] = v == 0xFF00;
        event = &OnWriteSingleCoil;
      } else {
        FMapData[a] = v;
        if (function == modbus::fcWriteSingleSpecialReg) event = &OnWriteSingleSpecialReg;
      }
      SendSlaveResponse(Pdu(function, a, v));
      if (*event) (*event)(*this);
      return;
    }
    case modbus::fcWriteMultiCoils:
    case modbus::fcWriteMultiRegs: {
      if (rtu && !CrcMatches(frame)) return;  // dropped without an answer
      const std::string body = rtu ? frame.substr(0, frame.size() - 2) : frame;
      if (body.size() < 7) return SendSlaveResponse(ExceptionPdu(function, exIllegalValue));
      const std::uint16_t a = WordAt(body, 2), q = WordAt(body, 4);
      const std::size_t byteCount = At(body, 6);
      const bool coils = function == modbus::fcWriteMultiCoils;
      const std::size_t wanted = coils ? modbus::PackedSize(q) : 2u * q;
      if (byteCount != wanted || body.size() != 7 + byteCount)
        return SendSlaveResponse(ExceptionPdu(function, exIllegalValue));
      if (const std::uint8_t fault = RangeFault(function, a, q)) return SendSlaveResponse(ExceptionPdu(function, fault));
      const auto* data = reinterpret_cast<const std::uint8_t*>(body.data()) + 7;
      if (coils) {
        for (std::size_t i = 0; i < q; ++i) FCoilData[a + i] = (data[i / 8] >> (i % 8)) & 1;
      } else {
        for (std::size_t i = 0; i < q; ++i) FMapData[a + i] = static_cast<std::uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
      }
      SendSlaveResponse(Pdu(function, a, q));
      const TNotifyEvent& event = coils ? OnWriteMultiCoils : OnWriteMultiRegs;
      if (event) event(*this);
      return;
    }
    default:
      return SendSlaveResponse(ExceptionPdu(function, exIllegalFunction));
  }
}

// One block: RTU unit, PDU, CRC low byte first; TCP header with the
// request's transaction identifier, then unit and PDU.
void TModbusDevice::SendSlaveResponse(const std::string& pdu) {
  std::string out;
  if (FProtocol == mbpTCP) {
    PutWord(out, FLastTransaction_ID);
    PutWord(out, 0);
    PutWord(out, static_cast<std::uint16_t>(pdu.size() + 1));
    out.push_back(static_cast<char>(FDeviceID));
    out += pdu;
  } else {
    out.push_back(static_cast<char>(FDeviceID));
    out += pdu;
    const std::uint16_t crc = modbus::CalcCRC16(out);
    out.push_back(static_cast<char>(crc & 0xFF));
    out.push_back(static_cast<char>(crc >> 8));
  }
  try {
    if (FComPort && FComPort->IsOpen()) FComPort->PutBlock(out);
  } catch (const platform::PortError&) {
    AddLog("Połączenie zostało utracone.");
  }
}
