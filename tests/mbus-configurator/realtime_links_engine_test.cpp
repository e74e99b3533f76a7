// The engine's carrier links on the Qt backend in real time: a modem of
// tools/meter-sim on a pseudo-terminal placed on a port number, dialled and
// hung up through the Qt serial port; and meter-sim's GTu module on loopback
// TCP, signed on and read through the Qt socket.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "meter-engine/custom_lzqj.h"
#include "platform/qt/port_catalogue.h"
#include "platform/qt/qt_platform.h"
#include "tests/platform-qt/qt_test_support.h"
#include "tools/meter-sim/carrier_lines.h"

namespace {

// Records what the engine reports: error codes, readouts whose check passed, and counts of modem
// connects, meter disconnects and disconnects. The handlers capture this object, so it must
// outlive the engine bound to it.
struct Events {
  std::vector<std::int32_t> errors;
  std::vector<std::string> readouts;
  int modemConnects = 0, meterDisconnects = 0, disconnects = 0;
  void Bind(TLZQJ& lzqj) {
    lzqj.OnError = [this](TCustomLZQJ&, const std::string&, std::int32_t code) { errors.push_back(code); };
    lzqj.OnModemConnect = [this](TCustomLZQJ&) { ++modemConnects; };
    lzqj.OnMeterDisconnect = [this](TCustomLZQJ&) { ++meterDisconnects; };
    lzqj.OnDisconnect = [this](TCustomLZQJ&) { ++disconnects; };
    lzqj.OnMeterReaded = [this](TCustomLZQJ&, const std::string& d, bool crc) {
      if (crc) readouts.push_back(d);
    };
  }
};

TEST(LinksRealTime, DialsMeterSimsModemAndHangsUp) {
  qt_test::EnsureApp();
  platform::qt::QtPlatform qt;
  auto setup = meter_sim::ParseModemSetup("9600:8N1");
  ASSERT_TRUE(setup);
  meter_sim::ModemLine line(qt, *setup);
  const auto number = qt_test::PlaceOnFreeNumber(line.SlavePath(), 900, 999);
  ASSERT_TRUE(number);
  Events ev;
  {
    TLZQJ lzqj(qt);
    lzqj.SetComNumber(*number);
    lzqj.SetComSpeed(9600);
    lzqj.SetLZQJMode(lcmRRW);
    lzqj.SetModemTransmission(true);
    lzqj.SetPCWithGSMModem(true);
    lzqj.SetModemDialNumber("600100200");
    ev.Bind(lzqj);
    lzqj.Connect();
    // Waiting for either event lets a failed dial end the wait early; the counts then tell which
    // happened.
    ASSERT_TRUE(qt_test::PumpUntil([&] { return ev.modemConnects > 0 || ev.disconnects > 0; }, 30000));
    EXPECT_EQ(ev.modemConnects, 1);
    EXPECT_TRUE(line.Modem().InCall());
    EXPECT_EQ(line.Modem().LastDialled(), "600100200");
    // Dial mode T and the number above are what the engine sent to the modem.
    EXPECT_EQ(line.Modem().LastDialMode(), 'T');
    lzqj.Disconnect();
    EXPECT_TRUE(qt_test::PumpUntil([&] { return ev.disconnects > 0; }, 30000));
    // Disconnect ends the call on the modem's side too.
    EXPECT_FALSE(line.Modem().InCall());
    EXPECT_EQ(ev.errors, std::vector<std::int32_t>{});
  }
  platform::qt::PortCatalogue::Unplace(*number);
}

TEST(LinksRealTime, ReadsMeterSimsModuleOverLoopback) {
  qt_test::EnsureApp();
  platform::qt::QtPlatform qt;
  // The module's setup and SetDRWPassword carry the same password. The engine is pointed at
  // whatever port the line reports listening on.
  auto setup = meter_sim::ParseTcpSetup(meter_sim::TcpKind::Gtu, "0:tajne");
  ASSERT_TRUE(setup);
  meter_sim::TcpLine line(qt, *setup);
  ASSERT_NE(line.ListeningPort(), 0);
  Events ev;
  TLZQJ lzqj(qt);
  lzqj.SetEthIP("127.0.0.1");
  lzqj.SetEthPort(line.ListeningPort());
  lzqj.SetWithTransparentETH(true);
  lzqj.SetGTusmModemTransmission(true);
  lzqj.SetDRWPassword("tajne");
  // This number must appear in the readout's first line, as the prefix check below tests.
  lzqj.SetNo485("001.0000001");
  lzqj.SetLZQJMode(lcmGTuFR);
  ev.Bind(lzqj);
  lzqj.Connect();
  // Signing on to the module counts as the modem connect; the read is started only after it.
  ASSERT_TRUE(qt_test::PumpUntil([&] { return ev.modemConnects > 0 || ev.disconnects > 0; }, 20000));
  ASSERT_EQ(ev.modemConnects, 1);
  lzqj.ReadByModem();
  ASSERT_TRUE(qt_test::PumpUntil([&] { return ev.meterDisconnects > 0 || ev.disconnects > 0; }, 30000));
  ASSERT_EQ(ev.readouts.size(), 1u);
  // rfind at 0 is a prefix test on the readout's identification line.
  EXPECT_EQ(ev.readouts[0].rfind("/QVN5zUQ-001.0000001-", 0), 0u) << ev.readouts[0];
  EXPECT_EQ(ev.errors, std::vector<std::int32_t>{});
  EXPECT_EQ(lzqj.GTuMeterIndex, 0);
  lzqj.Disconnect();
  EXPECT_TRUE(qt_test::PumpUntil([&] { return ev.disconnects > 0; }, 10000));
}

}  // namespace
