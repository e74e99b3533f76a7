// The engine on the Qt backend in real time: an optical sign-on and data
// readout through the Qt serial port against tools/meter-sim's IEC meter on a
// pseudo-terminal placed on a port number.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "meter-engine/custom_lzqj.h"
#include "platform/qt/port_catalogue.h"
#include "platform/qt/qt_platform.h"
#include "tests/platform-qt/qt_test_support.h"
#include "tools/meter-sim/meter_sim.h"

namespace {

TEST(IecRealTime, SignsOnAndReadsMeterSimThroughTheSerialPort) {
  qt_test::EnsureApp();
  platform::qt::QtPlatform qt;
  const meter_sim::Kind* iec = nullptr;
  for (const auto& k : meter_sim::Kinds())
    if (k.option == "iec") iec = &k;
  ASSERT_NE(iec, nullptr);
  std::string error;
  std::unique_ptr<meter_sim::Line> line = iec->start(qt, {"maker:12345678"}, error);
  ASSERT_TRUE(line) << error;
  const auto number = qt_test::PlaceOnFreeNumber(line->SlavePath(), 900, 999);
  ASSERT_TRUE(number);

  std::vector<std::int32_t> errors;
  std::vector<std::string> readouts;
  int connects = 0, disconnects = 0;
  {
    TLZQJ lzqj(qt);
    lzqj.SetComNumber(*number);
    lzqj.SetLZQJMode(lcmFR);
    lzqj.OnError = [&](TCustomLZQJ&, const std::string&, std::int32_t code) { errors.push_back(code); };
    lzqj.OnConnect = [&](TCustomLZQJ&) { ++connects; };
    lzqj.OnDisconnect = [&](TCustomLZQJ&) { ++disconnects; };
    lzqj.OnMeterReaded = [&](TCustomLZQJ&, const std::string& d, bool crc) {
      if (crc) readouts.push_back(d);
    };
    lzqj.Connect();
    EXPECT_TRUE(qt_test::PumpUntil([&] { return disconnects > 0; }, 30000));
    EXPECT_EQ(errors, std::vector<std::int32_t>{});
    EXPECT_EQ(connects, 1);
    ASSERT_EQ(lzqj.DataList().size(), 2u);
    EXPECT_EQ(lzqj.DataList()[0], "/QVN5zUQ-12345678-VP03.12\r\n");
    EXPECT_EQ(lzqj.DataList()[1].substr(0, 1), "\x02");
    EXPECT_NE(lzqj.DataList()[1].find("!\r\n\x03"), std::string::npos);
    EXPECT_EQ(readouts.size(), 1u);
    EXPECT_EQ(lzqj.typek, "zUQ");
  }
  platform::qt::PortCatalogue::Unplace(*number);
}

}  // namespace
