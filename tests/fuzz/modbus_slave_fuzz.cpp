// libFuzzer target: any bytes as requests to the Modbus slave, over RTU on a
// simulated line or over simulated TCP connections, in pieces. The slave
// must stay serving, answer in whole frames and never touch memory outside
// its images.
//
// Control byte: bit 0 TCP, bit 1 unit address 2 instead of 1, bit 2 (RTU)
// the harness appends a good CRC to every frame, bit 3 (TCP) the pieces go
// to two clients in turn, bits 4..7 the piece size (TCP) less one.
// RTU input after the control byte is a run of frames, each a length byte
// (bits 0..6; bit 7: no silence after it, the next frame runs on) and that
// many bytes; a silence that ends the frame follows unless bit 7 said not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "modbus-engine/modbus_device.h"
#include "modbus-engine/modbus_frames.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"

using platform::sim::SimLine;
using platform::sim::SimPlatform;

namespace {

std::uint8_t At(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// One platform, line and pair of slaves for the whole run: building a device
// with its images and data model for every input would cost far more than
// the input itself. Each input resets what a request can change.
struct Rig {
  SimPlatform p;
  SimLine line{p};
  TModbusDevice rtu{p};
  TModbusDevice tcp{p};
  std::string answers;

  Rig() {
    p.PlaceLine(1, &line);
    rtu.SetComSpeed(115200);
    line.B().SetBaud(115200);
    line.B().OnTriggerAvail = [this](std::size_t) { answers += line.B().GetAll(); };
    tcp.SetProtocol(mbpTCP);
    tcp.SetInterfaceType(mbiEthernet);
    tcp.SetEthIP("127.0.0.1");
    tcp.SetEthPort(502);
    tcp.Listen();
    p.RunFor(5);
  }

  // The images and the unit address as a fresh device has them.
  void Reset(TModbusDevice& dev, std::uint8_t control) {
    answers.clear();
    dev.SetDeviceID(static_cast<std::uint8_t>(1 + ((control >> 1) & 1)));
    dev.Set_MapData({1, 2, 3});
    dev.Set_CoilData({});
  }
};

Rig& TheRig() {
  static Rig* rig = new Rig;  // lives until the process ends
  return *rig;
}

// Every RTU answer is a whole frame with a good CRC, from the slave's unit.
void CheckRtuAnswers(const std::string& answers, std::uint8_t unit) {
  for (std::size_t at = 0; at < answers.size();) {
    if (answers.size() - at < 5 || At(answers, at) != unit) std::abort();
    const std::uint8_t function = At(answers, at + 1);
    std::size_t n = 8;
    if (function & 0x80)
      n = 5;
    else if (function == modbus::fcReadCoils || function == modbus::fcReadHoldingRegs)
      n = 5u + At(answers, at + 2);
    if (answers.size() - at < n) std::abort();
    const std::uint16_t crc = modbus::CalcCRC16(answers.substr(at, n - 2));
    if (At(answers, at + n - 2) != (crc & 0xFF) || At(answers, at + n - 1) != (crc >> 8)) std::abort();
    at += n;
  }
}

// Every TCP answer is a whole frame whose header counts what follows.
void CheckTcpAnswers(const std::string& answers) {
  for (std::size_t at = 0; at < answers.size();) {
    if (answers.size() - at < 6) std::abort();
    const std::size_t n = At(answers, at + 4) << 8 | At(answers, at + 5);
    at += 6 + n;
    if (at > answers.size()) std::abort();
  }
}

void FuzzRtu(Rig& rig, const std::uint8_t* data, std::size_t size, std::uint8_t control) {
  SimPlatform& p = rig.p;
  TModbusDevice& dev = rig.rtu;
  rig.Reset(dev, control);
  dev.Listen();
  p.RunFor(5);
  for (std::size_t at = 0; at < size;) {
    const std::uint8_t head = data[at++];
    const std::size_t n = std::min<std::size_t>(head & 0x7F, size - at);
    std::string frame(reinterpret_cast<const char*>(data) + at, n);
    at += n;
    if (control & 4) {
      const std::uint16_t crc = modbus::CalcCRC16(frame);
      frame.push_back(static_cast<char>(crc & 0xFF));
      frame.push_back(static_cast<char>(crc >> 8));
    }
    rig.line.B().PutBlock(frame);
    if (!(head & 0x80)) p.RunFor(5);  // a silence ends the frame
  }
  p.RunFor(40);  // the longest answer takes 22 ms on the wire
  if (dev.GetState() != msIdleSlave) std::abort();
  CheckRtuAnswers(rig.answers, dev.DeviceID());
  dev.Disconnect();
  p.RunFor(5);
}

std::unique_ptr<platform::Port> NewClient(Rig& rig, std::string& answers) {
  auto client = rig.p.CreatePort();
  client->SetDeviceLayer(platform::DeviceLayer::Socket);
  client->SetSocketAddress("127.0.0.1");
  client->SetSocketPort("502");
  auto* raw = client.get();
  client->OnTriggerAvail = [raw, &answers](std::size_t) { answers += raw->GetAll(); };
  client->Open();
  return client;
}

void FuzzTcp(Rig& rig, const std::uint8_t* data, std::size_t size, std::uint8_t control) {
  SimPlatform& p = rig.p;
  TModbusDevice& dev = rig.tcp;
  rig.Reset(dev, control);
  std::string answers[2];
  std::unique_ptr<platform::Port> clients[2] = {NewClient(rig, answers[0]), NewClient(rig, answers[1])};
  p.RunFor(5);
  const bool twoClients = control & 8;
  const std::size_t piece = 1 + (control >> 4);
  for (std::size_t at = 0, turn = 0; at < size; at += piece, ++turn) {
    const std::size_t n = at + piece <= size ? piece : size - at;
    clients[twoClients ? turn % 2 : 0]->PutBlock(std::string(reinterpret_cast<const char*>(data) + at, n));
    p.RunFor(1);
  }
  p.RunFor(10);
  if (dev.GetState() != msIdleSlave) std::abort();
  CheckTcpAnswers(answers[0]);
  CheckTcpAnswers(answers[1]);
  // The clients leave; the slave goes on listening for the next ones.
  for (auto& c : clients) c->Close();
  p.RunFor(5);
  if (dev.ClientCount() != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t control = data[0];
  Rig& rig = TheRig();
  if (control & 1)
    FuzzTcp(rig, data + 1, size - 1, control);
  else
    FuzzRtu(rig, data + 1, size - 1, control);
  return 0;
}
