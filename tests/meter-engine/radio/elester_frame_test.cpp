/*
 * Checks the Elester radio frame codec: the check value, the builders for registration,
 * poll-answer and data frames, and DataToFrame, which parses received bytes back into a
 * TFrameObject_ELESTER. A built frame starts with F1 and ends with F2. Between them come a header
 * with frame type, receiver, sender and data size, then the data and a two-byte check value, with
 * special bytes escaped. Builders fill an object and FrameBytes gives its wire form. DataToFrame
 * returns false when it accepts the input and true when the input is not a frame. The poll counter
 * is process-wide state that every poll answer reads and advances.
 */
#include "meter-engine/radio/elester_frame.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/sim/hex_text.h"

namespace corvant {
namespace {

using corvant::sim::Bytes;
using corvant::sim::Hex;

// ElesterCrc gives the CRC-16/KERMIT check value 0x2189 for the nine digits, and an empty input
// keeps the zero start value. Table entry 128 is the reflected polynomial 0x8408, and entry 1 pins
// the table's bit order.
TEST(ElesterCrc, KermitCheckValue) {
  EXPECT_EQ(ElesterCrc("123456789"), 0x2189);
  EXPECT_EQ(ElesterCrc(""), 0x0000);
  EXPECT_EQ(ElesterCrcTable()[1], 0x1189);
  EXPECT_EQ(ElesterCrcTable()[128], 0x8408);
}

// Each registration frame is 15 bytes, and the three frames differ only in the counter byte and
// the check value. A wrong check or a stale frame type therefore shows up as a byte mismatch.
TEST(ElesterFrame, RegistrationFramesByteForByte) {
  const struct {
    int n;
    const char* wire;
  } cases[] = {
      {3, "F1 00 00 00 00 00 04 00 01 03 00 00 73 E3 F2"},
      {4, "F1 00 00 00 00 00 04 00 01 04 00 00 76 6F F2"},
      {5, "F1 00 00 00 00 00 04 00 01 05 00 00 AA 35 F2"},
  };
  for (const auto& c : cases) {
    TFrameObject_ELESTER obj;
    obj.SetFrameType(5);  // left over from an earlier frame: the builder resets it
    MakeRegistrationFrame(obj, static_cast<std::uint16_t>(c.n));
    EXPECT_EQ(Hex(obj.FrameBytes()), c.wire) << "n=" << c.n;
    EXPECT_EQ(obj.FrameSize(), 15);
  }
}

// The counter is global, so it is zeroed first to make the first answer carry 0, and zeroed again
// at the end so later tests start from 0. The next 255 answers carry 1..255 in data byte 1. After
// that the counter has wrapped to 0, and the following answer repeats the first frame byte for
// byte.
TEST(ElesterFrame, PollAnswersCountUpAndWrapAfter255) {
  ElesterPollCounter() = 0;
  TFrameObject_ELESTER obj;
  // False means the bytes were accepted, so the object now holds frame type 8, which the answer
  // frames also carry.
  ASSERT_FALSE(obj.DataToFrame(Bytes({0xF1, 0x08, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0xF2})));
  ASSERT_EQ(obj.FrameType(), 8);
  MakePollAnswerFrame(obj);
  EXPECT_EQ(Hex(obj.FrameBytes()), "F1 08 00 00 00 00 03 00 01 00 00 39 2E F2");
  for (int i = 1; i <= 255; ++i) {
    MakePollAnswerFrame(obj);
    TArrayByte data;
    std::uint16_t size = 0;
    obj.GetData(data, size);
    ASSERT_EQ(size, 3);
    EXPECT_EQ(data[1], i);
    EXPECT_EQ(data[2], 0);
  }
  EXPECT_EQ(ElesterPollCounter(), 0);
  MakePollAnswerFrame(obj);
  EXPECT_EQ(Hex(obj.FrameBytes()), "F1 08 00 00 00 00 03 00 01 00 00 39 2E F2");
  ElesterPollCounter() = 0;
}

// The "ABC" frame is 14 bytes: start, eight header bytes, three data bytes, two check bytes and
// stop. The second frame has only two data bytes yet is also 14 bytes, because its 0xF1 data byte
// goes out as F0 01.
TEST(ElesterFrame, DataFramesByteForByte) {
  TFrameObject_ELESTER obj;
  MakeDataFrame(obj, 3, 5, 0, "ABC");
  EXPECT_EQ(Hex(obj.FrameBytes()), "F1 03 05 00 00 00 03 00 41 42 43 5E 42 F2");
  MakeDataFrame(obj, 3, 5, 0, Bytes({0xF1, 0x41}));
  EXPECT_EQ(Hex(obj.FrameBytes()), "F1 03 05 00 00 00 02 00 F0 01 41 4D 4E F2");
  EXPECT_EQ(obj.FrameSize(), 14);
}

// Each setter ignores a value outside its range and keeps the previous one. After 4, the frame
// types 0, 2, 7, 8 and 255 are refused; receiver 131 is refused after 130, and sender 256 after
// 255.
TEST(ElesterFrame, PropertiesRefuseValuesOutsideTheirRange) {
  TFrameObject_ELESTER obj;
  obj.SetFrameType(4);
  obj.SetReceiver(130);
  obj.SetSender(255);
  for (int t : {0, 2, 7, 8, 255}) obj.SetFrameType(static_cast<std::uint8_t>(t));
  obj.SetReceiver(131);
  obj.SetSender(256);
  EXPECT_EQ(obj.FrameType(), 4);
  EXPECT_EQ(obj.Receiver(), 130);
  EXPECT_EQ(obj.Sender(), 255);
  MakeDataFrame(obj, 3, 200, 0, "x");  // receiver above 130 stays 0
  EXPECT_EQ(obj.Receiver(), 0);
}

// Each special byte anywhere in the frame (data, header, check value) goes out
// as F0 and its low nibble and comes back unchanged.
TEST(ElesterFrame, StuffingRoundTrip) {
  // The cases cover an empty frame and each special byte alone. They also put special values in
  // the receiver and sender, use data lengths whose size field holds a special byte, fill the data
  // with 0xF1, and build one 2000-byte frame.
  const struct {
    std::uint8_t type;
    std::uint16_t receiver, sender;
    std::string data;
  } cases[] = {
      {3, 0, 0, ""},
      {3, 5, 0, Bytes({0xF0})},
      {3, 5, 0, Bytes({0xF1})},
      {3, 5, 0, Bytes({0xF2})},
      {4, 130, 0xF1, Bytes({0xF0, 0xF1, 0xF2, 0xF0, 0x00, 0x01, 0x02})},
      {4, 7, 0xF0, std::string(0xF0, 'a')},         // size low byte F0
      {4, 7, 0xF2, std::string(0x1F1, 'b')},        // size low byte F1
      {6, 130, 0xF2, std::string(502, static_cast<char>(0xF1))},
      {5, 1, 2, std::string(2000, 'z')},
  };
  for (const auto& c : cases) {
    TFrameObject_ELESTER out;
    MakeDataFrame(out, c.type, c.receiver, c.sender, c.data);
    const std::string wire = out.FrameBytes();
    ASSERT_EQ(static_cast<unsigned char>(wire.front()), 0xF1);
    ASSERT_EQ(static_cast<unsigned char>(wire.back()), 0xF2);
    // No raw F1 or F2 may appear between start and stop. Every F0 must be followed by 0, 1 or 2,
    // and that byte is skipped so it is not checked as a data byte.
    for (std::size_t i = 1; i + 1 < wire.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(wire[i]);
      ASSERT_TRUE(b != 0xF1 && b != 0xF2) << "unstuffed special byte at " << i;
      if (b == 0xF0) {
        ASSERT_LE(static_cast<unsigned char>(wire[++i]), 2);
      }
    }
    TFrameObject_ELESTER in;
    ASSERT_FALSE(in.DataToFrame(wire));
    EXPECT_EQ(in.FrameType(), c.type);
    EXPECT_EQ(in.Receiver(), c.receiver);
    EXPECT_EQ(in.Sender(), c.sender);
    TArrayByte data;
    std::uint16_t size = 0;
    in.GetData(data, size);
    EXPECT_EQ(std::string(data.begin(), data.end()), c.data);
    // Equal check values on both sides show that escaping also covers the check bytes.
    EXPECT_EQ(in.CRC(), out.CRC());
    EXPECT_TRUE(in.CrcValid());
  }
}

// With no data only the fixed parts remain: start, eight header bytes, two check bytes and stop.
TEST(ElesterFrame, EmptyFrameHasElevenBytes) {
  TFrameObject_ELESTER obj;
  MakeDataFrame(obj, 3, 1, 2, "");
  EXPECT_EQ(obj.FrameSize(), 11);
}

// Every object first holds an "old" frame, and a failed parse must leave it empty. The cases cut
// the input at the start, stop, header and data, give a size larger than the data present, give
// size 0xFFFF, and end on a lone escape byte.
TEST(ElesterFrame, MalformedInputIsNotAFrame) {
  const std::string good = Bytes({0xF1, 0x03, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x41, 0x42, 0x43, 0x5E, 0x42, 0xF2});
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"start only", Bytes({0xF1})},
      {"start and stop", Bytes({0xF1, 0xF2})},
      {"no start byte", good.substr(1)},
      {"no stop byte", good.substr(0, good.size() - 1)},
      {"header cut short", Bytes({0xF1, 0x03, 0x05, 0x00, 0xF2})},
      {"size asks for more data than present", Bytes({0xF1, 0x03, 0, 0, 0, 0, 0x10, 0x00, 0x41, 0x00, 0x00, 0xF2})},
      {"size field 0xFFFF", Bytes({0xF1, 0x03, 0, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x00, 0xF2})},
      {"escape right before the stop byte", Bytes({0xF1, 0x03, 0, 0, 0, 0, 0, 0, 0x00, 0xF0, 0xF2})},
  };
  for (const auto& c : cases) {
    TFrameObject_ELESTER obj;
    MakeDataFrame(obj, 4, 7, 8, "old");
    EXPECT_TRUE(obj.DataToFrame(c.bytes)) << c.what;
    EXPECT_EQ(obj.FrameType(), 0) << c.what;
    EXPECT_EQ(obj.Receiver(), 0) << c.what;
    EXPECT_EQ(obj.DataSize(), 0) << c.what;
  }
  // The same good bytes are accepted and give three data bytes.
  TFrameObject_ELESTER obj;
  EXPECT_FALSE(obj.DataToFrame(good));
  EXPECT_EQ(obj.DataSize(), 3);
}

// A frame holding more than its size field names gives its first Size data
// bytes, with the check value right behind them; the rest is ignored.
TEST(ElesterFrame, BytesBeyondTheSizeFieldAreIgnored) {
  // The stop byte is dropped from good so that two extra bytes can sit between the check value and
  // the stop.
  TFrameObject_ELESTER obj;
  const std::string good = Bytes({0xF1, 0x03, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x41, 0x42, 0x43, 0x5E, 0x42});
  ASSERT_FALSE(obj.DataToFrame(good + Bytes({0x44, 0x45, 0xF2})));
  TArrayByte data;
  std::uint16_t size = 0;
  obj.GetData(data, size);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(std::string(data.begin(), data.end()), "ABC");
  EXPECT_TRUE(obj.CrcValid());
}

// Only the last check byte is changed, from 42 to 43. The frame is still accepted with its data,
// and only CrcValid reports the mismatch.
TEST(ElesterFrame, WrongCheckValueStillDecodesButIsFlagged) {
  TFrameObject_ELESTER obj;
  ASSERT_FALSE(obj.DataToFrame(Bytes({0xF1, 0x03, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x41, 0x42, 0x43, 0x5E, 0x43, 0xF2})));
  EXPECT_EQ(obj.DataSize(), 3);
  EXPECT_FALSE(obj.CrcValid());
}

// SetData copies no more than the array holds, so a size of 10 with two bytes gives DataSize 2.
// InitFrame clears the data, and MakeCRC then MakeFrame give the 11-byte empty frame.
TEST(ElesterFrame, SetDataNeverReadsPastTheBytesGiven) {
  TFrameObject_ELESTER obj;
  const TArrayByte two = {1, 2};
  obj.SetData(two, 10);
  EXPECT_EQ(obj.DataSize(), 2);
  obj.InitFrame();
  EXPECT_EQ(obj.DataSize(), 0);
  obj.MakeCRC();
  obj.MakeFrame();
  EXPECT_EQ(obj.FrameSize(), 11);
}

// The fixed seed keeps all 20000 rounds repeatable. Odd rounds draw any byte and even rounds only
// F0..F2. Every third non-empty round is forced to start with F1 and end with F2, so more inputs
// get past the start and stop checks. Whenever a parse is accepted, the size GetData reports must
// match the data it returns.
TEST(ElesterFrame, RandomBytesNeverCrash) {
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<int> len(0, 64), byte(0, 255), special(0xF0, 0xF2);
  for (int round = 0; round < 20000; ++round) {
    std::string s(static_cast<std::size_t>(len(rng)), '\0');
    for (char& c : s) c = static_cast<char>(round % 2 ? byte(rng) : special(rng));
    if (!s.empty() && round % 3 == 0) {
      s.front() = static_cast<char>(0xF1);
      s.back() = static_cast<char>(0xF2);
    }
    TFrameObject_ELESTER obj;
    if (!obj.DataToFrame(s)) {
      TArrayByte data;
      std::uint16_t size = 0;
      obj.GetData(data, size);
      ASSERT_EQ(data.size(), size);
    }
  }
}

}  // namespace
}  // namespace corvant
