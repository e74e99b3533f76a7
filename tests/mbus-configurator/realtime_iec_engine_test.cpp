// The engine on the Qt backend in real time: an optical sign-on and data
// readout, and a sign-on to programming mode with its password, through the
// Qt serial port against tools/meter-sim's IEC meter on a pseudo-terminal
// placed on a port number.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meter-engine/custom_lzqj.h"
#include "platform/qt/port_catalogue.h"
#include "platform/qt/qt_platform.h"
#include "tests/platform-qt/qt_test_support.h"
#include "tools/meter-sim/meter_sim.h"

namespace {

// tools/meter-sim's maker meter on a pseudo-terminal placed on a free port
// number, and the engine on that number with its errors, connects and
// disconnects counted. The engine goes before the port number is unplaced
// and before what its events were recorded into.
class IecRealTime : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_test::EnsureApp();
    qt = std::make_unique<platform::qt::QtPlatform>();
    const meter_sim::Kind* iec = nullptr;
    for (const auto& k : meter_sim::Kinds())
      if (k.option == "iec") iec = &k;
    ASSERT_NE(iec, nullptr);
    std::string error;
    line = iec->start(*qt, {"maker:12345678"}, error);
    ASSERT_TRUE(line) << error;
    number = qt_test::PlaceOnFreeNumber(line->SlavePath(), 900, 999);
    ASSERT_TRUE(number);
  }

  void TearDown() override {
    lzqj.reset();
    if (number) platform::qt::PortCatalogue::Unplace(*number);
  }

  TLZQJ& MakeEngine(TLZQJMode mode) {
    lzqj = std::make_unique<TLZQJ>(*qt);
    lzqj->SetComNumber(*number);
    lzqj->SetLZQJMode(mode);
    lzqj->OnError = [this](TCustomLZQJ&, const std::string&, std::int32_t code) { errors.push_back(code); };
    lzqj->OnConnect = [this](TCustomLZQJ&) { ++connects; };
    lzqj->OnDisconnect = [this](TCustomLZQJ&) { ++disconnects; };
    return *lzqj;
  }

  std::unique_ptr<platform::qt::QtPlatform> qt;
  std::unique_ptr<meter_sim::Line> line;
  std::optional<int> number;
  std::unique_ptr<TLZQJ> lzqj;
  std::vector<std::int32_t> errors;
  std::vector<std::string> readouts;  // readouts with a good check
  std::vector<std::string> log;       // debug lines
  int connects = 0, disconnects = 0;
};

TEST_F(IecRealTime, SignsOnAndReadsMeterSimThroughTheSerialPort) {
  TLZQJ& lzqj = MakeEngine(lcmFR);
  lzqj.OnMeterReaded = [this](TCustomLZQJ&, const std::string& d, bool crc) {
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

// The maker's meter in the register mode: its seed asks for the dynamic
// password, the meter acknowledges "P2(4826)" and the connection waits idle
// until the program leaves.
TEST_F(IecRealTime, MakersMeterAcceptsTheReadingPassword) {
  TLZQJ& lzqj = MakeEngine(lcmRR);
  lzqj.OnDebug = [this](TCustomLZQJ&, const std::string& l) { log.push_back(l); };
  lzqj.Connect();
  EXPECT_TRUE(qt_test::PumpUntil([&] { return connects > 0 && lzqj.MachineState == 1; }, 30000));
  EXPECT_EQ(lzqj.LastCommand, "P2(4826)");
  EXPECT_TRUE(lzqj.FConnected);
  EXPECT_NE(std::find(log.begin(), log.end(), "Status: Connected13 [ms_WaitForAcceptDynamicPass]"), log.end());
  lzqj.Disconnect();
  EXPECT_TRUE(qt_test::PumpUntil([&] { return disconnects > 0; }, 10000));
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  EXPECT_EQ(connects, 1);
}

}  // namespace
