// The slave at byte level, in virtual time: an RTU master on a simulated
// line and TCP clients on simulated sockets send requests, including the
// malformed ones a standard client never sends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modbus-engine/modbus_device.h"
#include "platform/memo.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"

using platform::sim::SimLine;
using platform::sim::SimPlatform;

namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

std::string Rtu(const std::string& unitAndPdu) {
  const std::uint16_t crc = modbus::CalcCRC16(unitAndPdu);
  return unitAndPdu + Bytes({crc & 0xFF, crc >> 8});
}

std::string Tcp(std::uint16_t transaction, const std::string& unitAndPdu, std::uint16_t protocol = 0) {
  const auto n = unitAndPdu.size();
  return Bytes({transaction >> 8, transaction & 0xFF, protocol >> 8, protocol & 0xFF, static_cast<int>(n >> 8),
                static_cast<int>(n & 0xFF)}) +
         unitAndPdu;
}

struct Events {
  std::vector<std::string> names;
  int listens = 0;
  void Bind(TModbusDevice& d) {
    auto note = [this](const char* name) { return [this, name](TModbusDevice&) { names.push_back(name); }; };
    d.OnWriteSingleReg = note("wsr");
    d.OnWriteMultiRegs = note("wmr");
    d.OnWriteSingleCoil = note("wsc");
    d.OnWriteMultiCoils = note("wmc");
    d.OnWriteSingleSpecialReg = note("wssr");
    d.OnListen = [this](TModbusDevice&) { ++listens; };
  }
};

class SlaveRtuSim : public ::testing::Test {
 protected:
  SlaveRtuSim() : line(platform), dev(platform, &memo) {
    platform.PlaceLine(1, &line);
    line.B().SetBaud(9600);
    line.B().OnTriggerAvail = [this](std::size_t) { answer += line.B().GetAll(); };
    ev.Bind(dev);
    dev.SetDeviceID(1);
    std::vector<std::uint16_t> regs(20);
    for (std::uint16_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<std::uint16_t>(0x100 + i);
    dev.Set_MapData(regs);
    dev.Listen();
    platform.RunUntil([this] { return ev.listens > 0; }, 100);
  }

  // Sends the bytes from the master's end and returns what came back.
  std::string Ask(const std::string& request) {
    answer.clear();
    line.B().PutBlock(request);
    platform.RunFor(600);  // the longest request takes 270 ms on the wire
    return answer;
  }

  SimPlatform platform;
  SimLine line;
  platform::StringMemo memo;
  TModbusDevice dev;
  Events ev;
  std::string answer;
};

TEST_F(SlaveRtuSim, ListensOnItsPortAndSaysSo) {
  EXPECT_EQ(ev.listens, 1);
  EXPECT_EQ(dev.GetState(), msIdleSlave);
  EXPECT_EQ(dev.Mode(), mbmSlave);
  std::string log;
  for (const auto& l : memo.Lines()) log += l + "\n";
  EXPECT_NE(log.find("Nasłuch RS485 aktywny"), std::string::npos);
  EXPECT_NE(log.find("Inicjacja połączenia..."), std::string::npos);
}

TEST_F(SlaveRtuSim, WrittenRegisterIsReadBackAndShownInTheImage) {
  EXPECT_EQ(Ask(Rtu(Bytes({1, 6, 0, 0, 0x12, 0x34}))), Rtu(Bytes({1, 6, 0, 0, 0x12, 0x34})));
  EXPECT_EQ(ev.names, std::vector<std::string>{"wsr"});
  EXPECT_EQ(Ask(Rtu(Bytes({1, 3, 0, 0, 0, 2}))), Rtu(Bytes({1, 3, 4, 0x12, 0x34, 0x01, 0x01})));
  std::vector<std::uint16_t> image(2);
  dev.Get_MapData(image);
  EXPECT_EQ(image, (std::vector<std::uint16_t>{0x1234, 0x0101}));
}

TEST_F(SlaveRtuSim, SpecialRegisterWriteIsEchoedStoredAndReported) {
  EXPECT_EQ(Ask(Rtu(Bytes({1, 0x66, 0, 5, 0xAB, 0xCD}))), Rtu(Bytes({1, 0x66, 0, 5, 0xAB, 0xCD})));
  EXPECT_EQ(ev.names, std::vector<std::string>{"wssr"});
  std::vector<std::uint16_t> image(6);
  dev.Get_MapData(image);
  EXPECT_EQ(image[5], 0xABCD);
}

TEST_F(SlaveRtuSim, MultipleCoilsSetBitByBitAndReadBack) {
  EXPECT_EQ(Ask(Rtu(Bytes({1, 15, 0, 10, 0, 3, 1, 0x05}))), Rtu(Bytes({1, 15, 0, 10, 0, 3})));
  EXPECT_EQ(ev.names, std::vector<std::string>{"wmc"});
  std::vector<bool> coils(13);
  dev.Get_CoilData(coils);
  EXPECT_TRUE(coils[10]);
  EXPECT_FALSE(coils[11]);
  EXPECT_TRUE(coils[12]);
  EXPECT_EQ(Ask(Rtu(Bytes({1, 1, 0, 9, 0, 4}))), Rtu(Bytes({1, 1, 1, 0x0A})));
}

struct RtuCase {
  const char* name;
  std::string request;
  std::string reply;  // empty: no answer
};

TEST_F(SlaveRtuSim, RequestsOutsideWhatIsServedOrAllowedGetTheRightAnswer) {
  const std::string badCrc3 = Bytes({1, 3, 0, 0, 0, 1, 0x00, 0x00});
  std::string badCrc16 = Rtu(Bytes({1, 16, 0, 0, 0, 1, 2, 0, 9}));
  badCrc16.back() = static_cast<char>(badCrc16.back() ^ 0xFF);
  const RtuCase cases[] = {
      {"function 4 is not served", Rtu(Bytes({1, 4, 0, 0, 0, 1})), Rtu(Bytes({1, 0x84, 1}))},
      {"function 2 is not served", Rtu(Bytes({1, 2, 0, 0, 0, 1})), Rtu(Bytes({1, 0x82, 1}))},
      {"bad CRC of a read", badCrc3, Rtu(Bytes({1, 0x83, 4}))},
      {"bad CRC of a multiple write", badCrc16, ""},
      {"another unit", Rtu(Bytes({2, 3, 0, 0, 0, 1})), ""},
      {"126 registers", Rtu(Bytes({1, 3, 0, 0, 0, 126})), Rtu(Bytes({1, 0x83, 3}))},
      {"no registers", Rtu(Bytes({1, 3, 0, 0, 0, 0})), Rtu(Bytes({1, 0x83, 3}))},
      {"registers past the image", Rtu(Bytes({1, 3, 0xFF, 0xFF, 0, 2})), Rtu(Bytes({1, 0x83, 2}))},
      {"2001 coils", Rtu(Bytes({1, 1, 0, 0, 0x07, 0xD1})), Rtu(Bytes({1, 0x81, 3}))},
      {"coils past the image", Rtu(Bytes({1, 1, 0xFF, 0xF0, 0, 0x20})), Rtu(Bytes({1, 0x81, 2}))},
      {"byte count not twice the quantity", Rtu(Bytes({1, 16, 0, 0, 0, 2, 3, 0, 1, 2})), Rtu(Bytes({1, 0x90, 3}))},
      {"124 registers written", Rtu(Bytes({1, 16, 0, 0, 0, 124, 248}) + std::string(248, '\0')), Rtu(Bytes({1, 0x90, 3}))},
      {"registers written past the image", Rtu(Bytes({1, 16, 0xFF, 0xFF, 0, 2, 4, 0, 1, 0, 2})), Rtu(Bytes({1, 0x90, 2}))},
      {"coil byte count too small", Rtu(Bytes({1, 15, 0, 0, 0, 10, 1, 0xFF})), Rtu(Bytes({1, 0x8F, 3}))},
      {"coils written past the image", Rtu(Bytes({1, 15, 0xFF, 0xFF, 0, 2, 1, 3})), Rtu(Bytes({1, 0x8F, 2}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ask(c.request), c.reply);
  }
  EXPECT_TRUE(ev.names.empty());
  std::vector<std::uint16_t> image(3);
  dev.Get_MapData(image);
  EXPECT_EQ(image, (std::vector<std::uint16_t>{0x100, 0x101, 0x102}));
}

TEST_F(SlaveRtuSim, RequestInTwoPiecesIsAnsweredOnceAfterTheSecond) {
  const std::string request = Rtu(Bytes({1, 3, 0, 1, 0, 1}));
  answer.clear();
  line.B().PutBlock(request.substr(0, 6));
  platform.RunFor(50);
  EXPECT_EQ(answer, "");
  line.B().PutBlock(request.substr(6));
  platform.RunFor(200);
  EXPECT_EQ(answer, Rtu(Bytes({1, 3, 2, 0x01, 0x01})));
}

TEST_F(SlaveRtuSim, DisconnectClosesTheListeningPort) {
  int disconnects = 0;
  dev.OnDisconnect = [&](TModbusDevice&) { ++disconnects; };
  dev.Disconnect();
  platform.RunFor(20);
  EXPECT_EQ(dev.GetState(), msNone);
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(dev.PortObject()->IsOpen());
}

class SlaveTcpSim : public ::testing::Test {
 protected:
  SlaveTcpSim() : dev(platform, &memo) {
    ev.Bind(dev);
    dev.SetProtocol(mbpTCP);
    dev.SetInterfaceType(mbiEthernet);
    dev.SetEthIP("127.0.0.1");
    dev.SetEthPort(502);
    dev.Set_MapData({0x1111, 0x2222, 0x3333});
    dev.Listen();
    platform.RunFor(10);
  }

  std::unique_ptr<platform::Port> NewClient(std::string& received) {
    auto client = platform.CreatePort();
    client->SetDeviceLayer(platform::DeviceLayer::Socket);
    client->SetSocketAddress("127.0.0.1");
    client->SetSocketPort("502");
    auto* raw = client.get();
    client->OnTriggerAvail = [raw, &received](std::size_t) { received += raw->GetAll(); };
    client->Open();
    platform.RunFor(20);
    return client;
  }

  SimPlatform platform;
  platform::StringMemo memo;
  TModbusDevice dev;
  Events ev;
};

TEST_F(SlaveTcpSim, RepliesCarryEachRequestsTransactionEvenWhenSentTogether) {
  std::string got;
  auto client = NewClient(got);
  ASSERT_EQ(ev.listens, 1);
  client->PutBlock(Tcp(0x0102, Bytes({1, 3, 0, 1, 0, 1})) + Tcp(0x0304, Bytes({1, 6, 0, 0, 0, 7})));
  platform.RunFor(50);
  EXPECT_EQ(got, Tcp(0x0102, Bytes({1, 3, 2, 0x22, 0x22})) + Tcp(0x0304, Bytes({1, 6, 0, 0, 0, 7})));
  EXPECT_EQ(ev.names, std::vector<std::string>{"wsr"});
}

TEST_F(SlaveTcpSim, LongRequestArrivingInPiecesKeepsItsData) {
  std::string got;
  auto client = NewClient(got);
  const std::string request = Tcp(9, Bytes({1, 16, 0, 0, 0, 3, 6, 0, 1, 0, 2, 0, 3}));
  for (std::size_t at : {0u, 5u, 12u}) {
    client->PutBlock(request.substr(at, at == 12 ? std::string::npos : (at == 0 ? 5 : 7)));
    platform.RunFor(10);
  }
  EXPECT_EQ(got, Tcp(9, Bytes({1, 16, 0, 0, 0, 3})));
  std::vector<std::uint16_t> image(3);
  dev.Get_MapData(image);
  EXPECT_EQ(image, (std::vector<std::uint16_t>{1, 2, 3}));
}

TEST_F(SlaveTcpSim, NextClientStartsWithAnEmptyBufferAfterOneLeaves) {
  std::string first, second;
  auto a = NewClient(first);
  a->PutBlock(Tcp(1, Bytes({1, 3, 0, 2, 0, 1})).substr(0, 9));  // half a request stays behind
  platform.RunFor(10);
  a->Close();
  platform.RunFor(10);
  auto b = NewClient(second);
  b->PutBlock(Tcp(2, Bytes({1, 3, 0, 2, 0, 1})));
  platform.RunFor(50);
  EXPECT_EQ(first, "");
  EXPECT_EQ(second, Tcp(2, Bytes({1, 3, 2, 0x33, 0x33})));
  EXPECT_EQ(dev.GetState(), msIdleSlave);
}

TEST_F(SlaveTcpSim, HeaderThatIsNotModbusIsDroppedAndTheNextRequestServed) {
  std::string got;
  auto client = NewClient(got);
  client->PutBlock(Tcp(1, Bytes({1, 3, 0, 0, 0, 1}), 0x1234));
  platform.RunFor(20);
  EXPECT_EQ(got, "");
  client->PutBlock(Tcp(2, Bytes({1, 5, 0, 3, 0xFF, 0})));
  platform.RunFor(20);
  EXPECT_EQ(got, Tcp(2, Bytes({1, 5, 0, 3, 0xFF, 0})));
  std::vector<bool> coils(4);
  dev.Get_CoilData(coils);
  EXPECT_TRUE(coils[3]);
  EXPECT_EQ(ev.names, std::vector<std::string>{"wsc"});
}

}  // namespace
