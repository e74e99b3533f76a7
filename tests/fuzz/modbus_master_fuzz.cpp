// libFuzzer target: the Modbus master runs one request or a whole zUQ reading
// or command against a slave scripted by the input, over RTU on a simulated
// line or over a simulated TCP connection, in virtual time. The master must
// not crash or touch memory it does not own, every wait must end (the link
// is idle again within minutes of virtual time), and over TCP no answer with
// a transaction identifier other than the request's may be taken: a wait
// that ends before its time limit, other than by a repeat or by giving up,
// took an answer, and the slave must have sent one with the request's own
// identifier.
//
// Input: a control byte (bit 0 TCP, bit 1 one repeat, bits 2..7 the
// operation), an argument byte for the operation, then the slave's script.
// For each request the slave takes records until one without bit 3 of its
// head byte:
//   bits 0..1  0: a well-formed answer to the request, its data from the
//                 input (zeros once the input is used up);
//              1: a length byte and that many bytes (unit and PDU), framed
//                 by the slave (CRC or MBAP header);
//              2: a length byte and that many bytes sent as they are;
//              3: nothing.
//   bit 2      framed answers: TCP with the transaction identifier of the
//              request before, RTU with a spoilt CRC.
//   bit 3      another record answers the same request.
//   bits 4..7  pause before sending, in steps of 16 ms (the time limit is
//              200 ms, so some answers come late).
// Once the script is used up the slave stays silent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "modbus-engine/modbus_device.h"
#include "modbus-engine/modbus_frames.h"
#include "platform/datetime.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/modbus_crc.h"

using platform::sim::SimLine;
using platform::sim::SimPlatform;
using platform::sim::SimPort;
using platform::sim::SimSocketServer;

namespace {

constexpr std::uint32_t kTimeoutMs = 200;
constexpr std::uint32_t kIdleWithinMs = 10 * 60 * 1000;  // "minutes of virtual time"
constexpr std::uint8_t kUnit = 1;

std::uint8_t At(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }
std::uint16_t WordAt(const std::string& s, std::size_t i) { return static_cast<std::uint16_t>(At(s, i) << 8 | At(s, i + 1)); }

void PutWord(std::string& s, std::uint16_t w) {
  s.push_back(static_cast<char>(w >> 8));
  s.push_back(static_cast<char>(w & 0xFF));
}

// The operations a user of the engine starts: single requests of every
// function, the zUQ readings and the zUQ command writes.
using Start = void (*)(TModbusDevice&, std::uint8_t arg);
const Start kOperations[] = {
    [](TModbusDevice& d, std::uint8_t a) { d.ReadCoils(1 + a, static_cast<std::uint8_t>(1 + a % 64)); },
    [](TModbusDevice& d, std::uint8_t a) { d.ReadDiscreteInputs(1 + a, static_cast<std::uint8_t>(1 + a % 64)); },
    [](TModbusDevice& d, std::uint8_t a) { d.ReadHoldingRegs(1 + a, static_cast<std::uint8_t>(1 + a % 125)); },
    [](TModbusDevice& d, std::uint8_t a) { d.ReadInputRegs(1 + a, static_cast<std::uint8_t>(1 + a % 125)); },
    [](TModbusDevice& d, std::uint8_t a) { d.ReadFileRecord(1, a, static_cast<std::uint8_t>(1 + a % 100)); },
    [](TModbusDevice& d, std::uint8_t a) { d.WriteSingleReg(1 + a, static_cast<std::uint16_t>(a * 257)); },
    [](TModbusDevice& d, std::uint8_t a) { d.WriteSingleSpecialReg(1 + a, a); },
    [](TModbusDevice& d, std::uint8_t a) { d.WriteSingleCoil(1 + a, a & 1, false); },
    [](TModbusDevice& d, std::uint8_t a) {
      d.WriteMultiRegs(1 + a, static_cast<std::uint16_t>(1 + a % 10), std::vector<std::uint16_t>(10, a));
    },
    [](TModbusDevice& d, std::uint8_t a) {
      d.WriteMultiCoils(1 + a, static_cast<std::uint16_t>(1 + a % 20), std::vector<bool>(20, a & 1), false);
    },
    [](TModbusDevice& d, std::uint8_t) { d.Read_CurrentData(); },
    [](TModbusDevice& d, std::uint8_t) { d.Read_ArchiveData(); },
    [](TModbusDevice& d, std::uint8_t) { d.Read_FullProfile(); },
    [](TModbusDevice& d, std::uint8_t) { d.Read_ExtProfile(); },
    [](TModbusDevice& d, std::uint8_t a) {
      d.SetCyclesBack(a % 16);  // 0: the day given below
      d.SetDateFrom(platform::EncodeDate(2026, 3, 15));
      d.SetDateTo(platform::EncodeDate(2026, 3, 16));
      d.Read_DateProfile();
    },
    [](TModbusDevice& d, std::uint8_t) { d.Write_DateTime(platform::EncodeDate(2026, 3, 16) + 0.5); },
    [](TModbusDevice& d, std::uint8_t a) { d.Write_DeviceID(a); },
    [](TModbusDevice& d, std::uint8_t a) { d.Write_FrameBaud(platform::Parity::Even, a & 1 ? 9600 : 19200); },
    [](TModbusDevice& d, std::uint8_t) { d.Synch_DateTime(); },
};

// The input, read from the front; zeros once it is used up.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool Empty() const { return at >= size; }
  std::uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::string Bytes(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(Byte()));
    return out;
  }
};

// The PDU of a well-formed answer to a request PDU, its data from the input.
std::string WellFormedAnswer(const std::string& request, Input& in) {
  const std::uint8_t function = At(request, 0);
  std::string pdu(1, static_cast<char>(function));
  switch (function) {
    case modbus::fcReadCoils:
    case modbus::fcReadDiscreteInputs: {
      const std::size_t bytes = modbus::PackedSize(WordAt(request, 3));
      pdu.push_back(static_cast<char>(bytes));
      return pdu + in.Bytes(bytes);
    }
    case modbus::fcReadHoldingRegs:
    case modbus::fcReadInputRegs: {
      const std::size_t bytes = 2u * WordAt(request, 3) & 0xFF;
      pdu.push_back(static_cast<char>(bytes));
      return pdu + in.Bytes(bytes);
    }
    case modbus::fcReadFileRecord: {
      const std::size_t bytes = 2u * WordAt(request, 7) & 0xFF;
      pdu.push_back(static_cast<char>(bytes + 2));
      pdu.push_back(static_cast<char>(bytes + 1));
      pdu.push_back(0x06);
      return pdu + in.Bytes(bytes);
    }
    case modbus::fcWriteSingleCoil:
    case modbus::fcWriteSingleReg:
    case modbus::fcWriteMultiCoils:
    case modbus::fcWriteMultiRegs:
    case modbus::fcWriteSingleSpecialReg:
      return pdu + request.substr(1, 4);
    default:
      return {static_cast<char>(function | 0x80), 1};
  }
}

// Length of a whole request the master sent over RTU; 0 while unknown.
std::size_t RtuRequestLength(const std::string& in) {
  if (in.size() < 2) return 0;
  switch (At(in, 1)) {
    case modbus::fcWriteMultiCoils:
    case modbus::fcWriteMultiRegs: return in.size() < 7 ? 0 : 9u + At(in, 6);
    case modbus::fcReadFileRecord: return 12;
    default: return 8;
  }
}

// One platform, line, server and pair of masters for the whole run: a
// master with its images and data model costs far more to build than most
// inputs take to run. Each input connects afresh, and what a slave of an
// earlier input still had scheduled is dropped.
struct Rig {
  SimPlatform p;
  SimLine line{p};
  SimSocketServer server{p};
  TModbusDevice rtu{p};
  TModbusDevice tcp{p};

  // The input being run.
  TModbusDevice* dev = nullptr;
  bool overTcp = false;
  Input in{nullptr, 0};
  unsigned generation = 0;
  SimPort* slave = nullptr;
  std::string requestBytes;
  std::string sentThisConnection;  // TCP: everything the slave sent
  std::uint16_t transaction = 0;   // TCP: of the last request
  TMachineStates lastState = msNone;
  int errorSinceChange = -1;

  Rig() {
    p.PlaceLine(1, &line);
    line.B().SetBaud(115200);
    Attach(line.B());
    rtu.SetComSpeed(115200);
    p.PlaceServer("127.0.0.1", "502", &server);
    server.OnAccept = [this](SimPort& side) { Attach(side); };
    tcp.SetProtocol(mbpTCP);
    tcp.SetInterfaceType(mbiEthernet);
    tcp.SetEthIP("127.0.0.1");
    tcp.SetEthPort(502);
    for (TModbusDevice* d : {&rtu, &tcp}) {
      d->SetDeviceType(dvtzUQ);
      d->SetTimeout(kTimeoutMs);
      d->OnError = [this](TModbusDevice&, int code) { errorSinceChange = code; };
      d->OnChangeState = [this](TModbusDevice& changed) {
        if (&changed == dev) StateChanged(static_cast<TMachineStates>(changed.GetState()));
      };
    }
  }

  void Begin(const std::uint8_t* data, std::size_t size, bool useTcp) {
    ++generation;
    overTcp = useTcp;
    dev = useTcp ? &tcp : &rtu;
    in = Input{data, size};
    requestBytes.clear();
    sentThisConnection.clear();
    transaction = 0;
    lastState = static_cast<TMachineStates>(dev->GetState());
    errorSinceChange = -1;
  }

  void Attach(SimPort& side) {
    slave = &side;
    requestBytes.clear();
    sentThisConnection.clear();
    side.OnTriggerAvail = [this, &side](std::size_t) {
      requestBytes += side.GetAll();
      TakeRequests(side);
    };
  }

  void TakeRequests(SimPort& side) {
    for (;;) {
      std::size_t length = 0, pduAt = 0;
      if (overTcp) {
        if (requestBytes.size() < 6) return;
        length = 6u + WordAt(requestBytes, 4);
        pduAt = 7;
      } else {
        length = RtuRequestLength(requestBytes);
        pduAt = 1;
        if (length == 0) return;
      }
      if (requestBytes.size() < length) return;
      const std::string request = requestBytes.substr(0, length);
      requestBytes.erase(0, length);
      if (overTcp) transaction = WordAt(request, 0);
      Answer(side, request.substr(pduAt));
    }
  }

  // Takes the records for one request and schedules what they send.
  void Answer(SimPort& side, const std::string& requestPdu) {
    std::uint64_t after = 0;
    for (bool more = true; more && !in.Empty();) {
      const std::uint8_t head = in.Byte();
      more = head & 8;
      after += (head >> 4) * 16000ull;
      std::string frame;
      switch (head & 3) {
        case 0: frame = Frame(std::string(1, static_cast<char>(kUnit)) + WellFormedAnswer(requestPdu, in), head & 4); break;
        case 1: frame = Frame(in.Bytes(in.Byte()), head & 4); break;
        case 2: frame = in.Bytes(in.Byte()); break;
        default: continue;
      }
      p.After(after, [this, &side, frame, g = generation] {
        if (g != generation || slave != &side || !side.IsOpen()) return;
        if (overTcp) sentThisConnection += frame;
        side.PutBlock(frame);
      });
    }
  }

  // RTU: the CRC (spoilt when asked); TCP: the MBAP header with the
  // request's transaction identifier, or the one of the request before.
  std::string Frame(const std::string& unitAndPdu, bool foreign) {
    std::string out;
    if (overTcp) {
      PutWord(out, static_cast<std::uint16_t>(transaction - (foreign ? 1 : 0)));
      PutWord(out, 0);
      PutWord(out, static_cast<std::uint16_t>(unitAndPdu.size()));
      return out + unitAndPdu;
    }
    out = unitAndPdu;
    std::uint16_t crc = ::sim::ModbusCrc16(out);
    if (foreign) crc ^= 0x0101;
    out.push_back(static_cast<char>(crc & 0xFF));
    out.push_back(static_cast<char>(crc >> 8));
    return out;
  }

  // A wait for an answer ends by a repeat (the state before the wait is its
  // send state), by giving up after the time limit (errNoData, then the link
  // closes), or by judging an answer that came. Over TCP that answer must be
  // the request's own.
  void StateChanged(TMachineStates state) {
    const TMachineStates was = lastState;
    lastState = state;
    const int error = errorSinceChange;
    errorSinceChange = -1;
    if (!overTcp || !IsWaitState(was) || state == was) return;
    const bool repeat = state == static_cast<TMachineStates>(was - 1);
    const bool gaveUp = state == msDisconnect && error == errNoData;
    if (repeat || gaveUp) return;
    std::string own;
    PutWord(own, transaction);
    PutWord(own, 0);
    if (sentThisConnection.find(own) == std::string::npos) std::abort();  // a foreign answer was taken
  }

  bool Idle() const {
    const int s = dev->GetState();
    return s == msIdle || s == msNone || s == msDone;
  }
};

Rig& TheRig() {
  static Rig* rig = new Rig;  // lives until the process ends
  return *rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t control = data[0];
  const std::uint8_t arg = data[1];
  Rig& rig = TheRig();
  rig.Begin(data + 2, size - 2, control & 1);
  TModbusDevice& dev = *rig.dev;
  dev.SetMaxRepeat(control & 2 ? 1 : 0);
  dev.Connect();
  if (!rig.p.RunUntil([&] { return dev.Connected(); }, 1000)) std::abort();
  kOperations[(control >> 2) % std::size(kOperations)](dev, arg);
  // Every wait ends: the link is idle again, and stays so.
  if (!rig.p.RunUntil([&] { return rig.Idle(); }, kIdleWithinMs)) std::abort();
  rig.p.RunFor(1000);
  if (!rig.Idle()) std::abort();
  dev.Disconnect();
  if (!rig.p.RunUntil([&] { return dev.GetState() == msNone; }, 1000)) std::abort();
  return 0;
}
