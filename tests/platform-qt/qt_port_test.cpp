#include "platform/qt/qt_port.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include "platform/pty.h"
#include "platform/qt/line_marks.h"
#include "qt_test_support.h"

namespace {

using platform::OpenErrorKind;
using platform::Parity;
using platform::PortError;
using platform::PortOpenError;
using platform::qt::QtPort;

// A QtPort on the slave of a fresh pseudo-terminal; the test plays the far
// end on the master. (A pty passes bytes whatever parity or speed is set.)
class QtPortOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_test::EnsureApp();
    pty = platform::OpenPty();
    port.OnTriggerAvail = [this](std::size_t n) {
      counts.push_back(n);
      received += port.GetAll();
    };
  }
  void TearDown() override {
    port.Close();
    platform::ClosePty(pty);
  }
  // Sends from the far end and waits until the port has it all.
  void SendFromFarEnd(const std::string& bytes) {
    const std::size_t want = received.size() + bytes.size();
    ASSERT_TRUE(platform::WriteAllWithTimeout(pty.masterFd, bytes, 1000));
    ASSERT_TRUE(qt_test::PumpUntil([&] { return received.size() >= want; })) << "got " << received.size();
  }
  std::string ReadAtFarEnd(std::size_t n) {
    std::string got;
    qt_test::PumpUntil([&] {
      got += platform::ReadWithTimeout(pty.masterFd, n - got.size(), 5);
      return got.size() >= n;
    });
    return got;
  }

  platform::PtyPair pty;
  QtPort port;
  std::string received;
  std::vector<std::size_t> counts;
};

// 0xFF and NUL are the bytes the line-error marking could confuse.
const std::string kFrame("\x10\x5B\xFE\x5B\x16\xFF\x00\xFF\xFF\x68\xE5", 11);

TEST_F(QtPortOnPty, BytesPassBothWaysAtEveryParity) {
  for (Parity parity : {Parity::None, Parity::Odd, Parity::Even, Parity::Mark, Parity::Space}) {
    SCOPED_TRACE(static_cast<int>(parity));
    port.SetParity(parity);  // before the first open, then on the open port
    if (!port.IsOpen()) port.OpenDevice(pty.slavePath);
    EXPECT_EQ(port.GetParity(), parity);
    received.clear();
    SendFromFarEnd(kFrame);
    EXPECT_EQ(received, kFrame);
    port.PutBlock(kFrame);
    EXPECT_EQ(ReadAtFarEnd(kFrame.size()), kFrame);
  }
}

TEST_F(QtPortOnPty, NonStandardSpeedAndSevenBitTwoStopFormatOpen) {
  port.SetBaud(12345);
  port.SetDataBits(7);
  port.SetStopBits(2);
  port.SetParity(Parity::Even);
  bool opened = false;
  std::vector<std::string> notes;
  port.OnPortOpen = [&] { opened = true; };
  port.OnNote = [&](const std::string& s) { notes.push_back(s); };
  port.OpenDevice(pty.slavePath);
  EXPECT_TRUE(opened);  // fired inside Open
  // The kernel keeps a pty at 8 data bits: said, not fatal.
  EXPECT_NE(std::find(notes.begin(), notes.end(), "7 data bits not applied by pseudo-terminal " + pty.slavePath),
            notes.end());
  EXPECT_EQ(port.DevicePath(), pty.slavePath);
  SendFromFarEnd("/?!\r\n");
  EXPECT_EQ(received, "/?!\r\n");
  port.SetBaud(300);  // changed while open: drained, then applied
  port.PutString("ACK");
  EXPECT_EQ(ReadAtFarEnd(3), "ACK");
}

TEST_F(QtPortOnPty, TriggerAvailReportsTheBytesWaitingAndGetCharServesThemInOrder) {
  port.OnTriggerAvail = [this](std::size_t n) { counts.push_back(n); };
  port.OpenDevice(pty.slavePath);
  ASSERT_TRUE(platform::WriteAllWithTimeout(pty.masterFd, "12345", 1000));
  ASSERT_TRUE(qt_test::PumpUntil([&] { return port.InBuffUsed() == 5; }));
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back(), 5u);
  EXPECT_EQ(port.GetChar(), '1');
  ASSERT_TRUE(platform::WriteAllWithTimeout(pty.masterFd, "678", 1000));
  ASSERT_TRUE(qt_test::PumpUntil([&] { return port.InBuffUsed() == 7; }));
  EXPECT_EQ(counts.back(), 7u);  // what is waiting, not only what came last
  std::string block = "x";
  EXPECT_EQ(port.GetBlock(block, 3), 3u);  // appended, in order, no more than asked
  EXPECT_EQ(block, "x234");
  EXPECT_EQ(port.GetAll(), "5678");
  EXPECT_EQ(port.GetBlock(block, 3), 0u);
  EXPECT_EQ(port.GetChar(), -1);
  EXPECT_EQ(port.InBuffUsed(), 0u);
}

// A handler that pumps messages (a message box from an engine step) while
// more bytes come: they are announced once it returns, with no new data to
// wake the port.
TEST_F(QtPortOnPty, BytesThatCameWhileTheHandlerPumpedAreAnnouncedWhenItReturns) {
  bool pumped = false;
  port.OnTriggerAvail = [&](std::size_t) {
    received += port.GetAll();
    if (pumped) return;
    pumped = true;
    QEventLoop nested;
    QTimer::singleShot(20, [&] { platform::WriteAllWithTimeout(pty.masterFd, "678", 1000); });
    QTimer::singleShot(200, &nested, &QEventLoop::quit);
    nested.exec();
  };
  port.OpenDevice(pty.slavePath);
  ASSERT_TRUE(platform::WriteAllWithTimeout(pty.masterFd, "12345", 1000));
  EXPECT_TRUE(qt_test::PumpUntil([&] { return received.size() >= 8; }, 1000)) << received;
  EXPECT_EQ(received, "12345678");
}

TEST_F(QtPortOnPty, OpenFailuresCarryTheirKind) {
  struct Case {
    const char* name;
    std::function<void(QtPort&)> setup;
    std::string path;
    OpenErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"missing device", [](QtPort&) {}, "/dev/corvant-no-such-tty", OpenErrorKind::NoSuchPort},
      {"nine data bits", [](QtPort& p) { p.SetDataBits(9); }, pty.slavePath, OpenErrorKind::BadByteSize},
      {"zero baud", [](QtPort& p) { p.SetBaud(0); }, pty.slavePath, OpenErrorKind::BadBaudRate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QtPort p;
    c.setup(p);
    try {
      p.OpenDevice(c.path);
      ADD_FAILURE() << "opened";
    } catch (const PortOpenError& e) {
      EXPECT_EQ(e.Kind(), c.kind) << e.what();
    }
    EXPECT_FALSE(p.IsOpen());
  }
}

TEST_F(QtPortOnPty, NumberWithoutDeviceIsNoSuchPort) {
  QtPort p;
  p.SetComNumber(99999);
  try {
    p.Open();
    ADD_FAILURE() << "opened";
  } catch (const PortOpenError& e) {
    EXPECT_EQ(e.Kind(), OpenErrorKind::NoSuchPort);
  }
}

TEST_F(QtPortOnPty, SecondPortObjectOnTheSameDeviceIsAlreadyOpenUntilTheFirstCloses) {
  port.OpenDevice(pty.slavePath);
  QtPort second;
  try {
    second.OpenDevice(pty.slavePath);
    ADD_FAILURE() << "opened twice";
  } catch (const PortOpenError& e) {
    EXPECT_EQ(e.Kind(), OpenErrorKind::AlreadyOpen) << e.what();
  }
  port.Close();
  EXPECT_NO_THROW(second.OpenDevice(pty.slavePath));
  EXPECT_TRUE(second.IsOpen());
}

TEST_F(QtPortOnPty, OutputOnAClosedPortThrows) {
  EXPECT_THROW(port.PutBlock("x"), PortError);
  port.OpenDevice(pty.slavePath);
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_THROW(port.PutChar(0x10), PortError);
}

TEST_F(QtPortOnPty, Rs485OnADeviceWithoutItIsANoteAndThePortWorks) {
  std::vector<std::string> notes;
  port.OnNote = [&](const std::string& s) { notes.push_back(s); };
  port.SetRS485(true);
  port.OpenDevice(pty.slavePath);
  EXPECT_NE(std::find(notes.begin(), notes.end(), "RS-485 mode not supported by " + pty.slavePath), notes.end());
  SendFromFarEnd("ok");
  EXPECT_EQ(received, "ok");
}

// Bytes the far end sent before the port was opened wait in the device; a
// link that discards its input at open starts with only what comes after.
TEST_F(QtPortOnPty, FlushInAtOpenDropsWhatWaitedInTheDevice) {
  ASSERT_TRUE(platform::WriteAllWithTimeout(pty.masterFd, "stale telegram", 1000));
  qt_test::PumpUntil([] { return false; }, 50);
  port.OpenDevice(pty.slavePath);
  port.FlushIn();
  EXPECT_EQ(port.InBuffUsed(), 0u);
  SendFromFarEnd("\xE5");
  EXPECT_EQ(received, "\xE5");
}

TEST_F(QtPortOnPty, LostDeviceClosesThePortAndSaysSo) {
  std::vector<std::string> notes, losses;
  port.OnNote = [&](const std::string& s) { notes.push_back(s); };
  port.OnPortLost = [&](const std::string& why) {
    EXPECT_FALSE(port.IsOpen());
    losses.push_back(why);
  };
  port.OpenDevice(pty.slavePath);
  const std::string path = pty.slavePath;
  platform::ClosePty(pty);  // the far end vanishes: the line hangs up
  ASSERT_TRUE(qt_test::PumpUntil([&] { return !port.IsOpen(); }));
  const auto lost = std::count_if(notes.begin(), notes.end(),
                                  [&](const std::string& n) { return n.rfind("serial port " + path + " lost", 0) == 0; });
  EXPECT_EQ(lost, 1);
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].rfind("serial port " + path + " lost", 0), 0u);
  EXPECT_THROW(port.PutBlock("x"), PortError);
}

TEST(LineMarkDecoder, UndoesTheKernelMarksAcrossReads) {
  struct Case {
    std::vector<std::string> chunks;
    std::string data;
    int marks;
  };
  const std::vector<Case> cases = {
      {{"abc"}, "abc", 0},
      {{std::string("\xFF\xFF", 2)}, "\xFF", 0},
      {{std::string("a\xFF\x00Xb", 5)}, "aXb", 1},
      {{std::string("\xFF", 1), std::string("\x00", 1), "Z"}, "Z", 1},  // split over three reads
      {{std::string("\xFF", 1), std::string("\xFF", 1)}, "\xFF", 0},
      {{std::string("\xFF\x00\x00\xFF\x00\xFF", 6)}, std::string("\x00\xFF", 2), 2},
      // plain runs between marks, and a mark split at the very end of a run
      {{std::string("ab\xFF\xFF" "cd\xFF\x00X" "ef\xFF", 12), std::string("\x00Y" "gh", 4)}, "ab\xFF" "cdXefYgh", 2},
      {{std::string("12\xFF", 3), "a34"}, "12\xFF" "a34", 0},  // not a mark: both kept
  };
  for (const Case& c : cases) {
    platform::qt::LineMarkDecoder d;
    std::string out;
    int marks = 0;
    for (const auto& chunk : c.chunks) marks += d.Feed(chunk.data(), chunk.size(), out);
    EXPECT_EQ(out, c.data);
    EXPECT_EQ(marks, c.marks);
  }
}

}  // namespace
