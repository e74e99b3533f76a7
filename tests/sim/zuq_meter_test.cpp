// The simulated zUQ meter on a simulated RS-485 line and a simulated socket,
// spoken to with hand-built frames.
#include "tests/sim/zuq_meter.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/hex_text.h"

namespace sim {
namespace {

using platform::Parity;
using platform::sim::SimLine;
using platform::sim::SimPlatform;
using platform::sim::SimSocketPair;

using corvant::sim::Bytes;
using corvant::sim::Hex;

// Bench for the RTU tests: end A of the simulated line plays the master and end B carries the
// meter, so everything the meter sends is read back from A.
struct RtuBench {
  SimPlatform p;
  SimLine line{p};
  ZuqMeter meter{p, 1};

  RtuBench() {
    meter.AttachRtu(line.B());
    // The master starts at 9600 Bd with even parity, which is the meter's starting setting: the
    // baud test gets its echo at 9600 8E1.
    Master(9600, Parity::Even);
    line.A().Open();
  }
  void Master(std::uint32_t baud, Parity parity) {
    line.A().SetBaud(baud);
    line.A().SetParity(parity);
  }
  // Drops anything left on A, sends the frame and runs virtual time for `ms`, so the result holds
  // only what came back in that window; an empty string means the meter stayed silent.
  std::string Ask(const std::string& frame, std::uint32_t ms = 200) {
    line.A().GetAll();
    line.A().PutBlock(frame);
    p.RunFor(ms);
    return line.A().GetAll();
  }
};

TEST(ZuqMeterCrc, StandardCheckValue) {
  // "123456789" is the usual check string of CRC-16/Modbus; WithModbusCrc appends the CRC low byte
  // first, so B0 0B stands for 0x0BB0.
  EXPECT_EQ(ModbusCrc16("123456789"), 0x4B37);
  EXPECT_EQ(Hex(WithModbusCrc(Bytes("01 04 00 00 00 03"))), "01 04 00 00 00 03 B0 0B");
}

TEST(ZuqMeterRtu, AnswersTheIdentificationByteForByte) {
  RtuBench b;
  b.meter.SetIdentification(521, 42);
  // SetIdentification(521, 42) comes back as three registers: 521 = 0x0209, then 42 as the 32-bit
  // 00 00 00 2A, high word first.
  EXPECT_EQ(Hex(b.Ask(Bytes("01 04 00 00 00 03 B0 0B"))), "01 04 06 02 09 00 00 00 2A 3C AF");
  ASSERT_EQ(b.meter.Requests().size(), 1u);
  EXPECT_EQ(Hex(b.meter.Requests()[0]), "01 04 00 00 00 03 B0 0B");
}

TEST(ZuqMeterRtu, RequestInChunksIsTakenByItsLength) {
  RtuBench b;
  b.meter.SetIdentification(721, 1234567);
  b.line.A().PutBlock(Bytes("01 04 00"));
  // At 9600 Bd with 11-bit characters, 3.5 character times are about 4 ms, so a 20 ms gap would
  // end the frame if timing alone were used.
  b.p.RunFor(20);  // well past 3.5 character times: a meter still waits for the rest
  b.line.A().PutBlock(Bytes("00 00 03 B0 0B"));
  b.p.RunFor(200);
  // 721 = 0x02D1 and 1234567 = 0x0012D687.
  EXPECT_EQ(Hex(b.line.A().GetAll()), Hex(WithModbusCrc(Bytes("01 04 06 02 D1 00 12 D6 87"))));
}

TEST(ZuqMeterRtu, IgnoresOtherUnitsAndNoise) {
  RtuBench b;
  EXPECT_EQ(b.Ask(WithModbusCrc(Bytes("02 04 00 00 00 03"))), "");
  // This is the good request with its last CRC byte changed.
  EXPECT_EQ(b.Ask(Bytes("01 04 00 00 00 03 B0 0C")), "");  // bad CRC
  // Noise in front of a good request does not hide it.
  EXPECT_FALSE(b.Ask(Bytes("FF 00") + WithModbusCrc(Bytes("01 04 00 00 00 03"))).empty());
}

// An exception answer sets the function's high bit (0x84, 0x83, 0x94, 0x90) and carries code 1 for
// a function not served, 2 for an address outside the map and 3 for a bad count or value.
TEST(ZuqMeterRtu, ExceptionsForReadsOutsideTheMap) {
  struct Case { const char* request; const char* answer; };
  // Wire addresses are zero-based (register = address + 1). In function 0x14 requests the ring
  // index is (file - 1) * 10000 + record, so file 4 record 0x0E10 = 3600 is index 33600, one past
  // the last slot.
  const Case cases[] = {
      {"01 04 00 3F 00 07", "01 84 02"},  // registers 64..70: past the device information
      {"01 04 00 00 00 00", "01 84 03"},  // no registers
      {"01 04 00 00 00 7E", "01 84 03"},  // 126 registers
      {"01 03 00 00 00 01", "01 83 01"},  // holding registers are written only
      {"01 14 07 06 00 04 0E 10 00 08", "01 94 02"},  // ring index 33600 and on
      {"01 14 07 06 00 01 00 00 00 7C", "01 94 03"},  // not whole records
      {"01 10 00 00 00 01 02 00 00", "01 90 02"},     // no command block at register 1 alone
      {"01 10 00 03 00 02 04 5E 25 00 11", "01 90 03"},  // wrong guard word
  };
  RtuBench b;
  for (const Case& c : cases)
    EXPECT_EQ(Hex(b.Ask(WithModbusCrc(Bytes(c.request)))), Hex(WithModbusCrc(Bytes(c.answer)))) << c.request;
  // None of the refused requests took effect: the unit is still 1 and no command was counted.
  EXPECT_EQ(b.meter.Unit(), 1);
  EXPECT_EQ(b.meter.CommandsApplied(), 0u);
}

TEST(ZuqMeterRtu, InputBlocksAndTheRecentProfile) {
  RtuBench b;
  // Address 0x0258 = 600 is register 601.
  b.meter.SetInputRegisters(601, {0xFFFF, 0, 0, 0xFFFD, 0xFFFF, 0xFFFE, 0xFFFE, 0xFFFD});
  EXPECT_EQ(Hex(b.Ask(WithModbusCrc(Bytes("01 04 02 58 00 08")))),
            Hex(WithModbusCrc(Bytes("01 04 10 FF FF 00 00 00 00 FF FD FF FF FF FE FF FE FF FD"))));
  b.meter.SetProfileIndex(0);
  // Each record takes 8 registers: a 32-bit stamp, five channels and a zero word, which is why
  // register 5009 starts the next older record.
  b.meter.SetProfileRecord(0, {0x12345678, {1, 2, 3, 4, 5}});
  // With index 0 as the newest record, the one before it wraps around to the ring's last slot,
  // 33599.
  b.meter.SetProfileRecord(33599, {0x0000ABCD, {6, 7, 8, 9, 10}});
  // Register 5001: the newest record, 5009: the one before it (across the ring's start).
  EXPECT_EQ(Hex(b.Ask(WithModbusCrc(Bytes("01 04 13 88 00 10")))),
            Hex(WithModbusCrc(Bytes("01 04 20 12 34 56 78 00 01 00 02 00 03 00 04 00 05 00 00"
                                    " 00 00 AB CD 00 06 00 07 00 08 00 09 00 0A 00 00"))));
}

TEST(ZuqMeterRtu, ServesTheProfileRingWithFileRecords) {
  RtuBench b;
  b.meter.SetProfileRecord(33590, {900, {0x11, 0x22, 0x33, 0x44, 0x55}});
  b.meter.SetProfileRecord(33599, {9000, {9, 9, 9, 9, 0xFFFF}});
  // File 4, record 3590, 80 registers: the last ten records of the ring.
  const std::string answer = b.Ask(WithModbusCrc(Bytes("01 14 07 06 00 04 0E 06 00 50")), 500);
  // Address, function and byte count; then sub-response length and reference type; then 160 data
  // bytes and the CRC.
  ASSERT_EQ(answer.size(), 3u + 2u + 160u + 2u);
  // Byte count A2 = 162 and sub-response length A1 = 161; the first record is slot 33590 with
  // stamp 900 = 0x00000384.
  EXPECT_EQ(Hex(answer.substr(0, 5 + 16)),
            "01 14 A2 A1 06 00 00 03 84 00 11 00 22 00 33 00 44 00 55 00 00");
  // The tenth record starts 144 bytes into the data: slot 33599, stamp 9000 = 0x2328.
  EXPECT_EQ(Hex(answer.substr(5 + 144, 16)), "00 00 23 28 00 09 00 09 00 09 00 09 FF FF 00 00");
  EXPECT_EQ(ModbusCrc16(answer.substr(0, answer.size() - 2)),
            static_cast<std::uint16_t>(static_cast<std::uint8_t>(answer[answer.size() - 2]) |
                                       static_cast<std::uint8_t>(answer.back()) << 8));
  // Fifteen records from file 1, record 9995 run on into file 2 as the ring does.
  const std::string across = b.Ask(WithModbusCrc(Bytes("01 14 07 06 00 01 27 0B 00 78")), 500);
  EXPECT_EQ(across.size(), 3u + 2u + 240u + 2u);
}

TEST(ZuqMeterRtu, NewUnitAddressAfterTheEcho) {
  RtuBench b;
  const std::string write = WithModbusCrc(Bytes("01 10 00 03 00 02 04 5E 24 00 11"));
  // The echo still carries unit 1; address 0x11 = 17 applies from the next request on.
  EXPECT_EQ(Hex(b.Ask(write)), Hex(WithModbusCrc(Bytes("01 10 00 03 00 02"))));  // echo from unit 1
  EXPECT_EQ(b.meter.Unit(), 17);
  EXPECT_EQ(b.meter.HoldingRegister(4), 0x5E24);
  EXPECT_EQ(b.meter.HoldingRegister(5), 17);
  EXPECT_EQ(b.Ask(WithModbusCrc(Bytes("01 04 00 00 00 03"))), "");
  EXPECT_EQ(b.Ask(WithModbusCrc(Bytes("11 04 00 00 00 03"))).substr(0, 3), Bytes("11 04 06"));
}

TEST(ZuqMeterRtu, NewFrameAndBaudRateAfterTheEcho) {
  RtuBench b;
  // 19200 baud (code 6), odd parity (code 1); the echo still goes at 9600 8E1.
  const std::string write = WithModbusCrc(Bytes("01 10 00 05 00 03 06 6A 93 00 06 00 01"));
  EXPECT_EQ(Hex(b.Ask(write)), Hex(WithModbusCrc(Bytes("01 10 00 05 00 03"))));
  EXPECT_EQ(b.meter.Baud(), 19200u);
  EXPECT_EQ(b.meter.GetParity(), Parity::Odd);
  EXPECT_EQ(b.line.B().Baud(), 19200u);
  EXPECT_EQ(b.line.B().GetParity(), Parity::Odd);
  // A master still at 9600 even parity gets no proper answer any more.
  EXPECT_EQ(b.Ask(WithModbusCrc(Bytes("01 04 00 00 00 03"))).substr(0, 2) == Bytes("01 04"), false);
  b.Master(19200, Parity::Odd);
  EXPECT_EQ(b.Ask(WithModbusCrc(Bytes("01 04 00 00 00 03"))).substr(0, 3), Bytes("01 04 06"));
}

TEST(ZuqMeterRtu, ClockWriteAndTheCommandWithoutTime) {
  RtuBench b;
  b.meter.SetClock(1000);
  // 2000-01-02 00:00:00 = 86400 s = words 0x0001 0x5180.
  EXPECT_EQ(Hex(b.Ask(WithModbusCrc(Bytes("01 10 00 00 00 03 06 3D 71 00 01 51 80")))),
            Hex(WithModbusCrc(Bytes("01 10 00 00 00 03"))));
  EXPECT_EQ(b.meter.Clock(), 86400u);
  // Input registers 29 and 30 hold the clock, high word first.
  EXPECT_EQ(b.meter.InputRegister(29), 0x0001);
  EXPECT_EQ(b.meter.InputRegister(30), 0x5180);
  // A command whose time is zero is still applied and counted, but it leaves the clock as it was.
  b.Ask(WithModbusCrc(Bytes("01 10 00 00 00 03 06 3D 71 00 00 00 00")));
  EXPECT_EQ(b.meter.Clock(), 86400u);
  EXPECT_EQ(b.meter.CommandsApplied(), 2u);
}

TEST(ZuqMeterRtu, SilenceCorruptionAndDelayOnDemand) {
  RtuBench b;
  const std::string ask = WithModbusCrc(Bytes("01 04 00 00 00 03"));
  const std::string good = b.Ask(ask);
  ASSERT_EQ(good.size(), 11u);

  // With corruptCrc the answer keeps its length, but its last two bytes no longer match the CRC of
  // the first nine.
  b.meter.faults.corruptCrc = true;
  std::string bad = b.Ask(ask);
  ASSERT_EQ(bad.size(), 11u);
  EXPECT_NE(bad, good);
  EXPECT_NE(ModbusCrc16(bad.substr(0, 9)),
            static_cast<std::uint16_t>(static_cast<std::uint8_t>(bad[9]) | static_cast<std::uint8_t>(bad[10]) << 8));
  b.meter.faults.corruptCrc = false;

  // truncateBy cuts the last 4 of the 11 bytes.
  b.meter.faults.truncateBy = 4;
  EXPECT_EQ(b.Ask(ask), good.substr(0, 7));
  b.meter.faults.truncateBy = 0;

  // One answer, then silence. Setting -1 afterwards lifts the limit, as the answer that comes
  // further on shows.
  b.meter.faults.answersBeforeSilence = 1;
  EXPECT_EQ(b.Ask(ask), good);
  EXPECT_EQ(b.Ask(ask), "");
  b.meter.faults.answersBeforeSilence = -1;

  // 300 ms plus 400 ms make 700 ms, which is past the 500 ms delay, so the answer is there at the
  // second look.
  b.meter.answerDelayMs = 500;
  EXPECT_EQ(b.Ask(ask, 300), "");  // virtual time: still waiting
  b.p.RunFor(400);
  EXPECT_EQ(b.line.A().GetAll(), good);
}

TEST(ZuqMeterTcp, AnswersWithTheMbapHeader) {
  SimPlatform p;
  SimSocketPair pair(p);
  ZuqMeter meter(p, 1);
  meter.AttachTcp(pair.server());
  meter.SetIdentification(523, 42);
  // MBAP header: transaction 0007, protocol 0000 and a length of 6 that counts the unit byte and
  // the PDU; there is no CRC on TCP. The answer's length 9 is unit, function, byte count and six
  // data bytes; 523 = 0x020B.
  pair.client().PutBlock(Bytes("00 07 00 00 00 06 01 04 00 00 00 03"));
  p.RunFor(10);
  EXPECT_EQ(Hex(pair.client().GetAll()), "00 07 00 00 00 09 01 04 06 02 0B 00 00 00 2A");
  pair.client().PutBlock(Bytes("00 08 00 00 00 06 02 04 00 00 00 03"));  // another unit
  p.RunFor(10);
  EXPECT_EQ(pair.client().GetAll(), "");
  meter.Detach(pair.server());
}

}  // namespace
}  // namespace sim
