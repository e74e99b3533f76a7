// libFuzzer target: any bytes as requests to the Modbus slave, over RTU on a
// simulated line or over a simulated TCP connection, in pieces. The slave
// must stay serving, answer in whole frames and never touch memory outside
// its images.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "modbus-engine/modbus_device.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"

using platform::sim::SimLine;
using platform::sim::SimPlatform;

namespace {

// Feeds the bytes in pieces of 1 to 16 bytes, the piece size taken from the
// control byte, and lets the engine run between pieces.
void Feed(SimPlatform& p, platform::Port& to, const std::uint8_t* data, std::size_t size, std::uint8_t control) {
  const std::size_t piece = 1 + (control >> 4);
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = at + piece <= size ? piece : size - at;
    to.PutBlock(std::string(reinterpret_cast<const char*>(data) + at, n));
    p.RunFor(1);
  }
  p.RunFor(10);
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t control = data[0];
  const bool tcp = control & 1;
  Rig& rig = TheRig();
  SimPlatform& p = rig.p;
  if (!tcp) {
    TModbusDevice& dev = rig.rtu;
    rig.Reset(dev, control);
    dev.Listen();
    p.RunFor(5);
    Feed(p, rig.line.B(), data + 1, size - 1, control);
    dev.Disconnect();
    p.RunFor(5);
    return 0;
  }
  TModbusDevice& dev = rig.tcp;
  rig.Reset(dev, control);
  auto client = p.CreatePort();
  client->SetDeviceLayer(platform::DeviceLayer::Socket);
  client->SetSocketAddress("127.0.0.1");
  client->SetSocketPort("502");
  auto* raw = client.get();
  client->OnTriggerAvail = [raw, &rig](std::size_t) { rig.answers += raw->GetAll(); };
  client->Open();
  p.RunFor(5);
  Feed(p, *client, data + 1, size - 1, control);
  if (dev.GetState() != msIdleSlave) std::abort();
  // Every TCP answer is a whole frame whose header counts what follows.
  const std::string& answers = rig.answers;
  for (std::size_t at = 0; at < answers.size();) {
    if (answers.size() - at < 6) std::abort();
    const std::size_t n = static_cast<std::uint8_t>(answers[at + 4]) << 8 | static_cast<std::uint8_t>(answers[at + 5]);
    at += 6 + n;
    if (at > answers.size()) std::abort();
  }
  // The client leaves; the slave goes on listening for the next one.
  client->Close();
  p.RunFor(5);
  return 0;
}
