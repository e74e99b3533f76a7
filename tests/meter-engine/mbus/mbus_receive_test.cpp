// The receive handler on the M-Bus path: the acknowledgement E5, and the
// long-frame check while a telegram is awaited, fed through a simulated line
// in the chunks the line delivers.
#include <gtest/gtest.h>

#include "tests/meter-engine/mbus_link_fixture.h"

namespace mbus_link_test {
namespace {

std::string LongFrame(const std::string& body) {
  unsigned sum = 0;
  for (unsigned char c : body) sum += c;
  const char len = static_cast<char>(body.size());
  return std::string("\x68") + len + len + "\x68" + body + static_cast<char>(sum & 0xFF) + "\x16";
}

// A telegram with the data header and one energy record.
const std::string kBody = H({0x08, 0x01, 0x72, 0x78, 0x56, 0x34, 0x12, 0xCE, 0x46, 0x05, 0x02, 0x01, 0x00, 0x00, 0x00,
                             0x04, 0x04, 0x39, 0x30, 0x00, 0x00});

class MBusReceive : public MBusLinkFixture {
 protected:
  void SetUp() override {
    MakeEngine(2400);
    lzqj->FComPort->SetDataBits(8);
    lzqj->FComPort->SetParity(platform::Parity::Even);
    lzqj->FComPort->Open();
    line.B().SetBaud(2400);
    line.B().SetDataBits(8);
    line.B().SetParity(platform::Parity::Even);
    lzqj->MachineState = 135;  // waiting for a telegram; the machine itself is not running
  }
  // Sends bytes from the meter's end; each call is one burst, delivered
  // before the next one starts.
  void Bytes(const std::string& b) {
    line.B().PutBlock(b);
    sim.RunFor(static_cast<std::uint32_t>(b.size() * 5 + 20));
  }
};

TEST_F(MBusReceive, AcknowledgementAnywhereInAChunk) {
  lzqj->MachineState = 133;
  Bytes(H({0x00, 0x11, 0xE5, 0x22}));
  EXPECT_TRUE(lzqj->GotACK);
  lzqj->GotACK = false;
  lzqj->MachineState = 135;
  Bytes(LongFrame(kBody + H({0x01, 0xFD, 0x17, 0xE5})));  // E5 inside the data
  EXPECT_TRUE(lzqj->GotACK);
}

TEST_F(MBusReceive, GarbageBeforeTheFrameIsIgnored) {
  Bytes(H({0x00, 0xFF}) + LongFrame(kBody));
  EXPECT_TRUE(lzqj->GotGoodTelegram);
  EXPECT_TRUE(lzqj->WasLastTelegram);
  EXPECT_EQ(lzqj->UQRbuff, "0.8.0(000123.45)\r\n");
}

TEST_F(MBusReceive, FrameInThreeChunksIsDecodedOnceWhenComplete) {
  const std::string f = LongFrame(kBody);
  Bytes(f.substr(0, 3));
  EXPECT_FALSE(lzqj->GotGoodTelegram || lzqj->GotBadTelegram);
  Bytes(f.substr(3, 12));
  EXPECT_FALSE(lzqj->GotGoodTelegram || lzqj->GotBadTelegram);
  Bytes(f.substr(15));
  EXPECT_TRUE(lzqj->GotGoodTelegram);
  EXPECT_EQ(lzqj->IleCykli, 1);
}

TEST_F(MBusReceive, BytesAfterATakenFrameDoNotDecodeItAgain) {
  Bytes(LongFrame(kBody));
  Bytes(H({0x00, 0x16}));
  Bytes(H({0x68}));
  EXPECT_EQ(lzqj->IleCykli, 1);
  EXPECT_EQ(lzqj->UQRbuff, "0.8.0(000123.45)\r\n");
  // Once the machine has emptied the buffer, the next frame counts again.
  lzqj->ClearMBusBuffer();
  Bytes(LongFrame(kBody));
  EXPECT_EQ(lzqj->IleCykli, 2);
}

TEST_F(MBusReceive, StopByteIsNotExamined) {
  std::string f = LongFrame(kBody);
  f.back() = 0x00;
  Bytes(f);
  EXPECT_TRUE(lzqj->GotGoodTelegram);
}

TEST_F(MBusReceive, FirstStartByteWithoutItsTwinBlocksTheWait) {
  Bytes(H({0x68, 0x01, 0x02, 0x03}) + LongFrame(kBody));
  EXPECT_FALSE(lzqj->GotGoodTelegram);
  EXPECT_FALSE(lzqj->GotBadTelegram);
  EXPECT_EQ(lzqj->IleCykli, 0);
}

TEST_F(MBusReceive, UnequalLengthBytesAreBadAtOnce) {
  Bytes(H({0x68, 0x0F, 0x10, 0x68}));
  EXPECT_TRUE(lzqj->GotBadTelegram);
  EXPECT_FALSE(lzqj->GotGoodTelegram);
}

TEST_F(MBusReceive, WrongChecksumIsLoggedAndBad) {
  std::string f = LongFrame(kBody);
  f[f.size() - 2] = static_cast<char>(f[f.size() - 2] ^ 0x01);
  Bytes(f);
  EXPECT_TRUE(lzqj->GotBadTelegram);
  EXPECT_FALSE(lzqj->GotGoodTelegram);
  EXPECT_EQ(lzqj->IleCykli, 0);
  EXPECT_TRUE(Logged("Status: MBus: bład CRC telegramu [ApdComPortTriggerAvail]"));
}

TEST_F(MBusReceive, NoFrameCheckOutsideTheTelegramWait) {
  lzqj->MachineState = 136;
  Bytes(LongFrame(kBody));
  EXPECT_FALSE(lzqj->GotGoodTelegram);
  EXPECT_EQ(lzqj->t_ansiBuf, LongFrame(kBody));
  EXPECT_TRUE(lzqj->DataArrived);
}

}  // namespace
}  // namespace mbus_link_test

namespace mbus_link_test {
namespace {

// The text side of the same handler: a chunk appended to SBuffer in a state
// that expects an IEC answer.
class TextReceive : public MBusLinkFixture {
 protected:
  void SetUp() override { MakeEngine(); }
  void Chunk(std::int32_t state, const std::string& s) {
    lzqj->SetWithMBus(false);
    lzqj->MachineState = state;
    lzqj->SBuffer += s;
    lzqj->ReceiveTextChunk(s, s.find('!') != std::string::npos, s.find('\x02') != std::string::npos,
                           s.find('\x03') != std::string::npos);
  }
};

TEST_F(TextReceive, PasswordChallengeOfTheMakersMetersOnly) {
  lzqj->typek = "zUQ";
  Chunk(31, "P0\x02(1234)\x03q");
  EXPECT_TRUE(lzqj->GotP0 && lzqj->isbcc);
  EXPECT_EQ(lzqj->UQRPass, "1234");
  lzqj->typek = "ABC";
  lzqj->UQRPass = "";
  lzqj->GotP0 = lzqj->isbcc = false;
  lzqj->SBuffer.clear();
  Chunk(31, "P0\x02(5678)\x03q");
  EXPECT_TRUE(lzqj->GotP0 && lzqj->isbcc);
  EXPECT_EQ(lzqj->UQRPass, "");
}

TEST_F(TextReceive, NakAfterEtxIsABlockCheckAndALoneNakIsARefusal) {
  lzqj->SetLZQJMode(lcmRR);
  lzqj->GotNAK = true;
  Chunk(2, "\x02" "abc\x03\x15");
  EXPECT_FALSE(lzqj->GotNAK);
  lzqj->SBuffer.clear();
  Chunk(2, "\x15");
  EXPECT_TRUE(lzqj->GotNAK);
}

TEST_F(TextReceive, EtxCountsOnlyWithItsBlockCheck) {
  lzqj->SetLZQJMode(lcmRR);
  Chunk(2, "\x02" "abc\x03");
  EXPECT_FALSE(lzqj->GotETX);
  Chunk(2, "x");
  EXPECT_TRUE(lzqj->GotETX);
}

TEST_F(TextReceive, QvnLineInTheAddressedSignOnSwitchesToObis) {
  lzqj->SetMeterType(mtQVN);
  Chunk(26, "/QVN5zUQ-1\r\n");
  EXPECT_EQ(lzqj->MeterType(), mtQVNOBIS);
  EXPECT_TRUE(lzqj->GotHeader && lzqj->GotAnswer);
  EXPECT_EQ(lzqj->Header, "/QVN5zUQ-1\r\n");
}

TEST_F(TextReceive, NoCarrierEndsAModemLink) {
  lzqj->SetModemTransmission(true);
  Chunk(1, "\r\nNO CARRIER\r\n");
  EXPECT_TRUE(lzqj->IsNoCarrier && lzqj->breaking && lzqj->CallNoCarrierError);
  EXPECT_EQ(lzqj->MachineState, 254);
}

}  // namespace
}  // namespace mbus_link_test
