// The engine as slave against libmodbus's client as the independent master,
// in real time: TCP on loopback and RTU on a pseudo-terminal pair. The client
// runs in its own thread while the test pumps the engine's loop.
#include <gtest/gtest.h>
#include <modbus.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "modbus-engine/modbus_device.h"
#include "platform/memo.h"
#include "platform/pty.h"
#include "platform/qt/port_catalogue.h"
#include "platform/qt/qt_platform.h"
#include "platform/qt/qt_port.h"
#include "tests/modbus-engine/support/core_app.h"
#include "tests/platform-qt/qt_test_support.h"
#include "tests/sim/modbus_crc.h"

namespace {

using testsupport::App;

// Tests the Modbus engine as a slave against libmodbus as an independent master, over TCP on
// loopback and RTU on a pseudo-terminal pair. The fixture is parameterised by link: it builds a
// TModbusDevice, starts it listening, waits for its OnListen callback and only then creates the
// libmodbus client. TearDown undoes this in reverse order. libmodbus calls block, so Client runs
// each one on a worker thread while the test thread pumps the Qt platform's loop, which is what
// lets the engine answer. The write callbacks append a tag to events, so tests can check which
// handlers fired and in what order.
enum class Link { TCP, RTU };
void PrintTo(Link l, std::ostream* os) { *os << (l == Link::TCP ? "TCP" : "RTU"); }

class SlaveAgainstLibmodbus : public ::testing::TestWithParam<Link> {
 protected:
  void SetUp() override {
    App();
    dev = std::make_unique<TModbusDevice>(platform, &memo);
    dev->OnListen = [this](TModbusDevice&) { ++listens; };
    // note returns a callback that records the given tag; the tag is a string literal captured by
    // pointer, so it outlives the callback.
    auto note = [this](const char* name) { return [this, name](TModbusDevice&) { events.push_back(name); }; };
    dev->OnWriteSingleReg = note("wsr");
    dev->OnWriteMultiRegs = note("wmr");
    dev->OnWriteSingleCoil = note("wsc");
    dev->OnWriteMultiCoils = note("wmc");
    if (GetParam() == Link::TCP) {
      dev->SetProtocol(mbpTCP);
      dev->SetInterfaceType(mbiEthernet);
      dev->SetEthIP("127.0.0.1");
      // Port 0 lets the system pick a free TCP port; NewClient reads the real port back through
      // ListeningPort.
      dev->SetEthPort(0);
    } else {
      pty = platform::OpenPty();
      // Registers the pty's slave path under a free COM number from 900 to 999; comNumber stays 0
      // until this succeeds, and TearDown only unplaces a non-zero number.
      const auto placed = qt_test::PlaceOnFreeNumber(pty.slavePath, 900, 999);
      ASSERT_TRUE(placed);
      comNumber = *placed;
      dev->SetComNumber(comNumber);
    }
    dev->Listen();
    // Listening completes asynchronously, so the client is created only after OnListen has fired,
    // waiting at most 3 s.
    ASSERT_TRUE(Pump([this] { return listens > 0; }, 3000));
    ctx = NewClient();
    ASSERT_NE(ctx, nullptr);
  }

  void TearDown() override {
    // The client goes first, then the engine is disconnected and pumped until it reports msNone,
    // and only then are the device, the COM number and the pty released.
    FreeClient(ctx);
    if (dev) {
      dev->Disconnect();
      Pump([this] { return dev->GetState() == msNone; }, 1000);
    }
    dev.reset();
    if (comNumber) platform::qt::PortCatalogue::Unplace(comNumber);
    platform::ClosePty(pty);
  }

  modbus_t* NewClient() {
    modbus_t* c = nullptr;
    if (GetParam() == Link::TCP) {
      // If the port object is not a QtPort, port 0 is used, the connect fails and NewClient
      // returns nullptr.
      const auto* port = dynamic_cast<platform::qt::QtPort*>(dev->PortObject());
      c = modbus_new_tcp("127.0.0.1", port ? port->ListeningPort() : 0);
      if (!c) return nullptr;
      bool ok = false;
      // modbus_connect blocks until the engine accepts, which needs the loop pumped, so it runs
      // through Client.
      Client([&] { ok = modbus_connect(c) == 0; });
      // The comma expression frees the context and then returns nullptr.
      if (!ok) return modbus_free(c), nullptr;
    } else {
      c = modbus_new_rtu(pty.slavePath.c_str(), 9600, 'N', 8, 1);
      if (!c) return nullptr;
      // The RTU branch has no modbus_connect: libmodbus writes to the pty master fd, and the
      // engine holds the slave side through its COM number.
      modbus_set_socket(c, pty.masterFd);  // the client works on the pty master
    }
    modbus_set_slave(c, 1);
    modbus_set_response_timeout(c, 1, 0);
    return c;
  }

  void FreeClient(modbus_t*& c) {
    if (!c) return;
    // On RTU the socket is the pty master, which belongs to pty and is closed by ClosePty, so it
    // is detached with -1 rather than closed.
    if (GetParam() == Link::TCP)
      modbus_close(c);
    else
      modbus_set_socket(c, -1);
    modbus_free(c);
    c = nullptr;
  }

  bool Pump(const std::function<bool()>& done, int ms) { return qt_test::PauseUntil(platform, done, ms); }

  // Runs one client call in its own thread while the engine's loop runs here.
  void Client(const std::function<void()>& call) {
    // Captures by reference stay valid because join waits for the thread even when the 10 s pump
    // gives up.
    std::atomic<bool> finished{false};
    std::thread t([&] {
      call();
      finished = true;
    });
    Pump([&] { return finished.load(); }, 10000);
    t.join();
  }

  // Sends a raw request (unit onwards; libmodbus adds header or CRC) and
  // returns the PDU of the answer, or empty when none came.
  std::string Raw(std::initializer_list<int> request) {
    std::vector<std::uint8_t> req;
    for (int b : request) req.push_back(static_cast<std::uint8_t>(b));
    std::uint8_t rsp[MODBUS_MAX_ADU_LENGTH];
    int n = -1;
    Client([&] {
      if (modbus_send_raw_request(ctx, req.data(), static_cast<int>(req.size())) > 0)
        n = modbus_receive_confirmation(ctx, rsp);
    });
    // n stays -1 if sending failed, and a failed receive is also non-positive; both give an empty
    // string.
    if (n <= 0) return {};
    // Strips the header and, on RTU, the CRC. For example, an RTU answer 01 83 03 plus CRC has n =
    // 5, header 1 and tail 2, which leaves the two-byte PDU 83 03.
    const int header = modbus_get_header_length(ctx);
    const int tail = GetParam() == Link::RTU ? 2 : 0;
    return std::string(reinterpret_cast<char*>(rsp) + header, static_cast<std::size_t>(n - header - tail));
  }

  platform::qt::QtPlatform platform;
  platform::StringMemo memo;
  std::unique_ptr<TModbusDevice> dev;
  platform::PtyPair pty;
  modbus_t* ctx = nullptr;
  int comNumber = 0;
  int listens = 0;
  std::vector<std::string> events;
};

// Each value is cast to char, so only its low byte is kept.
std::string Pdu(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST_P(SlaveAgainstLibmodbus, ServesReadsAndWritesOfRegistersAndCoils) {
  dev->Set_MapData({10, 11, 12, 0xBEEF});
  dev->Set_CoilData({true, false, true});

  std::uint16_t regs[4] = {};
  std::uint8_t bits[3] = {};
  int rcRegs = 0, rcBits = 0;
  Client([&] {
    // Reads from address 1, so the expected values are image entries 1 to 3: 11, 12 and 0xBEEF.
    rcRegs = modbus_read_registers(ctx, 1, 3, regs);
    rcBits = modbus_read_bits(ctx, 0, 3, bits);
  });
  ASSERT_EQ(rcRegs, 3);
  EXPECT_EQ(regs[0], 11);
  EXPECT_EQ(regs[2], 0xBEEF);
  ASSERT_EQ(rcBits, 3);
  EXPECT_EQ(bits[0], 1);
  EXPECT_EQ(bits[1], 0);
  EXPECT_EQ(bits[2], 1);

  const std::uint16_t values[3] = {7, 8, 9};
  // Coils 400 to 409 get 1, 1, then seven 0s, then 1.
  const std::uint8_t coils[10] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  int rc[4] = {};
  Client([&] {
    rc[0] = modbus_write_register(ctx, 100, 0x4321);
    rc[1] = modbus_write_registers(ctx, 200, 3, values);
    rc[2] = modbus_write_bit(ctx, 300, 1);
    rc[3] = modbus_write_bits(ctx, 400, 10, coils);
  });
  EXPECT_EQ(rc[0], 1);
  EXPECT_EQ(rc[1], 3);
  EXPECT_EQ(rc[2], 1);
  EXPECT_EQ(rc[3], 10);
  // One tag for each write function, in the order the calls were made.
  EXPECT_EQ(events, (std::vector<std::string>{"wsr", "wmr", "wsc", "wmc"}));

  // Sized to reach address 202, the last register written; 410 does the same for coil 409.
  std::vector<std::uint16_t> image(203);
  dev->Get_MapData(image);
  EXPECT_EQ(image[100], 0x4321);
  EXPECT_EQ(image[200], 7);
  EXPECT_EQ(image[202], 9);
  std::vector<bool> coilImage(410);
  dev->Get_CoilData(coilImage);
  EXPECT_TRUE(coilImage[300]);
  EXPECT_TRUE(coilImage[400]);
  EXPECT_TRUE(coilImage[401]);
  EXPECT_FALSE(coilImage[402]);
  EXPECT_TRUE(coilImage[409]);
}

TEST_P(SlaveAgainstLibmodbus, UnservedFunctionGetsIllegalFunction) {
  std::uint16_t regs[1];
  std::uint8_t bits[1];
  int rc[2] = {};
  int err[2] = {};
  Client([&] {
    rc[0] = modbus_read_input_registers(ctx, 0, 1, regs);
    // errno is per thread, so it is read inside the worker right after each call.
    err[0] = errno;
    rc[1] = modbus_read_input_bits(ctx, 0, 1, bits);
    err[1] = errno;
  });
  EXPECT_EQ(rc[0], -1);
  EXPECT_EQ(err[0], EMBXILFUN);
  EXPECT_EQ(rc[1], -1);
  EXPECT_EQ(err[1], EMBXILFUN);
}

TEST_P(SlaveAgainstLibmodbus, RequestForAnotherUnitGetsNoAnswer) {
  // Unit 2 is not this slave. The 300 ms timeout keeps the expected wait short, and the engine
  // must be idle again afterwards.
  modbus_set_slave(ctx, 2);
  modbus_set_response_timeout(ctx, 0, 300000);
  std::uint16_t reg = 0;
  int rc = 0, err = 0;
  Client([&] {
    rc = modbus_read_registers(ctx, 0, 1, &reg);
    err = errno;
  });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, ETIMEDOUT);
  EXPECT_EQ(dev->GetState(), msIdleSlave);
}

TEST_P(SlaveAgainstLibmodbus, CountsAndRangesOutsideTheLimitsGetExceptionsNotMemory) {
  struct Case {
    const char* name;
    std::initializer_list<int> request;
    std::string answer;
  };
  // Exceptions set the high bit of the function code. 126 registers exceeds the 125 limit, which
  // gives exception 3; 0xFFF0 + 0x7D runs past the image, which gives 2. Writing 2 registers needs
  // byte count 4, not 2, and 2001 coils exceeds the 2000 limit.
  const Case cases[] = {
      {"126 registers", {1, 3, 0, 0, 0, 126}, Pdu({0x83, 3})},
      {"registers past the image", {1, 3, 0xFF, 0xF0, 0, 0x7D}, Pdu({0x83, 2})},
      {"2001 coils", {1, 1, 0, 0, 0x07, 0xD1}, Pdu({0x81, 3})},
      {"coils past the image", {1, 1, 0xFF, 0xFF, 0, 2}, Pdu({0x81, 2})},
      {"byte count that does not match", {1, 16, 0, 0, 0, 2, 2, 0, 1}, Pdu({0x90, 3})},
      {"registers written past the image", {1, 16, 0xFF, 0xFF, 0, 2, 4, 0, 1, 0, 2}, Pdu({0x90, 2})},
      {"no coils written", {1, 15, 0, 0, 0, 0, 0}, Pdu({0x8F, 3})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Raw(c.request), c.answer);
  }
  // Rejected writes must not reach any write callback.
  EXPECT_TRUE(events.empty());
  // Still serving afterwards.
  EXPECT_EQ(Raw({1, 6, 0, 1, 0, 5}), Pdu({6, 0, 1, 0, 5}));
}

using RtuSlaveAgainstLibmodbus = SlaveAgainstLibmodbus;

// Line noise and a request cut off, each followed by a pause: the client's
// next request is answered.
TEST_P(RtuSlaveAgainstLibmodbus, NoiseOrACutOffRequestBeforeAPauseCostsNoAnswer) {
  dev->Set_MapData({0, 42});
  // The second entry is the first 5 bytes of a read of register 1, cut off before its CRC.
  const std::string noise[] = {std::string("\xFF", 1), std::string("\x01\x03\x00\x01\x00", 5)};
  for (const auto& bytes : noise) {
    SCOPED_TRACE(bytes.size());
    // Written straight to the master fd, bypassing libmodbus.
    ASSERT_EQ(::write(pty.masterFd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // A predicate that is always false just runs the loop for 30 ms, leaving a silent gap on the
    // line.
    Pump([] { return false; }, 30);
    std::uint16_t reg = 0;
    int rc = 0;
    Client([&] { rc = modbus_read_registers(ctx, 1, 1, &reg); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(reg, 42);
  }
}

// Bytes ahead of the client's request, written straight to the pty with real
// pauses, so that each write reaches the slave in one piece, as a
// pseudo-terminal hands it over: the request after them is answered every
// time.
TEST_P(RtuSlaveAgainstLibmodbus, RequestAfterOtherBytesAndARealPauseIsAnswered) {
  struct Write {
    int pauseMs;  // before the write
    std::string bytes;
  };
  struct Case {
    const char* name;
    std::vector<Write> ahead;
    int pauseMs;  // before the client's request
  };
  const Case cases[] = {
      {"a stray byte, 6 ms", {{0, std::string("\xFF", 1)}}, 6},
      {"a stray byte, 8 ms", {{0, std::string("\xFF", 1)}}, 8},
      {"a stray byte, 10 ms", {{0, std::string("\x00", 1)}}, 10},
      {"unit 2 asked and answering, 10 ms",
       {{0, sim::WithModbusCrc(Pdu({2, 3, 0, 0, 0, 1}))}, {4, sim::WithModbusCrc(Pdu({2, 3, 2, 0, 5}))}},
       10},
  };
  dev->Set_MapData({0, 42});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs three rounds, so an answer that only sometimes comes shows up as a failure.
    for (int round = 0; round < 3; ++round) {
      std::uint16_t reg = 0;
      int rc = 0;
      bool written = true;
      // The pauses and writes happen on the worker, so the engine's loop keeps running through
      // every gap.
      Client([&] {
        for (const auto& w : c.ahead) {
          std::this_thread::sleep_for(std::chrono::milliseconds(w.pauseMs));
          // Any short write clears written.
          written &= ::write(pty.masterFd, w.bytes.data(), w.bytes.size()) == static_cast<ssize_t>(w.bytes.size());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        rc = modbus_read_registers(ctx, 1, 1, &reg);
      });
      ASSERT_TRUE(written);
      EXPECT_EQ(rc, 1) << "round " << round;
      EXPECT_EQ(reg, 42) << "round " << round;
    }
  }
}

using TcpSlaveAgainstLibmodbus = SlaveAgainstLibmodbus;

// A client that connects first and sends nothing does not keep the next one
// waiting.
TEST_P(TcpSlaveAgainstLibmodbus, SilentClientDoesNotHoldUpTheNext) {
  dev->Set_MapData({0, 42});
  // The fixture's client is dropped first, so the silent client is the only one connected when the
  // count is checked.
  FreeClient(ctx);
  Pump([] { return false; }, 50);
  const auto* port = dynamic_cast<platform::qt::QtPort*>(dev->PortObject());
  ASSERT_NE(port, nullptr);
  modbus_t* silent = modbus_new_tcp("127.0.0.1", port->ListeningPort());
  ASSERT_NE(silent, nullptr);
  bool connected = false;
  Client([&] { connected = modbus_connect(silent) == 0; });
  ASSERT_TRUE(connected);
  // Confirms the engine has accepted the silent connection before the second client connects.
  ASSERT_TRUE(Pump([this] { return dev->ClientCount() == 1; }, 1000));
  ctx = NewClient();
  ASSERT_NE(ctx, nullptr);
  std::uint16_t reg = 0;
  int rc = 0;
  Client([&] { rc = modbus_read_registers(ctx, 1, 1, &reg); });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(reg, 42);
  // Both connections are still open while the second one is served.
  EXPECT_EQ(dev->ClientCount(), 2u);
  modbus_close(silent);
  modbus_free(silent);
}

TEST_P(TcpSlaveAgainstLibmodbus, ServesTheNextClientAfterOneLeaves) {
  dev->Set_MapData({0, 42});
  FreeClient(ctx);
  Pump([] { return false; }, 50);  // the engine sees the first client go
  ctx = NewClient();
  ASSERT_NE(ctx, nullptr);
  std::uint16_t reg = 0;
  int rc = 0;
  Client([&] { rc = modbus_read_registers(ctx, 1, 1, &reg); });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(reg, 42);
  EXPECT_EQ(listens, 3);  // the listening port, then one per client
}

// The base fixture runs on both links; each alias runs its tests only on the one link they apply
// to.
INSTANTIATE_TEST_SUITE_P(Links, SlaveAgainstLibmodbus, ::testing::Values(Link::TCP, Link::RTU),
                         [](const auto& info) { return std::string(info.param == Link::TCP ? "TCP" : "RTU"); });
INSTANTIATE_TEST_SUITE_P(Links, RtuSlaveAgainstLibmodbus, ::testing::Values(Link::RTU),
                         [](const auto&) { return std::string("RTU"); });
INSTANTIATE_TEST_SUITE_P(Links, TcpSlaveAgainstLibmodbus, ::testing::Values(Link::TCP),
                         [](const auto&) { return std::string("TCP"); });

}  // namespace
