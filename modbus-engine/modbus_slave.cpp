// Slave mode: the component answers requests for its unit address from the
// register and coil images. Served are functions 1, 3, 5, 6, 15, 16 and the
// special single-register write 102; every count, byte count and address
// range is checked against the standard's limits and the images before
// anything is read or written.
//
// On a serial line requests are framed as the serial line standard frames
// them (modbus_rtu_framing.h): a silence ends a frame, a frame with a bad CRC
// or for another unit is dropped unanswered. Over TCP every client has its
// own buffer and is framed by its own headers; a client silent for
// ClientTimeout is disconnected.
#include <algorithm>

#include "modbus-engine/modbus_device.h"

namespace {

constexpr std::size_t kImageSize = 65536;
constexpr std::size_t kTcpHeader = 6;     // transaction, protocol, length
constexpr std::size_t kTcpMaxLength = 254;  // unit + PDU of the largest frame

enum ExceptionCode : std::uint8_t { exIllegalFunction = 1, exIllegalAddress = 2, exIllegalValue = 3 };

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

// The quantity is within the function's limit and the range fits the image.
std::uint8_t RangeFault(std::uint8_t function, std::uint16_t address, std::uint16_t quantity) {
  if (quantity == 0 || quantity > MaxQuantity(function)) return exIllegalValue;
  if (std::size_t{address} + quantity > kImageSize) return exIllegalAddress;
  return 0;
}

// Length of the request at the start of `buffer` by the request length rule
// (eight bytes, or nine plus the byte count for the multiple writes), 0
// while it is not known yet. Used where no silence frames a request: RTU
// over a socket.
std::size_t RtuLengthRule(const std::string& buffer) {
  if (buffer.size() < 2) return 0;
  const std::uint8_t function = At(buffer, 1);
  if (function != modbus::fcWriteMultiCoils && function != modbus::fcWriteMultiRegs) return 8;
  return buffer.size() < 7 ? 0 : 9u + At(buffer, 6);
}

bool CrcMatches(const std::string& frame) {
  const std::size_t n = frame.size() - 2;
  return modbus::CalcCRC16(frame, n) == (At(frame, n) | At(frame, n + 1) << 8);
}

}  // namespace

void TModbusDevice::Listen() {
  if (FComPort) {
    FComPort->SetDeviceLayer(platform::DeviceLayer::Serial);
    FComPort->SetServeManyClients(true);  // a listening socket serves every client at once
  }
  FCounterTry = 0;
  FFileNumber = 1;
  FMemAddress = 0;
  FDataCount = 0;
  FMode = mbmSlave;
  FLastTransaction_ID = 0;
  ResetSlave();
  SetMachineState(msInitSlave);
  InMainLoop = false;
  FIsException = false;
  FTryDisconnect = false;
  FMainTimer->SetEnabled(true);
  AddLog("Inicjacja połączenia...");
}

// Forgets every part frame, waiting request and client (the port closes
// them when it closes).
void TModbusDevice::ResetSlave() {
  FRtuFramer.SetLine(static_cast<std::uint32_t>(FComSpeed), FDataBits, FParity, 1);
  FRtuFramer.Clear();
  FFrameTimer->SetEnabled(false);
  FSlaveRequests.clear();
  FSlaveClients.clear();
  FReplyTo = 0;
}

// Bytes of a serial line while serving. RTU: gathered into a frame, which the
// silence after it ends (the frame timer restarts with every chunk). A TCP
// framing on a serial line is taken by its header, as from a client.
void TModbusDevice::SlaveReceive(const std::string& chunk) {
  if (FProtocol == mbpTCP) {
    FBuffer += chunk;
    TakeSlaveRequests(0, FBuffer);
    return;
  }
  FRtuFramer.Feed(FPlatform.TickCount(), chunk);
  FFrameTimer->SetInterval(FRtuFramer.SilenceMs());
  FFrameTimer->SetEnabled(true);
}

// The line has been silent for 3.5 characters since the last chunk.
void TModbusDevice::SlaveSilence() {
  FFrameTimer->SetEnabled(false);
  if (State != msIdleSlave) return;
  if (auto request = FRtuFramer.TakeRequest()) {
    FSlaveRequests.push_back({0, 0, std::move(*request)});
    PostStep();
  }
}

void TModbusDevice::SlaveClientConnect(platform::ClientId id) {
  FSlaveClients[id] = TSlaveClient{{}, FPlatform.TickCount()};
  LinkUp("Zestawiono połączenie TCP/IP");
}

void TModbusDevice::SlaveClientData(platform::ClientId id) {
  const std::string bytes = FComPort ? FComPort->ReadClient(id) : std::string();
  auto it = FSlaveClients.find(id);
  if (it == FSlaveClients.end() || State != msIdleSlave) return;
  it->second.lastHeard = FPlatform.TickCount();
  it->second.buffer += bytes;
  TakeSlaveRequests(id, it->second.buffer);
}

void TModbusDevice::SlaveClientDisconnect(platform::ClientId id) {
  if (FSlaveClients.erase(id) == 0) return;
  std::erase_if(FSlaveRequests, [id](const TSlaveRequest& r) { return r.client == id; });
  AddLog("Rozłączono");
}

// Moves every whole request at the start of a client's buffer to the queue.
// TCP: the header's length field frames each request; a header that is not
// Modbus drops what the client sent so far. RTU over a socket: the request
// length rule frames it, and a bad CRC drops what the client sent so far.
void TModbusDevice::TakeSlaveRequests(platform::ClientId client, std::string& buffer) {
  bool queued = false;
  for (;;) {
    if (FProtocol == mbpTCP) {
      if (buffer.size() < kTcpHeader) break;
      const std::size_t following = WordAt(buffer, 4);
      if (WordAt(buffer, 2) != 0 || following < 2 || following > kTcpMaxLength) {
        buffer.clear();
        break;
      }
      if (buffer.size() < kTcpHeader + following) break;
      FSlaveRequests.push_back({client, WordAt(buffer, 0), buffer.substr(kTcpHeader, following)});
      buffer.erase(0, kTcpHeader + following);
    } else {
      const std::size_t length = RtuLengthRule(buffer);
      if (length == 0 || buffer.size() < length) break;
      if (!CrcMatches(buffer.substr(0, length))) {
        buffer.clear();
        break;
      }
      FSlaveRequests.push_back({client, 0, buffer.substr(0, length - 2)});
      buffer.erase(0, length);
    }
    queued = true;
  }
  if (queued) PostStep();
}

// A TCP client that has sent nothing for the time-out is disconnected, so a
// client that connects and stays silent holds nothing up.
void TModbusDevice::CloseIdleClients() {
  if (FClientTimeout == 0 || FSlaveClients.empty()) return;
  const platform::Tick now = FPlatform.TickCount();
  for (auto it = FSlaveClients.begin(); it != FSlaveClients.end();) {
    if (!platform::TimeUp(now, it->second.lastHeard, FClientTimeout)) {
      ++it;
      continue;
    }
    const platform::ClientId id = it->first;
    it = FSlaveClients.erase(it);
    std::erase_if(FSlaveRequests, [id](const TSlaveRequest& r) { return r.client == id; });
    if (FComPort) FComPort->CloseClient(id);
    AddLog("Rozłączono");
  }
}

// Serves the waiting requests in the order they came, each answered to the
// client that sent it.
void TModbusDevice::StepIdleSlave() {
  while (!FSlaveRequests.empty() && State == msIdleSlave) {
    const TSlaveRequest request = std::move(FSlaveRequests.front());
    FSlaveRequests.pop_front();
    FReplyTo = request.client;
    FLastTransaction_ID = request.transaction;
    ServeSlaveFrame(request.frame);
  }
  if (State == msIdleSlave) CloseIdleClients();
  DisconnectCheck();
}

// `frame` is the unit address and the PDU (an RTU frame's CRC has been
// checked and taken off).
void TModbusDevice::ServeSlaveFrame(const std::string& frame) {
  if (frame.size() < 2 || At(frame, 0) != FDeviceID) return;  // another unit's request
  const std::uint8_t function = At(frame, 1);
  switch (function) {
    case modbus::fcReadCoils:
    case modbus::fcReadHoldingRegs:
    case modbus::fcWriteSingleCoil:
    case modbus::fcWriteSingleReg:
    case modbus::fcWriteSingleSpecialReg: {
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
      const std::string& body = frame;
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
    if (FComPort && FComPort->IsOpen()) {
      if (FReplyTo != 0)
        FComPort->PutBlockTo(FReplyTo, out);
      else
        FComPort->PutBlock(out);
    }
  } catch (const platform::PortError&) {
    AddLog("Połączenie zostało utracone.");
  }
}
