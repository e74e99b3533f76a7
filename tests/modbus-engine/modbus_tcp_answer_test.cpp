// The TCP master takes as its answer only the frame that answers the request
// it sent last: same transaction identifier, protocol identifier 0, and a
// length field that counts the answer's bytes. Anything else is dropped and
// the wait goes on until the request's time limit. A scripted server answers
// in virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "modbus-engine/modbus_device.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/hex_text.h"

using platform::sim::SimPlatform;
using platform::sim::SimPort;
using platform::sim::SimSocketServer;

namespace {

using corvant::sim::Bytes;
using corvant::sim::Hex;

std::string Mbap(std::uint16_t transaction, const std::string& unitAndPdu, std::uint16_t protocol = 0, int length = -1) {
  const auto n = static_cast<std::uint16_t>(length < 0 ? unitAndPdu.size() : static_cast<std::size_t>(length));
  return Bytes({transaction >> 8, transaction & 0xFF, protocol >> 8, protocol & 0xFF, n >> 8, n & 0xFF}) + unitAndPdu;
}

// The server's answer to the n-th request (0-based), sent with `transaction`:
// bytes, each after a pause of its own.
struct Send {
  std::uint32_t afterMs;
  std::string bytes;
};
using Script = std::function<std::vector<Send>(int n, std::uint16_t transaction)>;

const std::string kRead = Bytes({1, 3, 2, 0x12, 0x34});
const std::string kStaleRead = Bytes({1, 3, 2, 0xDE, 0xAD});
const std::string kEcho = Bytes({1, 6, 0, 4, 0x12, 0x34});
const std::string kStaleEcho = Bytes({1, 6, 0, 4, 0x11, 0x11});

struct TcpCase {
  const char* name;
  bool write;  // WriteSingleReg(5, 0x1234) instead of ReadHoldingRegs(5, 1)
  Script script;
  bool taken;               // the request's own answer reached the application
  std::vector<int> errors;  // otherwise the errors
};
std::ostream& operator<<(std::ostream& os, const TcpCase& c) { return os << c.name; }

// The first request goes unanswered; the repeat gets `first` and, 50 ms
// later, its own answer.
Script LateThenOwn(std::string stale, std::string own) {
  return [stale, own](int n, std::uint16_t t) -> std::vector<Send> {
    if (n == 0) return {};
    return {{0, Mbap(static_cast<std::uint16_t>(t - 1), stale)}, {50, Mbap(t, own)}};
  };
}

// Every request is answered with the same wrong frame.
Script Always(std::function<std::string(std::uint16_t)> frame) {
  return [frame](int, std::uint16_t t) -> std::vector<Send> { return {{0, frame(t)}}; };
}

const TcpCase kCases[] = {
    {"LateAnswerToTheTimedOutRequestThenOwn", false, LateThenOwn(kStaleRead, kRead), true, {}},
    {"LateEchoToTheTimedOutWriteThenOwn", true, LateThenOwn(kStaleEcho, kEcho), true, {}},
    {"LateAnswerAndOwnInOneSegment", false,
     [](int n, std::uint16_t t) -> std::vector<Send> {
       if (n == 0) return {};
       return {{0, Mbap(static_cast<std::uint16_t>(t - 1), kStaleRead) + Mbap(t, kRead)}};
     },
     true, {}},
    {"ForeignTransactionEveryTime", false, Always([](std::uint16_t) { return Mbap(0xBEEF, kStaleRead); }), false, {errNoData}},
    {"ForeignTransactionProtocolAndLength", false,
     Always([](std::uint16_t) { return Mbap(0xBEEF, kStaleRead, 0x1234, 9); }), false, {errNoData}},
    {"OwnTransactionOtherProtocol", false, Always([](std::uint16_t t) { return Mbap(t, kStaleRead, 0x1234); }), false,
     {errNoData}},
    {"OwnTransactionLengthOneTooMany", false,
     Always([](std::uint16_t t) { return Mbap(t, kStaleRead + Bytes({0}), 0, 6); }), false, {errNoData}},
    {"OwnEchoCountedAsARead", true, Always([](std::uint16_t t) { return Mbap(t, kEcho + Bytes({0}), 0, 7); }), false,
     {errNoData}},
};

class TcpMasterAnswers : public ::testing::TestWithParam<TcpCase> {
 protected:
  TcpMasterAnswers() : server(platform), dev(platform) {
    platform.PlaceServer("127.0.0.1", "502", &server);
    server.OnAccept = [this](SimPort& side) {
      side.OnTriggerAvail = [this, &side](std::size_t) { OnRequest(side); };
    };
    dev.SetProtocol(mbpTCP);
    dev.SetInterfaceType(mbiEthernet);
    dev.SetEthIP("127.0.0.1");
    dev.SetEthPort(502);
    dev.SetTimeout(1000);
    dev.SetMaxRepeat(1);
    dev.OnError = [this](TModbusDevice&, int code) { errors.push_back(code); };
    dev.OnReadHoldingRegs = [this](TModbusDevice&, std::uint8_t, std::uint16_t, std::uint16_t,
                                   const std::vector<std::uint8_t>& d) { got.push_back(std::string(d.begin(), d.end())); };
    dev.OnWriteSingleReg = [this](TModbusDevice&) { got.push_back("echo"); };
  }

  // Each request is 12 bytes; the script answers it.
  void OnRequest(SimPort& side) {
    in += side.GetAll();
    for (; in.size() >= 12; in.erase(0, 12), ++requests) {
      const auto transaction = static_cast<std::uint16_t>(static_cast<std::uint8_t>(in[0]) << 8 | static_cast<std::uint8_t>(in[1]));
      std::uint64_t at = 0;
      for (const auto& s : GetParam().script(requests, transaction)) {
        at += s.afterMs * 1000ull;
        platform.After(at, [&side, bytes = s.bytes] {
          if (side.IsOpen()) side.PutBlock(bytes);
        });
      }
    }
  }

  SimPlatform platform;
  SimSocketServer server;
  TModbusDevice dev;
  std::string in;
  int requests = 0;
  std::vector<int> errors;
  std::vector<std::string> got;
};

TEST_P(TcpMasterAnswers, OnlyTheAnswerToTheRequestSentIsTaken) {
  const TcpCase& c = GetParam();
  dev.Connect();
  ASSERT_TRUE(platform.RunUntil([&] { return dev.Connected(); }, 1000));
  if (c.write)
    dev.WriteSingleReg(5, 0x1234);
  else
    dev.ReadHoldingRegs(5, 1);
  ASSERT_TRUE(platform.RunUntil([&] { return !got.empty() || !errors.empty(); }, 10000));
  platform.RunFor(100);
  const std::string own = c.write ? "echo" : Bytes({0x12, 0x34});
  EXPECT_EQ(got, c.taken ? std::vector<std::string>{own} : std::vector<std::string>{}) << Hex(got.empty() ? "" : got[0]);
  EXPECT_EQ(errors, c.errors);
  EXPECT_EQ(requests, 2);  // one repeat after the first time-out
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpMasterAnswers, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
