/*
 * Tests PtyMasterPort, which holds the master side of a pseudo-terminal and plays the meter while
 * a QtPort opens its slave path as the program. Bytes cross in both directions. The master stays
 * usable while programs open and close the slave. With pacing on, its output leaves at the line's
 * character time.
 */
#include "platform/qt/pty_port.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "platform/qt/qt_port.h"
#include "qt_test_support.h"

namespace {

using platform::qt::PtyMasterPort;
using platform::qt::QtPort;

TEST(PtyMasterPort, FarEndOnTheMasterTalksToAQtPortOnTheSlaveAcrossReopens) {
  qt_test::EnsureApp();
  PtyMasterPort meter;
  std::string atMeter;
  std::vector<std::size_t> counts;
  meter.OnTriggerAvail = [&](std::size_t n) {
    counts.push_back(n);
    atMeter += meter.GetAll();
  };
  bool opened = false;
  meter.OnPortOpen = [&] { opened = true; };
  meter.SetBaud(2400);
  meter.SetParity(platform::Parity::Even);  // stored only
  meter.Open();
  ASSERT_TRUE(opened);
  ASSERT_FALSE(meter.SlavePath().empty());

  // Two rounds show that the master keeps working after the slave is closed and opened again.
  // atMeter is cleared at the end of each round so the next round counts its own five bytes.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    QtPort program;
    std::string atProgram;
    program.OnTriggerAvail = [&](std::size_t) { atProgram += program.GetAll(); };
    program.OpenDevice(meter.SlavePath());
    program.PutBlock("\x10\x40\xFE\x3E\x16");
    ASSERT_TRUE(qt_test::PumpUntil([&] { return atMeter.size() == 5; }));
    EXPECT_EQ(atMeter, "\x10\x40\xFE\x3E\x16");
    EXPECT_FALSE(counts.empty());
    meter.PutChar(0xE5);
    ASSERT_TRUE(qt_test::PumpUntil([&] { return atProgram.size() == 1; }));
    EXPECT_EQ(atProgram, "\xE5");
    atMeter.clear();
    program.Close();  // the master sees no hang-up; the next program may open
  }
  EXPECT_EQ(meter.GetParity(), platform::Parity::Even);
  meter.Close();
  EXPECT_FALSE(meter.IsOpen());
  // Once the port is closed, writing throws rather than dropping the data.
  EXPECT_THROW(meter.PutBlock("x"), platform::PortError);
}

// Paced output leaves at the character time of the port's settings, in
// pieces, so the program sees a long answer arrive bit by bit as on a line.
TEST(PtyMasterPort, PacedOutputTakesItsWireTimeAndArrivesInPieces) {
  qt_test::EnsureApp();
  PtyMasterPort meter;
  meter.SetBaud(9600);
  meter.SetParity(platform::Parity::Even);  // 11 bits a character
  meter.SetPaced(true);
  meter.Open();
  QtPort program;
  std::string atProgram;
  int pieces = 0;
  program.OnTriggerAvail = [&](std::size_t) {
    ++pieces;
    atProgram += program.GetAll();
  };
  program.OpenDevice(meter.SlavePath());
  const std::string answer(64, '\x5A');
  QElapsedTimer clock;
  clock.start();
  meter.PutBlock(answer);
  ASSERT_TRUE(qt_test::PumpUntil([&] { return atProgram.size() == answer.size(); }));
  // At 9600 baud with 11 bits a character, each character takes about 1.15 ms, so 64 characters
  // need 73.3 ms. The check allows 1 ms less than that.
  const double wireMs = 64 * 11 * 1000.0 / 9600;  // 73.3 ms
  EXPECT_GE(static_cast<double>(clock.elapsed()), wireMs - 1);
  // At least two callbacks show that the answer reached the program in pieces, not in one read.
  EXPECT_GE(pieces, 2);
  EXPECT_EQ(atProgram, answer);
}

}  // namespace
