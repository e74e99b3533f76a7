// libFuzzer target: any bytes into the receive handler's M-Bus path (the
// acknowledgement scan, the long-frame check and the telegram decoder) and its
// text path, in a state chosen by the first byte, cut into chunks as a port
// might deliver them. Nothing may crash, read outside a buffer or hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "meter-engine/custom_lzqj.h"
#include "platform/sim/sim_platform.h"

namespace {

// States whose answers the handler recognises.
constexpr std::int32_t kStates[] = {0,  2,  5,  6,  8,  9,  11, 12, 17, 18, 19, 20, 22,  23,  25,  26,  28,
                                    29, 31, 32, 49, 83, 84, 101, 104, 106, 108, 112, 115, 116, 117, 133, 135, 136};

TLZQJ& Engine() {
  static platform::sim::SimPlatform sim;
  static TLZQJ engine(sim);
  return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  TLZQJ& e = Engine();
  const std::uint8_t mode = data[0];
  const std::uint8_t chunk = static_cast<std::uint8_t>(data[1] % 32 + 1);
  const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  // The telegram decoder on its own, with and without a taken header.
  e.GotHeader = (mode & 0x80) != 0;
  e.IsOnlineReaded = (mode & 0x40) != 0;
  e.UQRbuff.clear();
  e.DecodeMBusTelegram(bytes);

  // The M-Bus path of the handler, chunk by chunk, waiting for a telegram.
  e.SetWithMBus(true);
  e.MachineState = 135;
  e.ClearMBusBuffer();
  e.UQRbuff.clear();
  for (std::size_t i = 0; i < bytes.size(); i += chunk) {
    const std::string part = bytes.substr(i, chunk);
    e.t_ansiBuf += part;
    e.ReceiveMBusChunk(part);
  }

  // The text path in one of the states that look at the buffer.
  e.SetWithMBus(false);
  e.SetLZQJMode(static_cast<TLZQJMode>(mode % kLZQJModeCount));
  e.SetMeterType(static_cast<TLZQJLT>(mode % 5));
  e.MachineState = kStates[mode % std::size(kStates)];
  e.SBuffer.clear();
  e.SPartialBuffer.clear();
  e.PartialCounter = 0;
  e.WasPartialDataEnd = false;
  e.breaking = false;
  e.SetGTusmModemTransmission((mode & 0x20) != 0);
  e.SetGTu2smEthTransparent((mode & 0x10) != 0);
  e.SetModemTransmission((mode & 0x08) != 0);
  e.SetWithCLO((mode & 0x04) != 0);
  e.ZMD = (mode & 0x02) != 0;
  e.ABB = (mode & 0x01) != 0;
  e.VDEW = e.QVN_OBIS = (mode & 0x40) != 0;
  e.GotVDEWNumber = false;
  for (std::size_t i = 0; i < bytes.size(); i += chunk) {
    const std::string part = bytes.substr(i, chunk);
    e.SBuffer += part;
    e.PartialCounter += static_cast<std::int32_t>(part.size());
    e.ReceiveTextChunk(part, part.find('!') != std::string::npos, part.find('\x02') != std::string::npos,
                       part.find('\x03') != std::string::npos);
  }
  return 0;
}
