// meter-sim's IEC line in real time: the Qt serial port on the terminal's far
// end signs on at 300 Bd, moves to the agreed rate right after the option
// select as a program does, and reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/qt/qt_platform.h"
#include "platform/qt/qt_port.h"
#include "tests/platform-qt/qt_test_support.h"
#include "tools/meter-sim/meter_sim.h"

namespace {

const std::string SOH = "\x01", STX = "\x02", ETX = "\x03", ACK = "\x06", CRLF = "\r\n";

// Block check character: the XOR of every byte given.
char Xor(const std::string& s) {
  unsigned char x = 0;
  for (unsigned char c : s) x ^= c;
  return static_cast<char>(x);
}

struct MeterSimIec : ::testing::Test {
  // Starts the line of the "iec" kind with the given meters. The port then opens the terminal's
  // far end at 300 Bd, 7E1, the sign-on setting of IEC 62056-21.
  void Start(const std::vector<std::string>& meters) {
    const meter_sim::Kind* iec = nullptr;
    for (const auto& k : meter_sim::Kinds())
      if (k.option == "iec") iec = &k;
    ASSERT_NE(iec, nullptr);
    std::string error;
    line = iec->start(qt, meters, error);
    ASSERT_TRUE(line) << error;
    port.SetDataBits(7);
    port.SetParity(platform::Parity::Even);
    port.SetBaud(300);
    port.OpenDevice(line->SlavePath());
    port.OnTriggerAvail = [this](std::size_t) { rx += port.GetAll(); };
  }
  // Sends and waits until the answer ends with `end` (or the time is up).
  std::string Ask(const std::string& bytes, const std::string& end, int ms = 8000) {
    rx.clear();
    port.PutBlock(bytes);
    // Returns what has arrived by then, whether or not `end` came.
    qt_test::PumpUntil([&] { return rx.size() >= end.size() && rx.compare(rx.size() - end.size(), end.size(), end) == 0; }, ms);
    return rx;
  }
  void TearDown() override {
    port.OnTriggerAvail = nullptr;
    port.Close();
  }

  bool app = (qt_test::EnsureApp(), true);
  platform::qt::QtPlatform qt;
  std::unique_ptr<meter_sim::Line> line;
  platform::qt::QtPort port;
  std::string rx;
};

TEST_F(MeterSimIec, SignOnAndReadoutAtTheAgreedRate) {
  ASSERT_NO_FATAL_FAILURE(Start({"maker:12345678"}));
  EXPECT_EQ(Ask("/?!" + CRLF, CRLF), "/QVN5zUQ-12345678-VP03.12" + CRLF);
  rx.clear();
  // ACK "050": baud character 5 for 9600 Bd and mode 0, a readout. The port switches rate right
  // after sending, without waiting for anything.
  port.PutBlock(ACK + "050" + CRLF);
  port.SetBaud(9600);
  // The readout ends with ETX and one BCC byte, so the loop waits until the last-but-one byte is
  // ETX.
  ASSERT_TRUE(qt_test::PumpUntil([&] { return rx.size() > 2 && rx[rx.size() - 2] == '\x03'; }, 8000)) << rx;
  ASSERT_EQ(rx[0], '\x02');
  // substr(1, size - 2) runs from just after STX up to and including ETX, the range the BCC
  // covers.
  EXPECT_EQ(Xor(rx.substr(1, rx.size() - 2)), rx.back());
  EXPECT_NE(rx.find("C.1.0(12345678)" + CRLF), std::string::npos);
  // The last five bytes are "!", CR, LF, ETX and the BCC.
  EXPECT_EQ(rx.substr(rx.size() - 5, 3), "!" + CRLF);
}

TEST_F(MeterSimIec, OnlyTheAddressedMeterOfTheLineAnswersAndTakesItsPassword) {
  ASSERT_NO_FATAL_FAILURE(Start({"maker:11111111", "lzqj:22222222"}));
  // Only the meter whose number is in the request answers; the maker meter stays silent.
  EXPECT_EQ(Ask("/?22222222!" + CRLF, CRLF), "/EMH5LZQJ-22222222-V3.10" + CRLF);
  port.SetBaud(300);
  EXPECT_EQ(Ask("/?11111111!" + CRLF, CRLF), "/QVN5zUQ-11111111-VP03.12" + CRLF);
  rx.clear();
  // Mode 1: the meter opens with a P0 command framed as SOH ... ETX BCC, the BCC counted from
  // after SOH.
  port.PutBlock(ACK + "051" + CRLF);
  port.SetBaud(9600);
  const std::string p0 = "P0" + STX + "(1A2B)" + ETX;
  ASSERT_TRUE(qt_test::PumpUntil([&] { return rx.size() >= p0.size() + 2; }, 8000)) << rx;
  EXPECT_EQ(rx, SOH + p0 + Xor(p0));
  const std::string p2 = "P2" + STX + "(4826)" + ETX;
  // The program's P2 password command is answered with a single ACK.
  EXPECT_EQ(Ask(SOH + p2 + Xor(p2), ACK), ACK);
}

}  // namespace
