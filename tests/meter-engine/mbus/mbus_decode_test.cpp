// Telegram decoding: the data header, the meter-number record with the
// identification line and OnConnect, the readout text, and telegrams that are
// cut short or carry records the table does not know.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/text.h"
#include "tests/meter-engine/mbus_link_fixture.h"

namespace mbus_link_test {
namespace {

// The worked example: header, meter number, energy, date, closing 1F.
const std::string kHeader = H({0x08, 0x05, 0x72, 0x78, 0x56, 0x34, 0x12, 0xCE, 0x46, 0x05, 0x02, 0x01, 0x00, 0x00, 0x00});
const std::string kNumber = H({0x0D, 0xFF, 0x38, 0x08, 0x38, 0x37, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31});
const std::string kEnergy = H({0x04, 0x04, 0x39, 0x30, 0x00, 0x00});
const std::string kDate = H({0x02, 0x6C, 0x49, 0x3C});

// The engine at 2400 baud with no meter; telegrams go straight to the decoder.
class MBusDecode : public MBusLinkFixture {
 protected:
  void SetUp() override {
    MakeEngine(2400);
    // Keeps the first number passed to the progress event for each telegram.
    lzqj->OnOnMeterReading = [this](TCustomLZQJ&, std::int32_t n, std::int32_t) { progress.push_back(n); };
  }
  // True when the telegram is the last of the readout, false when more are to come.
  bool Decode(const std::string& t) { return lzqj->DecodeMBusTelegram(t); }
  std::vector<std::int32_t> progress;
};

TEST_F(MBusDecode, WorkedExampleWithMoreToCome) {
  const std::string t = kHeader + kNumber + kEnergy + kDate + H({0x1F});
  // 15 + 12 + 6 + 4 + 1 = 38 bytes.
  ASSERT_EQ(t.size(), 38u);
  // The closing 1F announces more telegrams, so the result is false.
  EXPECT_FALSE(Decode(t));
  EXPECT_EQ(lzqj->_mbusMeterType, 0);
  EXPECT_EQ(lzqj->_mbusMeterVer, "03.06");
  EXPECT_EQ(lzqj->_mbusExtAddr, "12345678");
  EXPECT_EQ(lzqj->_mbusProducent, "QVN");
  EXPECT_EQ(lzqj->_mbusMeterNo, "12345678");
  EXPECT_EQ(lzqj->Header, "/QVN3zUQ-12345678-VP03.06*\r\n");
  EXPECT_EQ(lzqj->typek, "zUQ");
  EXPECT_EQ(lzqj->UQRbuff, "0.8.0(000123.45)\r\n29.(09-12-26)\r\n");
  EXPECT_EQ(connects, 1);
  // Connected() was still false inside OnConnect and is true after it.
  EXPECT_EQ(connectedInside, std::vector<bool>{false});
  EXPECT_TRUE(lzqj->Connected());
  EXPECT_TRUE(lzqj->GotHeader);
  EXPECT_EQ(progress, std::vector<std::int32_t>{1});
  EXPECT_TRUE(Logged("Status: ConnectedMBUS [GetData]"));
}

TEST_F(MBusDecode, WorkedExampleAsTheLastTelegramAndItsBlockCheck) {
  EXPECT_TRUE(Decode(kHeader + kNumber + kEnergy + kDate));
  // The text plus "!\r\n", wrapped between STX and ETX with a block check.
  const std::string framed = TCustomLZQJ::MakeSTXFrame(lzqj->UQRbuff + "!\r\n");
  EXPECT_EQ(framed, "\x02" "0.8.0(000123.45)\r\n29.(09-12-26)\r\n!\r\n\x03\x19");
  // The check covers the text and ETX: 0x41 ^ 0x03 = 0x42 for "A", and ETX alone, 0x03, for the
  // empty text.
  EXPECT_EQ(TCustomLZQJ::MakeSTXFrame("A"), "\x02" "A\x03\x42");
  EXPECT_EQ(TCustomLZQJ::MakeSTXFrame(""), "\x02\x03\x03");
}

// Without a number record there is no text and no OnConnect.
TEST_F(MBusDecode, HeaderOnlyTelegramIsTheLast) {
  EXPECT_TRUE(Decode(kHeader));
  EXPECT_EQ(progress, std::vector<std::int32_t>{1});
  EXPECT_EQ(lzqj->UQRbuff, "");
  EXPECT_EQ(connects, 0);
}

struct VersionCase {
  int versionByte;
  int family;
  const char* version;  // "" keeps the earlier text
};
// Names each case in test output by its version byte in hex.
void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << "versionByte_" << platform::IntToHex(static_cast<std::uint64_t>(c.versionByte), 2);
}

class MBusVersion : public MBusDecode, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(MBusVersion, FamilyAndVersionFromTheVersionByte) {
  lzqj->_mbusMeterVer = "kept";
  std::string t = kHeader;
  // Index 9 of the header holds the version byte, 0x05 in kHeader.
  t[9] = static_cast<char>(GetParam().versionByte);
  Decode(t);
  EXPECT_EQ(lzqj->_mbusMeterType, GetParam().family);
  EXPECT_EQ(lzqj->_mbusMeterVer, *GetParam().version ? GetParam().version : "kept");
}

// In these cases the family equals the byte's top two bits (0x45 >> 6 = 1) and the part after the
// dot is its low six bits plus one (0x3F gives 63 + 1 = 64); family 2 leaves the text as it was.
INSTANTIATE_TEST_SUITE_P(Bytes, MBusVersion,
                         ::testing::Values(VersionCase{0x05, 0, "03.06"}, VersionCase{0x45, 1, "02.06"},
                                           VersionCase{0x85, 2, ""}, VersionCase{0x3F, 0, "03.64"}));

TEST_F(MBusDecode, ForeignManufacturerStillDecodes) {
  std::string t = kHeader + kEnergy;
  std::swap(t[7], t[8]);
  EXPECT_TRUE(Decode(t));
  EXPECT_EQ(lzqj->_mbusProducent, "???");
  EXPECT_EQ(lzqj->UQRbuff, "0.8.0(000123.45)\r\n");
}

// The digit after QVN in the identification line follows the port baud set before each decode.
TEST_F(MBusDecode, ShortMeterNumberAndBaudDigits) {
  lzqj->FComPort->SetBaud(19200);
  Decode(kHeader + H({0x0D, 0xFF, 0x38, 0x03, 0x33, 0x32, 0x31}));
  EXPECT_EQ(lzqj->_mbusMeterNo, "123");
  EXPECT_EQ(lzqj->Header, "/QVN4zUQ-123-VP03.06*\r\n");
  lzqj->FComPort->SetBaud(9600);
  std::string zovu = kHeader + kNumber;
  zovu[9] = 0x45;
  // Cleared before the second decode, as on a new connection.
  lzqj->GotHeader = false;
  Decode(zovu);
  EXPECT_EQ(lzqj->Header, "/QVN5zOVU-12345678-VP02.06*\r\n");
  EXPECT_EQ(lzqj->typek, "zOVU");
}

// Each decode with a number record fires OnConnect; on the second the engine was already
// connected.
TEST_F(MBusDecode, EveryMeterNumberRecordAnnouncesTheMeter) {
  Decode(kHeader + kNumber + H({0x1F}));
  Decode(kHeader + kNumber);
  EXPECT_EQ(connects, 2);
  EXPECT_EQ(connectedInside, (std::vector<bool>{false, true}));
}

// The header is built, but an online reading neither sets GotHeader nor fires OnConnect.
TEST_F(MBusDecode, OnlineReadingDoesNotCompleteAConnection) {
  lzqj->IsOnlineReaded = true;
  Decode(kHeader + kNumber);
  EXPECT_EQ(lzqj->Header, "/QVN3zUQ-12345678-VP03.06*\r\n");
  EXPECT_FALSE(lzqj->GotHeader);
  EXPECT_EQ(connects, 0);
  EXPECT_FALSE(lzqj->Connected());
}

// The host's exception is caught: the flags stay down, the connected line is not logged, and the
// energy record after the number is still read.
TEST_F(MBusDecode, FailingOnConnectLeavesTheFlagsAndTheWalkGoesOn) {
  lzqj->OnConnect = [](TCustomLZQJ&) { throw std::runtime_error("host"); };
  EXPECT_TRUE(Decode(kHeader + kNumber + kEnergy));
  EXPECT_FALSE(lzqj->Connected());
  EXPECT_FALSE(Logged("Status: ConnectedMBUS [GetData]"));
  EXPECT_EQ(lzqj->UQRbuff, "0.8.0(000123.45)\r\n");
}

TEST_F(MBusDecode, FailingProgressHandlerIsSwallowed) {
  lzqj->OnOnMeterReading = [](TCustomLZQJ&, std::int32_t, std::int32_t) { throw std::runtime_error("host"); };
  EXPECT_TRUE(Decode(kHeader + kEnergy));
  // The cycle counter still advanced for the telegram.
  EXPECT_EQ(lzqj->IleCykli, 1);
}

TEST_F(MBusDecode, UnknownKeyStopsTheWalkAtOnceAsABadTelegram) {
  lzqj->GotGoodTelegram = true;
  const std::uint64_t before = sim.NowMicros();
  // The walk stops at the unknown record, so the date after it is not read, and no simulated time
  // passes.
  EXPECT_FALSE(Decode(kHeader + kEnergy + H({0x04, 0x7F, 1, 2, 3, 4}) + kDate));
  EXPECT_EQ(sim.NowMicros(), before);
  // A good flag left from earlier is cleared.
  EXPECT_FALSE(lzqj->GotGoodTelegram);
  EXPECT_TRUE(lzqj->GotBadTelegram);
  EXPECT_EQ(lzqj->UQRbuff, "0.8.0(000123.45)\r\n");
  EXPECT_EQ(progress, std::vector<std::int32_t>{1});
}

// Records cut by the end of the telegram: nothing is read past it, the walk
// ends as the last telegram. Each telegram sits in a buffer of its exact size.
class MBusCut : public MBusDecode, public ::testing::WithParamInterface<std::string> {};

TEST_P(MBusCut, RecordRunningPastTheEndEndsTheWalk) {
  const std::string t = kHeader + kEnergy + GetParam();
  const std::unique_ptr<char[]> exact(new char[t.size()]);
  t.copy(exact.get(), t.size());
  // A cut record ends the walk as though the telegram were the last.
  EXPECT_TRUE(Decode(std::string(exact.get(), t.size())));
  EXPECT_EQ(lzqj->UQRbuff, "0.8.0(000123.45)\r\n");
  EXPECT_FALSE(lzqj->GotBadTelegram);
  // Even a cut number record announces no meter.
  EXPECT_EQ(connects, 0);
}

INSTANTIATE_TEST_SUITE_P(Records, MBusCut,
                         ::testing::Values(H({0x0D, 0xFF, 0x38, 0xFF, 0x31, 0x32}),  // LVAR longer than the rest
                                           H({0x84, 0x80, 0x80, 0x80}),              // DIFE chain to the end
                                           H({0x04, 0x84, 0x84, 0x84}),              // VIFE chain to the end
                                           H({0x04, 0x04, 0x39, 0x30}),              // data cut
                                           H({0x0D, 0xFF, 0x38})));                  // no LVAR byte

TEST_F(MBusDecode, TelegramShorterThanTheDataHeaderIsHarmless) {
  lzqj->_mbusExtAddr = "kept";
  // Shorter than the 15-byte data header, so the address is left alone.
  EXPECT_TRUE(Decode(H({0x08, 0x01, 0x72, 0x78})));
  EXPECT_EQ(lzqj->_mbusExtAddr, "kept");
  EXPECT_TRUE(Decode(""));
  // Progress still counts each call, 1 then 2.
  EXPECT_EQ(progress, (std::vector<std::int32_t>{1, 2}));
}

}  // namespace
}  // namespace mbus_link_test
