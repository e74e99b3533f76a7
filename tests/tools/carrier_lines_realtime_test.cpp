// meter-sim's carrier kinds in real time: the modem on a pseudo-terminal with
// a meter behind it, and the GTu module and the radio link on loopback TCP,
// reached through the Qt backend's serial port and socket.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/qt/qt_platform.h"
#include "platform/qt/qt_port.h"
#include "tests/platform-qt/qt_test_support.h"
#include "tests/sim/radio_link.h"
#include "tools/meter-sim/carrier_lines.h"

namespace {

using qt_test::PumpUntil;

// Test end of a port: every announcement of data appends it to `got`, and callers clear `got`
// before a step so they compare only that step's answer.
struct Client {
  platform::qt::QtPort port;
  std::string got;
  Client() {
    port.OnTriggerAvail = [this](std::size_t) { got += port.GetAll(); };
  }
  // Pumps the Qt event loop until `text` turns up in `got` or `ms` run out, and returns whether it
  // turned up.
  bool Await(const std::string& text, int ms = 3000) {
    return PumpUntil([&] { return got.find(text) != std::string::npos; }, ms);
  }
};

class CarrierLinesRealTime : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so the application exists before QtPlatform is
  // built.
  bool app = (qt_test::EnsureApp(), true);
  platform::qt::QtPlatform qt;
};

TEST_F(CarrierLinesRealTime, ModemOnATerminalDialsAndPassesTheMeterThrough) {
  auto setup = meter_sim::ParseModemSetup("9600:8N1");
  ASSERT_TRUE(setup);
  meter_sim::ModemLine line(qt, *setup);
  Client pc;
  pc.port.OpenDevice(line.SlavePath());
  pc.port.PutString("ATE0\r");
  ASSERT_TRUE(pc.Await("\r\nOK\r\n"));
  pc.got.clear();
  pc.port.PutString("ATDT123\r");
  // Dialling gets 6 s instead of the default 3 s.
  ASSERT_TRUE(pc.Await("\r\nCONNECT\r\n", 6000));
  EXPECT_EQ(line.Modem().LastDialled(), "123");
  pc.got.clear();
  // M-Bus short frame: start 0x10, control 0x40, address 1, checksum 0x41 (the sum of the two) and
  // stop 0x16; FarMeter is set to primary address 1.
  pc.port.PutString(std::string("\x10\x40\x01\x41\x16", 5));  // SND_NKE to primary address 1
  // 0xE5 is the M-Bus single-character acknowledgement.
  ASSERT_TRUE(pc.Await("\xE5"));
  EXPECT_EQ(pc.got, "\xE5");
}

// A socket client to the loopback port; `connected` becomes true when the connect callback fires.
struct Connected : Client {
  explicit Connected(std::uint16_t tcpPort) {
    port.SetDeviceLayer(platform::DeviceLayer::Socket);
    port.SetSocketAddress("127.0.0.1");
    port.SetSocketPort(std::to_string(tcpPort));
    port.OnWsConnect = [this] { connected = true; };
    port.Open();
  }
  bool connected = false;
};

TEST_F(CarrierLinesRealTime, ModuleOnLoopbackAsksForItsPasswordAndListsItsMeter) {
  // TCP port 0 is accepted, and ListeningPort then reports a nonzero port.
  auto setup = meter_sim::ParseTcpSetup(meter_sim::TcpKind::Gtu, "0:tajne");
  ASSERT_TRUE(setup);
  meter_sim::TcpLine line(qt, *setup);
  ASSERT_NE(line.ListeningPort(), 0);
  for (int session = 0; session < 2; ++session) {  // each client gets a session of its own
    Connected c(line.ListeningPort());
    ASSERT_TRUE(c.Await("Haslo: "));
    c.got.clear();
    c.port.PutString("tajne\r\n");
    ASSERT_TRUE(c.Await("Polecenie: "));
    c.got.clear();
    c.port.PutString("LIST\r\n");
    ASSERT_TRUE(c.Await("ENDLIST\r\n"));
    // `got` was cleared before the command went out, so the echo of LIST comes first in the
    // answer.
    EXPECT_EQ(c.got, "LIST\r\n001.0000001 [0]\r\nENDLIST\r\n");
    c.port.Close();
    // Runs the event loop for 100 ms with nothing to wait for, so the close is handled before the
    // next client connects.
    PumpUntil([] { return false; }, 100);
  }
  EXPECT_EQ(line.Module()->Sessions(), 2);
}

TEST_F(CarrierLinesRealTime, RadioLinkOnLoopbackAcknowledgesRegistration) {
  auto setup = meter_sim::ParseTcpSetup(meter_sim::TcpKind::Radio, "0");
  ASSERT_TRUE(setup);
  meter_sim::TcpLine line(qt, *setup);
  Connected c(line.ListeningPort());
  // The frame goes out at once, so the test first waits for the connection.
  ASSERT_TRUE(PumpUntil([&] { return c.connected; }));
  c.port.PutString(corvant::sim::EncodeRadioFrame({0, 0, 0, std::string("\x01\x03\x00\x00", 4)}));
  const std::string ack = corvant::sim::EncodeRadioFrame({0, 0, 0, "\x41\x03"});
  ASSERT_TRUE(c.Await(ack));
  EXPECT_EQ(c.got, ack);
}

TEST(CarrierLinesSetup, RejectsBadValues) {
  // Each of these fails a different check: a single part, a format other than 8N1/7E1, a baud with
  // letters, an unknown outcome, and four parts.
  for (const char* bad : {"9600", "9600:8E1", "abc:8N1", "9600:7E1:maybe", "9600:8N1:busy:x"})
    EXPECT_FALSE(meter_sim::ParseModemSetup(bad)) << bad;
  // "radio" is not an option of a gateway, 70000 is above 65535, and an empty option is refused
  // even for GTu.
  EXPECT_FALSE(meter_sim::ParseTcpSetup(meter_sim::TcpKind::Gateway, "4001:radio"));
  EXPECT_FALSE(meter_sim::ParseTcpSetup(meter_sim::TcpKind::Radio, "70000"));
  EXPECT_FALSE(meter_sim::ParseTcpSetup(meter_sim::TcpKind::Gtu, "4001:"));
  const auto gprs = meter_sim::ParseTcpSetup(meter_sim::TcpKind::Gateway, "4001:gprs");
  ASSERT_TRUE(gprs);
  EXPECT_EQ(gprs->kind, meter_sim::TcpKind::Gprs);
  EXPECT_EQ(gprs->tcpPort, 4001);
}

}  // namespace
