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
#include "tests/sim/hex_text.h"
#include "tests/sim/modbus_crc.h"

using platform::sim::SimLine;
using platform::sim::SimPlatform;

namespace {

using corvant::sim::Bytes;

// The check from the simulated devices' own CRC, apart from the engine's table.
std::string Rtu(const std::string& unitAndPdu) { return sim::WithModbusCrc(unitAndPdu); }

// Builds a Modbus TCP header in front of the unit id and PDU: transaction, protocol id and length,
// each big-endian. The length counts the unit id and PDU. For example, Tcp(9, 13 bytes) starts 00
// 09 00 00 00 0D.
std::string Tcp(std::uint16_t transaction, const std::string& unitAndPdu, std::uint16_t protocol = 0) {
  const auto n = unitAndPdu.size();
  return Bytes({transaction >> 8, transaction & 0xFF, protocol >> 8, protocol & 0xFF, static_cast<int>(n >> 8),
                static_cast<int>(n & 0xFF)}) +
         unitAndPdu;
}

// Records the names of write events in order and counts OnListen calls.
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

// The engine listens as RTU slave unit 1 on port 1, and the test plays the master from the line's
// B end. Every byte the slave sends is added to `answer`. The image holds 20 registers, 0x100 + i,
// so register 2 reads 0x0102.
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
    // Waits for OnListen, so each test starts with the slave already listening.
    platform.RunUntil([this] { return ev.listens > 0; }, 100);
  }

  // Sends the bytes from the master's end and returns what came back.
  std::string Ask(const std::string& request) {
    // Clears the earlier answer, sends the request, and runs 600 ms so the whole request, the
    // silence that ends it and the answer all fit.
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
  // A write-single-register answer echoes the request. Reading two registers afterwards gives the
  // written 0x1234 and the untouched 0x0101.
  EXPECT_EQ(Ask(Rtu(Bytes({1, 6, 0, 0, 0x12, 0x34}))), Rtu(Bytes({1, 6, 0, 0, 0x12, 0x34})));
  EXPECT_EQ(ev.names, std::vector<std::string>{"wsr"});
  EXPECT_EQ(Ask(Rtu(Bytes({1, 3, 0, 0, 0, 2}))), Rtu(Bytes({1, 3, 4, 0x12, 0x34, 0x01, 0x01})));
  std::vector<std::uint16_t> image(2);
  dev.Get_MapData(image);
  EXPECT_EQ(image, (std::vector<std::uint16_t>{0x1234, 0x0101}));
}

TEST_F(SlaveRtuSim, SpecialRegisterWriteIsEchoedStoredAndReported) {
  // Function 0x66 is echoed like a single-register write and stores its value in the image at the
  // given address, 5 here.
  EXPECT_EQ(Ask(Rtu(Bytes({1, 0x66, 0, 5, 0xAB, 0xCD}))), Rtu(Bytes({1, 0x66, 0, 5, 0xAB, 0xCD})));
  EXPECT_EQ(ev.names, std::vector<std::string>{"wssr"});
  std::vector<std::uint16_t> image(6);
  dev.Get_MapData(image);
  EXPECT_EQ(image[5], 0xABCD);
}

TEST_F(SlaveRtuSim, MultipleCoilsSetBitByBitAndReadBack) {
  // The data byte 0x05 sets bits 0 and 2, so of the three coils from 10 on, 10 and 12 are set and
  // 11 is cleared. Reading four coils from 9 then packs off, on, off, on into 0x0A.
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
  // Two zero bytes in place of the CRC.
  const std::string badCrc3 = Bytes({1, 3, 0, 0, 0, 1, 0x00, 0x00});
  std::string badCrc16 = Rtu(Bytes({1, 16, 0, 0, 0, 1, 2, 0, 9}));
  // Inverts the last CRC byte so the check fails.
  badCrc16.back() = static_cast<char>(badCrc16.back() ^ 0xFF);
  // An exception answer is the function with 0x80 added, followed by a code. Here an unserved
  // function gets 1, a bad count or byte count gets 3, and a range past the image gets 2. A bad
  // CRC or another unit's id gets no answer at all.
  const RtuCase cases[] = {
      {"function 4 is not served", Rtu(Bytes({1, 4, 0, 0, 0, 1})), Rtu(Bytes({1, 0x84, 1}))},
      {"function 2 is not served", Rtu(Bytes({1, 2, 0, 0, 0, 1})), Rtu(Bytes({1, 0x82, 1}))},
      {"bad CRC of a read", badCrc3, ""},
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
  // None of the refused writes raised an event or changed the image.
  EXPECT_TRUE(ev.names.empty());
  std::vector<std::uint16_t> image(3);
  dev.Get_MapData(image);
  EXPECT_EQ(image, (std::vector<std::uint16_t>{0x100, 0x101, 0x102}));
}

TEST_F(SlaveRtuSim, RequestHandedOverInPiecesIsAnsweredOnceAfterTheLast) {
  // One frame on the wire, handed over by the driver 6 + 2 bytes, and a long
  // write handed over 16 bytes at a time (each piece 16 characters after
  // the one before, far more than the silence that ends a frame).
  line.SetDeliveryChunk(1, 6);
  // With delivery in pieces of 6 bytes, the 8-byte read arrives as 6 + 2 and is still answered
  // once.
  EXPECT_EQ(Ask(Rtu(Bytes({1, 3, 0, 1, 0, 1}))), Rtu(Bytes({1, 3, 2, 0x01, 0x01})));
  line.SetDeliveryChunk(1, 16);
  std::string write = Bytes({1, 16, 0, 0, 0, 100, 200});
  // Register i gets value i, so the last one, image[99], must read 99 once the write is whole.
  for (int i = 0; i < 100; ++i) write += Bytes({0, i});
  EXPECT_EQ(Ask(Rtu(write)), Rtu(Bytes({1, 16, 0, 0, 0, 100})));
  std::vector<std::uint16_t> image(100);
  dev.Get_MapData(image);
  EXPECT_EQ(image[99], 99);
}

// Sends each frame from the master's end, with `gapMs` of silence after it.
struct Traffic {
  // The frames are sent in order, each followed by 30 ms of silence.
  const char* name;
  std::vector<std::string> frames;
};

// Noise, a frame cut off and the traffic of other units on a shared bus are
// all followed by a silence; the next request for this slave is answered,
// and nothing before it is.
TEST_F(SlaveRtuSim, WhateverCameBeforeASilenceLeavesTheNextRequestAnswered) {
  // Each case's frames must get no answer, and the read that follows must still be answered. The
  // unit 2 answers also have to pass without being taken as requests.
  const std::string readOne = Rtu(Bytes({1, 3, 0, 1, 0, 1}));
  std::string writeTwo = Rtu(Bytes({1, 16, 0, 4, 0, 2, 4, 0, 9, 0, 9}));
  std::string badCrc = Rtu(Bytes({1, 6, 0, 7, 0, 9}));
  // Flipping one CRC bit leaves the frame's length right but the check wrong.
  badCrc.back() = static_cast<char>(badCrc.back() ^ 0x01);
  const Traffic cases[] = {
      {"one stray byte", {Bytes({0xFF})}},
      {"a stray zero", {Bytes({0x00})}},
      {"three bytes of noise", {Bytes({0x01, 0x03, 0x00})}},
      {"a read cut off", {readOne.substr(0, 5)}},
      {"a read cut off before its CRC", {readOne.substr(0, 6)}},
      {"a write of several registers cut off", {writeTwo.substr(0, 10)}},
      {"a write with a bad CRC", {badCrc}},
      {"unit 2 asked for one register and answering", {Rtu(Bytes({2, 3, 0, 0, 0, 1})), Rtu(Bytes({2, 3, 2, 0, 5}))}},
      {"unit 2 asked for two registers and answering",
       {Rtu(Bytes({2, 3, 0, 0, 0, 2})), Rtu(Bytes({2, 3, 4, 0, 5, 0, 6}))}},
      {"unit 2 written and echoing", {Rtu(Bytes({2, 16, 0, 0, 0, 2, 4, 0, 1, 0, 2})), Rtu(Bytes({2, 16, 0, 0, 0, 2}))}},
      {"unit 2 refusing a function", {Rtu(Bytes({2, 4, 0, 0, 0, 1})), Rtu(Bytes({2, 0x84, 1}))}},
      {"a request with a byte stuck to it", {readOne + Bytes({0x55})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer.clear();
    for (const auto& frame : c.frames) {
      line.B().PutBlock(frame);
      platform.RunFor(30);
    }
    EXPECT_EQ(answer, "");
    EXPECT_EQ(Ask(readOne), Rtu(Bytes({1, 3, 2, 0x01, 0x01})));
  }
  EXPECT_TRUE(ev.names.empty());
  // Neither the cut-off write to registers 4 and 5 nor the write with a bad CRC to register 7
  // changed the image.
  std::vector<std::uint16_t> image(8);
  dev.Get_MapData(image);
  EXPECT_EQ(image[4], 0x104);
  EXPECT_EQ(image[7], 0x107);
}

// A master polling several units in turn, each request right after the
// other unit's answer: this slave answers each poll of its own.
TEST_F(SlaveRtuSim, PollsOfOtherUnitsInBetweenCostNoPollOfItsOwn) {
  int answered = 0;
  // Each round sends unit 2's request and answer 15 ms apart, then this slave's own read of
  // register 2, which must answer 0x0102 every time.
  for (int poll = 0; poll < 6; ++poll) {
    line.B().PutBlock(Rtu(Bytes({2, 3, 0, 0, 0, 1})));
    platform.RunFor(15);
    line.B().PutBlock(Rtu(Bytes({2, 3, 2, 0, poll})));
    platform.RunFor(15);
    answered += Ask(Rtu(Bytes({1, 3, 0, 2, 0, 1}))) == Rtu(Bytes({1, 3, 2, 0x01, 0x02}));
  }
  EXPECT_EQ(answered, 6);
}

TEST_F(SlaveRtuSim, RequestIsAnsweredOnlyAfterTheSilenceThatEndsIt) {
  // 9600 baud, 8N1: a character takes 1.04 ms, 3.5 characters 3.65 ms.
  const std::string request = Rtu(Bytes({1, 3, 0, 1, 0, 1}));
  std::uint64_t answerIn = 0;
  line.B().OnTriggerAvail = [this, &answerIn](std::size_t) {
    answer += line.B().GetAll();
    answerIn = platform.NowMicros();
  };
  answer.clear();
  const std::uint64_t sent = platform.NowMicros();
  line.B().PutBlock(request);
  platform.RunFor(100);
  ASSERT_EQ(answer, Rtu(Bytes({1, 3, 2, 0x01, 0x01})));
  // The request has 8 bytes and the answer 7, so 15 characters at 1042 µs each cross the wire. Add
  // the 3646 µs silence, and the answer can come no earlier than 19276 µs after sending.
  // `answerIn` keeps the time of the last delivery.
  const std::uint64_t wire = (8 + 7) * 1042, silence = 3646;
  EXPECT_GE(answerIn - sent, wire + silence);
  EXPECT_LE(answerIn - sent, wire + silence + 1000);  // the silence is timed in whole milliseconds
}

TEST_F(SlaveRtuSim, DisconnectClosesTheListeningPort) {
  int disconnects = 0;
  dev.OnDisconnect = [&](TModbusDevice&) { ++disconnects; };
  // Disconnect on a listening slave returns it to msNone, calls OnDisconnect once and closes its
  // port.
  dev.Disconnect();
  platform.RunFor(20);
  EXPECT_EQ(dev.GetState(), msNone);
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(dev.PortObject()->IsOpen());
}

struct LineSetting {
  const char* name;
  int baud;
  platform::Parity parity;
  // For example, 300 baud 8E1 has 11 bits per character, about 36.67 ms each, and 3.5 characters
  // make 128334 µs. At 19200 8O1, 3.5 × 11 / 19200 s gives 2005 µs.
  std::uint32_t silenceMicros;  // what ends a frame: 3.5 characters, 1.75 ms above 19200 baud
};
void PrintTo(const LineSetting& c, std::ostream* os) { *os << c.name; }

class SlaveRtuSpeeds : public ::testing::TestWithParam<LineSetting> {};

// At every speed and character format a frame cut off is dropped once the
// line has been silent a little longer than it takes to end a frame, and a
// long request that comes without a pause, handed over 16 bytes at a time,
// is one frame.
TEST_P(SlaveRtuSpeeds, SilenceEndsAFrameAtTheLinesOwnCharacterTime) {
  // The device gets no register image here, so register 0 reads back as 0.
  const LineSetting& setting = GetParam();
  SimPlatform platform;
  SimLine line(platform);
  platform.PlaceLine(1, &line);
  line.B().SetBaud(static_cast<std::uint32_t>(setting.baud));
  line.B().SetParity(setting.parity);
  std::string answer;
  line.B().OnTriggerAvail = [&](std::size_t) { answer += line.B().GetAll(); };
  TModbusDevice dev(platform);
  dev.SetComSpeed(setting.baud);
  dev.SetParity(setting.parity);
  dev.Listen();
  platform.RunFor(10);

  const std::string read = Rtu(Bytes({1, 3, 0, 0, 0, 1}));
  // The frame-ending silence rounded up to whole milliseconds, plus 2 ms. At 9600 baud, (3646 +
  // 999) / 1000 + 2 = 6 ms.
  const std::uint32_t afterSilenceMs = (setting.silenceMicros + 999) / 1000 + 2;
  // Time to send 260 characters plus 1 ms. This is enough for the 209-byte write (7 header bytes,
  // 200 data bytes, 2 CRC bytes). With 1042 µs per character it comes to 271 ms.
  const std::uint32_t wireMs = static_cast<std::uint32_t>(
      platform::CharTimeMicros(static_cast<std::uint32_t>(setting.baud), 8, setting.parity, 1) * 260 / 1000 + 1);
  // Five bytes take less than wireMs / 50, or 5.2 characters. After the silence the cut-off frame
  // must be dropped, so that the full read that follows is answered on its own.
  line.B().PutBlock(read.substr(0, 5));
  platform.RunFor(wireMs / 50 + afterSilenceMs);
  line.B().PutBlock(read);
  platform.RunFor(wireMs / 10 + afterSilenceMs);
  EXPECT_EQ(answer, Rtu(Bytes({1, 3, 2, 0, 0})));

  answer.clear();
  std::string write = Bytes({1, 16, 0, 0, 0, 100, 200});
  for (int i = 0; i < 100; ++i) write += Bytes({0, i});
  // The 209-byte write is sent in one go, so no pause inside it is long enough to end the frame,
  // and it is answered as one request.
  line.B().PutBlock(Rtu(write));
  platform.RunFor(wireMs + afterSilenceMs);
  EXPECT_EQ(answer, Rtu(Bytes({1, 16, 0, 0, 0, 100})));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SlaveRtuSpeeds,
    ::testing::Values(LineSetting{"Baud300_8E1", 300, platform::Parity::Even, 128334},
                      LineSetting{"Baud9600_8N1", 9600, platform::Parity::None, 3646},
                      LineSetting{"Baud19200_8O1", 19200, platform::Parity::Odd, 2005},
                      LineSetting{"Baud38400_8N1", 38400, platform::Parity::None, 1750},
                      LineSetting{"Baud115200_8E1", 115200, platform::Parity::Even, 1750}),
    [](const auto& info) { return std::string(info.param.name); });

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

  // The client adds whatever it receives to `received`, which it holds by reference, so the string
  // has to outlive the client. The 20 ms run lets the connection come up before the caller sends.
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
  // Two requests in one block are split by their header lengths. Each answer carries its own
  // transaction id, in order.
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
    // The 19-byte request arrives as 5, 7 and 7 bytes, 10 ms apart. It is still answered once, and
    // all three values are written.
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
  // Nine bytes are less than the whole request. They are dropped when this client leaves, so the
  // next client's full read of register 2 is answered on its own.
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
  // Protocol id 0x1234 instead of 0: the request gets no answer. The next request on the same
  // client, with protocol 0, writes coil 3 as FF00.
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

namespace {

// A client that connects and sends nothing holds up neither the clients
// beside it nor the slave: the others are served at once, and it is
// disconnected once silent for the time-out (60 s unless set).
TEST_F(SlaveTcpSim, SilentClientBesideAWorkingOneIsClosedAfterTheTimeOut) {
  // OnListen is counted once per accepted client, so two clients give 2. The silent client is not
  // yet closed after 40 s but is after 60 s, while the working client is answered on every poll
  // throughout.
  EXPECT_EQ(dev.ClientTimeout(), 60000u);
  std::string silentGot, got;
  auto silent = NewClient(silentGot);
  int silentLeft = 0;
  silent->OnWsDisconnect = [&] { ++silentLeft; };
  auto working = NewClient(got);
  EXPECT_EQ(ev.listens, 2);
  EXPECT_EQ(dev.ClientCount(), 2u);

  // The working client polls every 20 s for two minutes.
  for (std::uint16_t poll = 1; poll <= 6; ++poll) {
    got.clear();
    working->PutBlock(Tcp(poll, Bytes({1, 3, 0, 0, 0, 1})));
    platform.RunFor(10);
    EXPECT_EQ(got, Tcp(poll, Bytes({1, 3, 2, 0x11, 0x11}))) << "poll " << poll;
    platform.RunFor(20000 - 10);
    EXPECT_EQ(silentLeft, poll >= 3 ? 1 : 0) << "after " << poll * 20 << " s";
  }
  EXPECT_FALSE(silent->IsOpen());
  EXPECT_TRUE(working->IsOpen());
  EXPECT_EQ(dev.ClientCount(), 1u);
  EXPECT_EQ(silentGot, "");
  EXPECT_EQ(dev.GetState(), msIdleSlave);
}

struct TimeoutCase {
  std::uint32_t timeoutMs;
  std::uint32_t silentForMs;
  bool closed;
};

TEST_F(SlaveTcpSim, ClientTimeOutIsASettingAndZeroKeepsClients) {
  // The time-out is counted from the last request heard. For 5000 ms, 4990 ms of silence keeps the
  // client and 5010 ms closes it. A time-out of 0 keeps the client through 600 s.
  const TimeoutCase cases[] = {
      {5000, 4990, false}, {5000, 5010, true}, {0, 600000, false}, {60000, 59990, false}, {60000, 60010, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.timeoutMs << " ms, silent for " << c.silentForMs << " ms");
    dev.SetClientTimeout(c.timeoutMs);
    std::string got;
    auto client = NewClient(got);  // takes 20 ms
    client->PutBlock(Tcp(1, Bytes({1, 3, 0, 0, 0, 1})));  // heard from here on
    platform.RunFor(c.silentForMs);
    EXPECT_EQ(!client->IsOpen(), c.closed);
    // Each case closes its client so that the count is back to zero before the next time-out is
    // set.
    client->Close();
    platform.RunFor(5);
    EXPECT_EQ(dev.ClientCount(), 0u);
  }
}

// Requests arriving in pieces from two clients in turn: each client's bytes
// are framed on their own and each answer goes to the one who asked.
TEST_F(SlaveTcpSim, ClientsSendingInTurnAreFramedApart) {
  std::string gotA, gotB;
  auto a = NewClient(gotA);
  auto b = NewClient(gotB);
  const std::string readA = Tcp(0x0A0A, Bytes({1, 3, 0, 1, 0, 1}));
  const std::string writeB = Tcp(0x0B0B, Bytes({1, 16, 0, 2, 0, 1, 2, 0xAB, 0xCD}));
  // Four header bytes from a, nine bytes from b, then the rest of a's request. Only a's request is
  // complete, so only a gets an answer, and b's partial bytes are not mixed into it.
  a->PutBlock(readA.substr(0, 4));
  platform.RunFor(2);
  b->PutBlock(writeB.substr(0, 9));
  platform.RunFor(2);
  a->PutBlock(readA.substr(4));
  platform.RunFor(2);
  EXPECT_EQ(gotA, Tcp(0x0A0A, Bytes({1, 3, 2, 0x22, 0x22})));
  EXPECT_EQ(gotB, "");
  b->PutBlock(writeB.substr(9));
  platform.RunFor(2);
  EXPECT_EQ(gotB, Tcp(0x0B0B, Bytes({1, 16, 0, 2, 0, 1})));
  EXPECT_EQ(gotA, Tcp(0x0A0A, Bytes({1, 3, 2, 0x22, 0x22})));
  std::vector<std::uint16_t> image(3);
  dev.Get_MapData(image);
  EXPECT_EQ(image[2], 0xABCD);
}

TEST_F(SlaveTcpSim, DisconnectEndsEveryClient) {
  std::string gotA, gotB;
  auto a = NewClient(gotA);
  auto b = NewClient(gotB);
  // Disconnect closes both client sockets as well as the listener and leaves no clients counted.
  dev.Disconnect();
  platform.RunFor(20);
  EXPECT_EQ(dev.GetState(), msNone);
  EXPECT_FALSE(a->IsOpen());
  EXPECT_FALSE(b->IsOpen());
  EXPECT_EQ(dev.ClientCount(), 0u);
}

}  // namespace
