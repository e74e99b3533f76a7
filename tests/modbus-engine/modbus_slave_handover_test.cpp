// The RTU slave's framing whatever way the port hands the bytes over: a UART
// piece by piece as they arrive, a pseudo-terminal each write at once, a USB
// converter what it held until its latency timer ran out. Noise, a frame cut
// off or other units' traffic come first, then a real pause, then a request
// for this slave: it is answered once, and nothing before it is.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "modbus-engine/modbus_device.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/hex_text.h"
#include "tests/sim/modbus_crc.h"

using platform::sim::SimLine;
using platform::sim::SimPlatform;

namespace {

using corvant::sim::Bytes;
using corvant::sim::Hex;

std::string Rtu(const std::string& unitAndPdu) { return sim::WithModbusCrc(unitAndPdu); }

enum class HandOver { Uart, Pty, Usb };

struct Delivery {
  const char* name;
  HandOver kind;
};
std::ostream& operator<<(std::ostream& os, const Delivery& d) { return os << d.name; }

const Delivery kDeliveries[] = {{"Uart", HandOver::Uart}, {"Pty", HandOver::Pty}, {"Usb", HandOver::Usb}};

// Bytes the master's end puts on the line once it has been silent for
// `silenceMs` after what went before.
struct Burst {
  std::uint32_t silenceMs;
  std::string bytes;
};

struct Scenario {
  const char* name;
  std::vector<Burst> before;
  Burst ours;
  std::string reply;
};
std::ostream& operator<<(std::ostream& os, const Scenario& s) { return os << s.name; }

std::string LongWrite() {
  std::string write = Bytes({1, 16, 0, 0, 0, 100, 200});
  for (int i = 0; i < 100; ++i) write += Bytes({0, i});
  return Rtu(write);
}

const std::string kRead = Rtu(Bytes({1, 3, 0, 1, 0, 1}));
const std::string kReadReply = Rtu(Bytes({1, 3, 2, 0x01, 0x01}));

const Scenario kScenarios[] = {
    {"StrayByteThen6ms", {{0, Bytes({0xFF})}}, {6, kRead}, kReadReply},
    {"StrayByteThen8ms", {{0, Bytes({0xFF})}}, {8, kRead}, kReadReply},
    {"StrayByteThen10ms", {{0, Bytes({0xFF})}}, {10, kRead}, kReadReply},
    {"StrayByteThen12ms", {{0, Bytes({0x00})}}, {12, kRead}, kReadReply},
    {"StrayByteThen30ms", {{0, Bytes({0xFF})}}, {30, kRead}, kReadReply},
    {"StrayByteRightBefore", {{0, Bytes({0xFF})}}, {0, kRead}, kReadReply},
    {"ReadCutOffThen6ms", {{0, kRead.substr(0, 5)}}, {6, kRead}, kReadReply},
    {"WriteCutOffThen6ms", {{0, Rtu(Bytes({1, 16, 0, 4, 0, 2, 4, 0, 9, 0, 9})).substr(0, 10)}}, {6, kRead}, kReadReply},
    {"OtherUnitAskedAndAnsweredThen10ms",
     {{0, Rtu(Bytes({2, 3, 0, 0, 0, 1}))}, {4, Rtu(Bytes({2, 3, 2, 0, 5}))}},
     {10, kRead},
     kReadReply},
    {"OtherUnitAnsweredTwoRegistersThen10ms",
     {{0, Rtu(Bytes({2, 3, 0, 0, 0, 2}))}, {4, Rtu(Bytes({2, 3, 4, 0, 5, 0, 6}))}},
     {10, kRead},
     kReadReply},
    {"OtherUnitAnsweredAtOnceThen10ms",
     {{0, Rtu(Bytes({2, 3, 0, 0, 0, 1}))}, {1, Rtu(Bytes({2, 3, 2, 0, 5}))}},
     {10, kRead},
     kReadReply},
    {"RequestWithAByteStuckToItThen10ms", {{0, kRead + Bytes({0x55})}}, {10, kRead}, kReadReply},
    {"LongWriteAlone", {}, {0, LongWrite()}, Rtu(Bytes({1, 16, 0, 0, 0, 100}))},
    {"StrayByteThenLongWrite", {{0, Bytes({0xFF})}}, {6, LongWrite()}, Rtu(Bytes({1, 16, 0, 0, 0, 100}))},
};

class SlaveHandOver : public ::testing::TestWithParam<std::tuple<Delivery, Scenario>> {
 protected:
  SlaveHandOver() : line(platform), dev(platform) {
    platform.PlaceLine(1, &line);
    line.B().SetBaud(9600);
    line.B().OnTriggerAvail = [this](std::size_t) { answer += line.B().GetAll(); };
    switch (std::get<0>(GetParam()).kind) {
      case HandOver::Uart: break;  // the line's default: FIFO-sized pieces as they arrive
      case HandOver::Pty: line.SetPtyDelivery(1, true); break;
      case HandOver::Usb: line.SetHandOverDelay(1, 16000); break;  // a common latency timer
    }
    std::vector<std::uint16_t> regs(20);
    for (std::uint16_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<std::uint16_t>(0x100 + i);
    dev.Set_MapData(regs);
    dev.Listen();
    platform.RunUntil([this] { return dev.GetState() == msIdleSlave; }, 100);
  }

  // Waits until the line has carried everything put before, then for the
  // silence, and puts the burst.
  void Put(const Burst& burst) {
    platform.RunUntil([this] { return line.Pending(1) == 0; }, 1000);
    platform.RunFor(burst.silenceMs);
    line.B().PutBlock(burst.bytes);
  }

  SimPlatform platform;
  SimLine line;
  TModbusDevice dev;
  std::string answer;
};

TEST_P(SlaveHandOver, RequestAfterOtherBytesIsAnsweredOnce) {
  const Scenario& s = std::get<1>(GetParam());
  for (const auto& burst : s.before) Put(burst);
  Put(s.ours);
  platform.RunFor(400);  // the long write takes 218 ms on the wire
  EXPECT_EQ(Hex(answer), Hex(s.reply));
  EXPECT_EQ(dev.GetState(), msIdleSlave);
}

INSTANTIATE_TEST_SUITE_P(Ports, SlaveHandOver, ::testing::Combine(::testing::ValuesIn(kDeliveries), ::testing::ValuesIn(kScenarios)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
