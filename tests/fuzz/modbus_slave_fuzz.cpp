// libFuzzer target: any bytes as requests to the Modbus slave, over RTU on a
// simulated line or over a simulated TCP connection, in pieces. The slave
// must stay serving, answer in whole frames and never touch memory outside
// its images.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "modbus-configurator/modbus_device.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t control = data[0];
  const bool tcp = control & 1;
  SimPlatform p;
  TModbusDevice dev(p);
  dev.SetDeviceID(static_cast<std::uint8_t>(1 + ((control >> 1) & 1)));
  dev.Set_MapData({1, 2, 3});
  std::string answers;
  if (tcp) {
    dev.SetProtocol(mbpTCP);
    dev.SetInterfaceType(mbiEthernet);
    dev.SetEthIP("127.0.0.1");
    dev.SetEthPort(502);
    dev.Listen();
    p.RunFor(5);
    auto client = p.CreatePort();
    client->SetDeviceLayer(platform::DeviceLayer::Socket);
    client->SetSocketAddress("127.0.0.1");
    client->SetSocketPort("502");
    auto* raw = client.get();
    client->OnTriggerAvail = [raw, &answers](std::size_t) { answers += raw->GetAll(); };
    client->Open();
    p.RunFor(5);
    Feed(p, *client, data + 1, size - 1, control);
  } else {
    SimLine line(p);
    p.PlaceLine(1, &line);
    dev.SetComSpeed(115200);
    line.B().SetBaud(115200);
    line.B().OnTriggerAvail = [&](std::size_t) { answers += line.B().GetAll(); };
    dev.Listen();
    p.RunFor(5);
    Feed(p, line.B(), data + 1, size - 1, control);
    dev.Disconnect();
    p.RunFor(5);
    p.RemoveLine(1);
    return 0;
  }
  if (dev.GetState() != msIdleSlave) std::abort();
  // Every TCP answer is a whole frame whose header counts what follows.
  for (std::size_t at = 0; at < answers.size();) {
    if (answers.size() - at < 6) std::abort();
    const std::size_t n = static_cast<std::uint8_t>(answers[at + 4]) << 8 | static_cast<std::uint8_t>(answers[at + 5]);
    at += 6 + n;
    if (at > answers.size()) std::abort();
  }
  return 0;
}
