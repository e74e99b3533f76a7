// The engine as master against libmodbus as the independent server, in real
// time: TCP on loopback and RTU on a pseudo-terminal pair. Few and short.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <functional>
#include <memory>

#include "modbus-engine/modbus_device.h"
#include "platform/memo.h"
#include "platform/qt/port_catalogue.h"
#include "platform/qt/qt_platform.h"
#include "tests/modbus-engine/support/libmodbus_server.h"
#include "tests/modbus-engine/support/core_app.h"
#include "tests/platform-qt/qt_test_support.h"

using testsupport::LibmodbusServer;

namespace {

using testsupport::App;

// One link kind with the name that is used for its test instances.
struct Param {
  LibmodbusServer::Kind kind;
  const char* name;
};
// Prints the link name in gtest messages.
void PrintTo(const Param& c, std::ostream* os) { *os << c.name; }

// Each test gets a new libmodbus server and a device that is already connected to it, through
// loopback TCP or a pseudo-terminal that is reached by a port number.
class ModbusAgainstLibmodbus : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    App();
    server = std::make_unique<LibmodbusServer>(GetParam().kind);
    dev = std::make_unique<TModbusDevice>(platform, &memo);
    // With a 300 timeout and no repeats, a lost answer fails after one send.
    dev->SetTimeout(300);
    dev->SetMaxRepeat(0);
    if (GetParam().kind == LibmodbusServer::Kind::TCP) {
      dev->SetProtocol(mbpTCP);
      dev->SetInterfaceType(mbiEthernet);
      dev->SetEthIP("127.0.0.1");
      dev->SetEthPort(static_cast<std::uint16_t>(server->tcpPort()));
    } else {
      // The RTU side is reached only by number, so the server's slave path is placed on a free
      // number from 700 to 899.
      const auto placed = qt_test::PlaceOnFreeNumber(server->slavePath(), 700, 899);
      ASSERT_TRUE(placed);
      comNumber = *placed;
      dev->SetComNumber(comNumber);
    }
    dev->OnError = [this](TModbusDevice&, int code) { errors.push_back(code); };
    dev->OnConnect = [this](TModbusDevice&) { ++connects; };
    // Reads of holding registers, input registers and discrete inputs share one handler that keeps
    // the raw data bytes; writes only count.
    auto regs = [this](TModbusDevice&, std::uint8_t, std::uint16_t, std::uint16_t, const std::vector<std::uint8_t>& d) {
      data = d;
      ++answers;
    };
    dev->OnReadHoldingRegs = regs;
    dev->OnReadInputRegs = regs;
    dev->OnReadDiscreteInputs = regs;
    dev->OnReadCoils = [this](TModbusDevice&, std::uint8_t, std::uint16_t, std::uint16_t, const std::vector<bool>& c) {
      coils = c;
      ++answers;
    };
    auto confirmed = [this](TModbusDevice&) { ++answers; };
    dev->OnWriteSingleReg = confirmed;
    dev->OnWriteMultiRegs = confirmed;
    dev->OnWriteSingleCoil = confirmed;
    dev->OnWriteMultiCoils = confirmed;
    dev->Connect();
    // A failed ASSERT here skips the test body; success needs OnConnect, not just the absence of
    // errors.
    ASSERT_TRUE(RunUntil([this] { return connects == 1 || !errors.empty(); }, 3000));
    ASSERT_TRUE(dev->Connected()) << "errors: " << errors.size();
  }

  void TearDown() override {
    // The device is disconnected and given time to reach msNone before it is destroyed; the port
    // number is released only when one was placed, since TCP leaves it at 0.
    if (dev) {
      dev->Disconnect();
      RunUntil([this] { return dev->GetState() == msNone; }, 1000);
    }
    dev.reset();
    if (comNumber) platform::qt::PortCatalogue::Unplace(comNumber);
    server.reset();
  }

  bool RunUntil(const std::function<bool()>& done, int ms) { return qt_test::PauseUntil(platform, done, ms); }
  // Waits for the answer (or an error) of the request just queued.
  bool Answered() {
    const int before = answers;
    return RunUntil([&] { return answers > before || !errors.empty(); }, 3000) && errors.empty();
  }

  platform::qt::QtPlatform platform;
  platform::StringMemo memo;
  std::unique_ptr<LibmodbusServer> server;
  std::unique_ptr<TModbusDevice> dev;
  int comNumber = 0;
  int connects = 0;
  int answers = 0;
  std::vector<int> errors;
  std::vector<std::uint8_t> data;
  std::vector<bool> coils;
};

}  // namespace

TEST_P(ModbusAgainstLibmodbus, ReadsAndWritesEveryFunction) {
  server->Holding(4) = 0x0102;
  server->Holding(5) = 0xA0B0;
  server->Input(0) = 521;
  server->Coil(7) = 1;
  server->Discrete(1) = 1;
  server->Discrete(3) = 1;

  // Numbers are 1-based: number 5 reads Holding(4) and Holding(5), giving 01 02 A0 B0, and input
  // number 1 is Input(0) = 521 = 0x0209.
  dev->ReadHoldingRegs(5, 2);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0x01, 0x02, 0xA0, 0xB0}));
  dev->ReadInputRegs(1, 1);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0x02, 0x09}));
  // Numbers 1..4 are discrete 0..3, with 1 and 3 set, so the bits are 0,1,0,1 and the byte is
  // 0x0A.
  dev->ReadDiscreteInputs(1, 4);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(data, std::vector<std::uint8_t>{0x0A});
  // Numbers 7..9 are coils 6..8, and only coil 7 is set.
  dev->ReadCoils(7, 3);
  ASSERT_TRUE(Answered());
  EXPECT_EQ(coils, (std::vector<bool>{false, true, false}));

  dev->WriteSingleReg(10, 0x7777);
  ASSERT_TRUE(Answered());
  dev->WriteMultiRegs(20, 3, {3, 2, 1});
  ASSERT_TRUE(Answered());
  dev->WriteSingleCoil(30, true, false);
  ASSERT_TRUE(Answered());
  dev->WriteMultiCoils(40, 9, {true, false, true, false, false, false, false, false, true}, false);
  ASSERT_TRUE(Answered());

  // Each write lands one below its number: register 10 at 9, registers 20..22 at 19..21, coil 30
  // at 29, and coils 40..48 at 39..47.
  EXPECT_EQ(server->Holding(9), 0x7777);
  EXPECT_EQ(server->Holding(19), 3);
  EXPECT_EQ(server->Holding(21), 1);
  EXPECT_EQ(server->Coil(29), 1);
  EXPECT_EQ(server->Coil(39), 1);
  EXPECT_EQ(server->Coil(40), 0);
  EXPECT_EQ(server->Coil(41), 1);
  EXPECT_EQ(server->Coil(47), 1);
}

TEST_P(ModbusAgainstLibmodbus, ExceptionsAreMapped) {
  struct Case {
    void (*request)(TModbusDevice&);
    int failWith;
    int expected;
  };
  const Case cases[] = {
      {[](TModbusDevice& d) { d.ReadHoldingRegs(1, 1); }, 1, errExUnknownFunction},
      {[](TModbusDevice& d) { d.ReadHoldingRegs(LibmodbusServer::kRegisters, 2); }, 0, errExTooManyRegisters},
      {[](TModbusDevice& d) { d.ReadHoldingRegs(1, 126); }, 0, errExBadAddress},  // quantity above 125
      {[](TModbusDevice& d) { d.ReadInputRegs(1, 1); }, 4, errExReadFailed},
      {[](TModbusDevice& d) { d.WriteSingleReg(1, 1); }, 4, errExWriteFailed},
  };
  // Cases run in turn on one connection; errors is cleared before each case so each one must give
  // exactly one error.
  dev->SetTimeout(1500);  // libmodbus pauses half a second before some exceptions
  for (const auto& c : cases) {
    errors.clear();
    server->failWith = c.failWith;
    c.request(*dev);
    ASSERT_TRUE(RunUntil([this] { return !errors.empty(); }, 3000));
    EXPECT_EQ(errors, std::vector<int>{c.expected});
    // An exception answer leaves the device connected and idle, unlike a timeout.
    EXPECT_EQ(dev->GetState(), msIdle);
  }
}

TEST_P(ModbusAgainstLibmodbus, SilentServerTimesOutAfterMaxRepeatPlusOneSends) {
  server->silent = true;
  // Two repeats mean three sends in all before errNoData is reported.
  dev->SetMaxRepeat(2);
  const int before = server->requestsSeen;
  dev->ReadHoldingRegs(1, 1);
  ASSERT_TRUE(RunUntil([this] { return !errors.empty(); }, 5000));
  EXPECT_EQ(errors, std::vector<int>{errNoData});
  EXPECT_EQ(server->requestsSeen - before, 3);
  // After the final timeout the device drops the connection on its own.
  ASSERT_TRUE(RunUntil([this] { return dev->GetState() == msNone; }, 1000));
  EXPECT_FALSE(dev->Connected());
}

// Every test runs once over TCP and once over RTU, named by the link.
INSTANTIATE_TEST_SUITE_P(Links, ModbusAgainstLibmodbus,
                         ::testing::Values(Param{LibmodbusServer::Kind::TCP, "TCP"}, Param{LibmodbusServer::Kind::RTU, "RTU"}),
                         [](const auto& info) { return std::string(info.param.name); });
