/*
 * Checks the engine's Modbus frame functions byte for byte, against frames built with the test
 * slave's own CRC helper: CRC, single and multiple requests for RTU and TCP, file-record reads,
 * transaction counting and coil packing. Answer recognition is driven through CompleteAfter, which
 * feeds TestAnswerComplete a growing buffer chunk by chunk and reports the first chunk that
 * completes an answer. The parameterised TCP cases build their answers with Mbap and check that
 * only a well-counted answer to transaction 1 completes, with its MBAP header removed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus-engine/modbus_frames.h"
#include "tests/sim/hex_text.h"
#include "tests/sim/modbus_crc.h"
#include "tests/sim/modbus_rtu_peer.h"

using namespace modbus;

namespace {

using corvant::sim::Bytes;
using corvant::sim::Hex;

// The test slave's own bitwise CRC, written apart from the engine's table.
std::string WithCrc(const std::string& s) { return sim::WithModbusCrc(s); }

}  // namespace

// 0x4B37 is the published CRC-16/MODBUS check value of "123456789"; the frame below ends in the
// CRC sent low byte first.
TEST(ModbusCrc, StandardCheckValueAndLowByteFirst) {
  EXPECT_EQ(CalcCRC16(std::string("123456789")), 0x4B37);
  std::uint16_t t = 0;
  // Register number 1 goes on the wire as address 00 00, followed by quantity 3.
  EXPECT_EQ(Hex(BuildRequestFrame(mbpRTU, 1, t, fcReadInputRegs, 1, 3)), "01 04 00 00 00 03 B0 0B");
}

// Number is the 1-based register or coil number; value is a quantity for reads and the written
// value for writes.
struct FrameCase {
  const char* name;
  TModbusProtocol protocol;
  std::uint8_t function;
  std::uint16_t number, value;
  std::string expected;
};

// Numbers become 0-based addresses (10 gives 00 09, 20 gives 00 13) and number 0 wraps to FF FF.
// TCP frames start with transaction 00 01, advanced from 0 before use, and their length 06 counts
// the unit byte plus a five-byte PDU.
TEST(ModbusFrames, SingleRequestsByteForByte) {
  const FrameCase cases[] = {
      {"read input regs RTU", mbpRTU, fcReadInputRegs, 1, 3, "01 04 00 00 00 03 B0 0B"},
      {"read input regs TCP", mbpTCP, fcReadInputRegs, 1, 3, "00 01 00 00 00 06 01 04 00 00 00 03"},
      {"number 0 wraps", mbpTCP, fcReadHoldingRegs, 0, 1, "00 01 00 00 00 06 01 03 FF FF 00 01"},
      {"coil on", mbpTCP, fcWriteSingleCoil, 10, 0xFF00, "00 01 00 00 00 06 01 05 00 09 FF 00"},
      {"special register", mbpRTU, fcWriteSingleSpecialReg, 2, 0x1234, Hex(WithCrc(Bytes({1, 0x66, 0, 1, 0x12, 0x34})))},
      {"read coils", mbpRTU, fcReadCoils, 20, 37, Hex(WithCrc(Bytes({1, 1, 0, 19, 0, 37})))},
  };
  for (const auto& c : cases) {
    // Reset per case, so every TCP frame carries transaction 1 and the expected strings can share
    // it.
    std::uint16_t t = 0;
    EXPECT_EQ(Hex(BuildRequestFrame(c.protocol, 1, t, c.function, c.number, c.value)), c.expected) << c.name;
  }
}

// No frame is built for mbpNone or mbpASCII, and the transaction counter is left where it was.
TEST(ModbusFrames, NoFrameForOtherProtocols) {
  std::uint16_t t = 0;
  EXPECT_TRUE(BuildRequestFrame(mbpNone, 1, t, 3, 1, 1).empty());
  EXPECT_TRUE(BuildRequestFrame(mbpASCII, 1, t, 3, 1, 1).empty());
  EXPECT_EQ(t, 0);
}

TEST(ModbusFrames, MultipleWritesAndFileRecord) {
  std::uint16_t t = 0;
  const std::string regs = BuildWriteMultiRegs(mbpTCP, 1, t, 5, {0x0102, 0x0304});
  // The length 0x0B = 11 is unit 1 + function 1 + address 2 + quantity 2 + byte count 1 + 4 data
  // bytes; with the six MBAP bytes that makes 17.
  EXPECT_EQ(Hex(regs), "00 01 00 00 00 0B 01 10 00 04 00 02 04 01 02 03 04");
  EXPECT_EQ(regs.size(), 17u);
  t = 0;
  EXPECT_EQ(Hex(BuildWriteMultiRegs(mbpRTU, 7, t, 1, {0xABCD})), Hex(WithCrc(Bytes({7, 16, 0, 0, 0, 1, 2, 0xAB, 0xCD}))));
  // Ten coils take two bytes, 0xCD 0x01, and number 20 goes out as address 19; RTU frames carry no
  // transaction, so t is not reset.
  EXPECT_EQ(Hex(BuildWriteMultiCoils(mbpRTU, 1, t, 20, 10, {0xCD, 0x01})),
            Hex(WithCrc(Bytes({1, 15, 0, 19, 0, 10, 2, 0xCD, 0x01}))));
  // The sub-request after byte count 7 is reference type 6, file 1, record 5 and a length of 0x78
  // = 120 registers.
  EXPECT_EQ(Hex(BuildReadFileRecord(mbpRTU, 1, t, 1, 120, 5)),
            Hex(WithCrc(Bytes({0x01, 0x14, 0x07, 0x06, 0x00, 0x01, 0x00, 0x05, 0x00, 0x78}))));
  t = 0;
  // 6 MBAP bytes + unit + 9 PDU bytes (function, byte count, 7-byte sub-request) = 16.
  EXPECT_EQ(BuildReadFileRecord(mbpTCP, 1, t, 1, 120, 5).size(), 16u);
}

// NextTransactionID advances the counter in place and returns the new value, wrapping from 0xFFFF
// to 0.
TEST(ModbusFrames, TransactionIdentifierCountsAndWraps) {
  std::uint16_t t = 0xFFFE;
  EXPECT_EQ(NextTransactionID(t), 0xFFFF);
  EXPECT_EQ(NextTransactionID(t), 0x0000);
  EXPECT_EQ(NextTransactionID(t), 0x0001);
  t = 0xFFFF;
  // The builder advances the counter before using it, so starting from 0xFFFF the frame carries 00
  // 00.
  EXPECT_EQ(Hex(BuildRequestFrame(mbpTCP, 1, t, 3, 1, 1)).substr(0, 5), "00 00");
}

TEST(ModbusFrames, CoilPackingLeastSignificantBitFirst) {
  // The first byte takes bits 0..7 least significant first: bits 0, 2, 3, 6 and 7 are set,
  // 1+4+8+64+128 = 205 = 0xCD; the last two bits, true and false, give 0x01.
  const std::vector<bool> bits = {true, false, true, true, false, false, true, true, true, false};
  const auto packed = PackBits(bits);
  ASSERT_EQ(packed.size(), 2u);
  EXPECT_EQ(packed[0], 0xCD);
  EXPECT_EQ(packed[1], 0x01);
  EXPECT_EQ(UnpackBits(packed.data(), packed.size(), bits.size()), bits);
  EXPECT_EQ(UnpackBits(packed.data(), 1, 10).size(), 8u);  // never past the bytes given
  EXPECT_EQ(PackedSize(8), 1u);
  EXPECT_EQ(PackedSize(9), 2u);
}

// Feeds chunks in turn and returns after which chunk the answer was complete
// (1-based, 0 = never). TCP answers are taken for the request of transaction 1.
int CompleteAfter(TModbusProtocol p, AnswerKind kind, const std::vector<std::string>& chunks, std::string* rest = nullptr) {
  std::string buffer;
  bool exception = false;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    buffer += chunks[i];
    // The whole buffer collected so far is tested each time, with 1 as the expected transaction;
    // the exception flag is not checked here.
    if (TestAnswerComplete(p, kind, buffer, exception, 1)) {
      // On completion the buffer holds the answer as TestAnswerComplete left it, so callers can
      // check what remains.
      if (rest) *rest = buffer;
      return static_cast<int>(i + 1);
    }
  }
  return 0;
}

TEST(ModbusReceive, AnswersAssembleFromSplitChunks) {
  // A read answer of 4 data bytes is 3 + 4 + 2 CRC = 9 bytes, so it completes only with the chunk
  // that brings the ninth byte.
  const std::string read = WithCrc(Bytes({1, 3, 4, 0, 1, 0, 2}));
  EXPECT_EQ(CompleteAfter(mbpRTU, AnswerKind::Read, {read.substr(0, 3), read.substr(3)}), 2);
  EXPECT_EQ(CompleteAfter(mbpRTU, AnswerKind::Read, {read.substr(0, 2), read.substr(2, 6), read.substr(8)}), 3);
  const std::string ex = WithCrc(Bytes({1, 0x83, 2}));
  EXPECT_EQ(CompleteAfter(mbpRTU, AnswerKind::Read, {ex.substr(0, 2), ex.substr(2, 1), ex.substr(3)}), 2);
  EXPECT_EQ(CompleteAfter(mbpRTU, AnswerKind::Echo, {ex.substr(0, 3), ex.substr(3, 1), ex.substr(4)}), 3);
  const std::string echo = WithCrc(Bytes({1, 6, 0, 1, 0, 9}));
  // A write echo is six bytes plus CRC, so seven bytes are one short.
  EXPECT_EQ(CompleteAfter(mbpRTU, AnswerKind::Echo, {echo.substr(0, 7), echo.substr(7)}), 2);
  // A file-record answer goes by its byte count, not by the 8-byte echo rule.
  const std::string file = WithCrc(Bytes({1, 20, 6, 5, 6, 0, 1, 0, 2}));
  // Byte count 6 gives 3 + 6 + 2 = 11 bytes, so 8 bytes do not complete it.
  EXPECT_EQ(CompleteAfter(mbpRTU, AnswerKind::Read, {file.substr(0, 8), file.substr(8)}), 2);
}

TEST(ModbusReceive, TcpAnswerLosesItsHeaderWhenComplete) {
  // The length field 7 counts the unit byte and the six-byte PDU; the answer is 13 bytes and
  // completes only with the last one.
  const std::string answer = Bytes({0, 1, 0, 0, 0, 7, 1, 3, 4, 0, 1, 0, 2});
  std::string rest;
  EXPECT_EQ(CompleteAfter(mbpTCP, AnswerKind::Read, {answer.substr(0, 9), answer.substr(9, 3), answer.substr(12)}, &rest), 3);
  EXPECT_EQ(Hex(rest), "01 03 04 00 01 00 02");
  const std::string echo = Bytes({0, 1, 0, 0, 0, 6, 1, 6, 0, 1, 0, 9});
  EXPECT_EQ(CompleteAfter(mbpTCP, AnswerKind::Echo, {echo.substr(0, 11), echo.substr(11)}, &rest), 2);
  EXPECT_EQ(Hex(rest), "01 06 00 01 00 09");
  // An exception answer is three bytes after the header, and a length of 3 completes it in one
  // chunk.
  EXPECT_EQ(CompleteAfter(mbpTCP, AnswerKind::Echo, {Bytes({0, 1, 0, 0, 0, 3, 1, 0x86, 4})}, &rest), 1);
  EXPECT_EQ(Hex(rest), "01 86 04");
}

// The MBAP header of a TCP answer: transaction, protocol, then a length
// field that counts the given unit and PDU unless told otherwise.
std::string Mbap(std::uint16_t transaction, const std::string& unitAndPdu, std::uint16_t protocol = 0, int length = -1) {
  // A negative length means the field counts exactly the bytes given, so a case can set a wrong
  // length on purpose.
  const auto n = static_cast<std::uint16_t>(length < 0 ? unitAndPdu.size() : static_cast<std::size_t>(length));
  // All three header fields go out high byte first.
  return Bytes({transaction >> 8, transaction & 0xFF, protocol >> 8, protocol & 0xFF, n >> 8, n & 0xFF}) + unitAndPdu;
}

struct TcpAnswerCase {
  const char* name;
  AnswerKind kind;
  std::vector<std::string> chunks;
  int completeAfter;     // chunk, 1-based; 0: never
  std::string answer;    // hex, the answer without its header
};
// Gives gtest the case name when it prints a parameter.
std::ostream& operator<<(std::ostream& os, const TcpAnswerCase& c) { return os << c.name; }

class TcpAnswerOfTheRequest : public ::testing::TestWithParam<TcpAnswerCase> {};

// Only the answer to the request just sent (transaction 1) completes, and
// only when its header counts its bytes.
TEST_P(TcpAnswerOfTheRequest, OnlyTheRequestsOwnWellCountedAnswerCompletes) {
  const auto& c = GetParam();
  std::string rest;
  EXPECT_EQ(CompleteAfter(mbpTCP, c.kind, c.chunks, &rest), c.completeAfter);
  // A case that never completes has no answer to compare.
  if (c.completeAfter != 0) {
    EXPECT_EQ(Hex(rest), c.answer);
  }
}

// Transaction 1 with length 5, unit 1, function 3, byte count 2 and data 12 34: 11 bytes in all.
const std::string kOurs = Mbap(1, Bytes({1, 3, 2, 0x12, 0x34}));
// The length must match what the PDU's byte count calls for, 5 for 01 03 02 xx xx: one byte more
// drops that answer, and a byte count of 4 with only two data bytes never completes. An answer
// with another transaction or protocol is passed over, and the own answer that follows it, in the
// same chunk or the next, still completes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TcpAnswerOfTheRequest,
    ::testing::Values(
        TcpAnswerCase{"OwnAnswer", AnswerKind::Read, {kOurs}, 1, "01 03 02 12 34"},
        TcpAnswerCase{"LateAnswerOfAnEarlierRequestThenOwn", AnswerKind::Read,
                      {Mbap(0, Bytes({1, 3, 2, 0xDE, 0xAD})), kOurs}, 2, "01 03 02 12 34"},
        TcpAnswerCase{"LateAnswerAndOwnInOneSegment", AnswerKind::Read, {Mbap(0xFFFF, Bytes({1, 3, 2, 0xDE, 0xAD})) + kOurs},
                      1, "01 03 02 12 34"},
        TcpAnswerCase{"ForeignTransactionAlone", AnswerKind::Read, {Mbap(0xBEEF, Bytes({1, 3, 2, 0xDE, 0xAD}))}, 0, ""},
        TcpAnswerCase{"ForeignTransactionProtocolAndLength", AnswerKind::Read,
                      {Mbap(0xBEEF, Bytes({1, 3, 2, 0xDE, 0xAD}), 0x1234, 9)}, 0, ""},
        TcpAnswerCase{"OwnTransactionOtherProtocol", AnswerKind::Read, {Mbap(1, Bytes({1, 3, 2, 0xDE, 0xAD}), 0x1234)}, 0, ""},
        TcpAnswerCase{"OtherProtocolDropsWhatCameThenOwnCompletes", AnswerKind::Read,
                      {Mbap(1, Bytes({1, 3, 2, 0xDE, 0xAD}), 0x1234), kOurs}, 2, "01 03 02 12 34"},
        TcpAnswerCase{"LengthFieldOneTooManyThenOwn", AnswerKind::Read,
                      {Mbap(1, Bytes({1, 3, 2, 0xDE, 0xAD, 0x00}), 0, 6), kOurs}, 2, "01 03 02 12 34"},
        TcpAnswerCase{"LengthFieldShortOfTheByteCount", AnswerKind::Read, {Mbap(1, Bytes({1, 3, 4, 0xDE, 0xAD}))}, 0, ""},
        TcpAnswerCase{"OwnAnswerInThreePieces", AnswerKind::Read, {kOurs.substr(0, 4), kOurs.substr(4, 5), kOurs.substr(9)},
                      3, "01 03 02 12 34"},
        TcpAnswerCase{"OwnException", AnswerKind::Read, {Mbap(1, Bytes({1, 0x83, 2}))}, 1, "01 83 02"},
        TcpAnswerCase{"ExceptionWithALongerLength", AnswerKind::Read, {Mbap(1, Bytes({1, 0x83, 2, 0, 0}))}, 0, ""},
        TcpAnswerCase{"OwnEcho", AnswerKind::Echo, {Mbap(1, Bytes({1, 6, 0, 1, 0, 9}))}, 1, "01 06 00 01 00 09"},
        TcpAnswerCase{"EchoOfAnEarlierWriteThenOwn", AnswerKind::Echo,
                      {Mbap(7, Bytes({1, 6, 0, 1, 0, 8})) + Mbap(1, Bytes({1, 6, 0, 1, 0, 9}))}, 1, "01 06 00 01 00 09"},
        TcpAnswerCase{"EchoWithAReadsLength", AnswerKind::Echo, {Mbap(1, Bytes({1, 6, 0, 1, 0, 9, 0}))}, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });
