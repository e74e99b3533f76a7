// The engine as master against the plain test slave, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "modbus-engine/modbus_device.h"
#include "platform/memo.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/modbus_rtu_peer.h"

using platform::sim::SimLine;
using platform::sim::SimPlatform;
using platform::sim::SimSocketServer;
using sim::ModbusPeer;

namespace {

// Collects what a bound TModbusDevice reports: connect and disconnect counts, each error code in
// order, the name of each data or write event in order, and only the latest register bytes and
// coil values, since each read overwrites `data` or `coils`. The handlers capture `this`, so the
// Recorder has to outlive the device's use of them; in the fixtures both are members.
struct Recorder {
  std::vector<int> errors;
  int connects = 0, disconnects = 0;
  std::vector<std::string> events;
  std::vector<std::uint8_t> data;
  std::vector<bool> coils;

  void Bind(TModbusDevice& d) {
    d.OnConnect = [this](TModbusDevice&) { ++connects; };
    d.OnDisconnect = [this](TModbusDevice&) { ++disconnects; };
    d.OnError = [this](TModbusDevice&, int code) { errors.push_back(code); };
    // Builds one handler per read kind that takes byte data (holding, input, discrete). Each call
    // records the kind's name and replaces `data` with the bytes it got.
    auto regs = [this](const char* name) {
      return [this, name](TModbusDevice&, std::uint8_t, std::uint16_t, std::uint16_t, const std::vector<std::uint8_t>& v) {
        events.push_back(name);
        data = v;
      };
    };
    d.OnReadHoldingRegs = regs("holding");
    d.OnReadInputRegs = regs("input");
    d.OnReadDiscreteInputs = regs("discrete");
    d.OnReadCoils = [this](TModbusDevice&, std::uint8_t, std::uint16_t, std::uint16_t, const std::vector<bool>& v) {
      events.push_back("coils");
      coils = v;
    };
    // Write confirmations carry no data, so their handlers only append the event name.
    auto note = [this](const char* name) { return [this, name](TModbusDevice&) { events.push_back(name); }; };
    d.OnWriteSingleReg = note("wsr");
    d.OnWriteMultiRegs = note("wmr");
    d.OnWriteSingleCoil = note("wsc");
    d.OnWriteMultiCoils = note("wmc");
    d.OnWriteSingleSpecialReg = note("wssr");
  }
};

// Runs the engine as master on port 1 against a ModbusPeer answering as RTU unit 1 on the line's B
// end. The constructor lists `dev(platform, &memo)`, but members are built in declaration order,
// so `memo` exists before `dev` takes its address. `peer` is built after `line` because it uses
// `line.B()`.
class ModbusRtuSim : public ::testing::Test {
 protected:
  ModbusRtuSim() : line(platform), peer(line.B(), ModbusPeer::Framing::RTU, 1), dev(platform, &memo) {
    line.B().SetBaud(9600);
    platform.PlaceLine(1, &line);
    rec.Bind(dev);
    // This time limit of 1500 ms replaces the 3000 ms default checked in ModbusDeviceProps. The
    // silent-slave test relies on it when it waits 1400 ms and still expects no error.
    dev.SetTimeout(1500);
    dev.SetMaxRepeat(3);
  }

  // Connect only starts the link; the port opens on a later tick, so virtual time runs for up to
  // 100 ms. A failed ASSERT here returns only from this helper, and the calling test goes on.
  void ConnectNow() {
    dev.Connect();
    ASSERT_TRUE(platform.RunUntil([&] { return dev.Connected(); }, 100));
  }
  bool RunUntilIdleOrError(std::uint32_t ms = 20000) {
    // Returns true as soon as the machine is back at idle, has stopped (msNone), or has recorded
    // any error. Errors are not cleared here, so one left over from an earlier step makes it
    // return at once.
    return platform.RunUntil([&] { return dev.GetState() == msIdle || dev.GetState() == msNone || !rec.errors.empty(); }, ms);
  }
  int CountLog(const std::string& line) const {
    // Counts whole log lines that equal the text exactly.
    return static_cast<int>(std::count(memo.Lines().begin(), memo.Lines().end(), line));
  }

  SimPlatform platform;
  SimLine line;
  ModbusPeer peer;
  platform::StringMemo memo;
  TModbusDevice dev;
  Recorder rec;
};

// Packs 16-bit words high byte first, the order in which registers come in an answer. For example,
// {0x1234, 0xBEEF} becomes {0x12, 0x34, 0xBE, 0xEF}.
std::vector<std::uint8_t> Regs(std::initializer_list<std::uint16_t> v) {
  std::vector<std::uint8_t> out;
  for (auto w : v) {
    out.push_back(static_cast<std::uint8_t>(w >> 8));
    out.push_back(static_cast<std::uint8_t>(w & 0xFF));
  }
  return out;
}

}  // namespace

TEST(ModbusTables, StateTextsAndErrorCodesAsListed) {
  std::ifstream states(CORVANT_SOURCE_DIR "/tests/modbus-engine/data/modbus_state_texts.tsv");
  ASSERT_TRUE(states);
  int listed = 0;
  // Each line reads "number<TAB>text". The loop checks the engine's text for every listed state
  // and counts the lines.
  for (std::string line; std::getline(states, line); ++listed) {
    const auto tab = line.find('\t');
    EXPECT_EQ(ModbusStateText(std::stoi(line.substr(0, tab))), line.substr(tab + 1));
  }
  EXPECT_EQ(listed, 14);
  int withText = 0;
  // Exactly 14 of the states 0 to 39 have a non-empty text, the same as the 14 listed lines. So
  // within that range no state outside the file has a text.
  for (int s = 0; s < 40; ++s) withText += !ModbusStateText(s).empty();
  EXPECT_EQ(withText, 14);

  std::ifstream errors(CORVANT_SOURCE_DIR "/tests/modbus-engine/data/modbus_error_codes.tsv");
  ASSERT_TRUE(errors);
  listed = 0;
  for (std::string line; std::getline(errors, line); ++listed) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '\t');) f.push_back(part);
    // A line with fewer than four fields is padded with empty strings, so a missing log text
    // compares as "".
    f.resize(4);
    const TModbusErrorInfo* e = FindModbusError(std::stoi(f[0]));
    ASSERT_NE(e, nullptr) << line;
    EXPECT_EQ(e->name, f[1]);
    // A null logLine counts as an empty text.
    EXPECT_EQ(e->logLine ? e->logLine : "", f[2]);
    EXPECT_EQ(static_cast<int>(e->nextState), std::stoi(f[3]));
  }
  // The number of lines equals the table size, and every listed code was found in the table.
  EXPECT_EQ(listed, static_cast<int>(ModbusErrorTable().size()));
}

TEST_F(ModbusRtuSim, ConnectOpensThePortAndLogsEachState) {
  // Right after Connect nothing has been opened or reported; the whole start happens inside
  // RunUntil.
  dev.Connect();
  EXPECT_EQ(rec.connects, 0);  // the port opens on the next tick
  ASSERT_TRUE(platform.RunUntil([&] { return rec.connects == 1; }, 100));
  EXPECT_TRUE(dev.Connected());
  EXPECT_EQ(dev.GetState(), msIdle);
  const std::vector<std::string> expected = {"Status: Inicjalizacja połączenia...", "Łączenie...", "Status: Nasłuch",
                                             "Otwieranie portu...", "Zestawiono połączenie RS485", "Status: Nasłuch"};
  EXPECT_EQ(memo.Lines(), expected);
  EXPECT_EQ(line.A().Baud(), 9600u);
}

// Engine addresses are one-based against the peer's zero-based arrays. ReadHoldingRegs(10, 2)
// reads holding[9] and [10]. ReadDiscreteInputs(1, 3) with only discrete[2] set gives one packed
// byte 0x04 (bit 2). ReadCoils(5, 3) reads coils 4 to 6 as true, false, true.
TEST_F(ModbusRtuSim, EveryReadAndWriteAgainstTheSlave) {
  ConnectNow();
  peer.holding[9] = 0x1234;
  peer.holding[10] = 0xBEEF;
  peer.input[0] = 521;
  peer.discrete[2] = true;
  peer.coils[4] = true;
  peer.coils[6] = true;

  dev.ReadHoldingRegs(10, 2);
  ASSERT_TRUE(RunUntilIdleOrError());
  EXPECT_EQ(rec.data, Regs({0x1234, 0xBEEF}));
  dev.ReadInputRegs(1, 1);
  ASSERT_TRUE(RunUntilIdleOrError());
  EXPECT_EQ(rec.data, Regs({521}));
  dev.ReadDiscreteInputs(1, 3);
  ASSERT_TRUE(RunUntilIdleOrError());
  EXPECT_EQ(rec.data, std::vector<std::uint8_t>{0x04});
  dev.ReadCoils(5, 3);
  ASSERT_TRUE(RunUntilIdleOrError());
  EXPECT_EQ(rec.coils, (std::vector<bool>{true, false, true}));

  dev.WriteSingleReg(100, 77);
  ASSERT_TRUE(RunUntilIdleOrError());
  EXPECT_EQ(peer.holding[99], 77);
  // Address 200 lands at holding[199], so the three values fill holding[199..201].
  dev.WriteMultiRegs(200, 3, {1, 2, 3});
  ASSERT_TRUE(RunUntilIdleOrError());
  EXPECT_EQ(std::vector<std::uint16_t>(peer.holding.begin() + 199, peer.holding.begin() + 202), (std::vector<std::uint16_t>{1, 2, 3}));
  // The last argument is false, so the call does not wait for the echo; the run loop carries the
  // write out.
  dev.WriteSingleCoil(30, true, false);
  ASSERT_TRUE(RunUntilIdleOrError());
  EXPECT_TRUE(peer.coils[29]);
  // Ten coils from address 40 fill coils[39..48]. The values' first two and last entries are true,
  // so coils 39, 40 and 48 are set and 41 is not.
  dev.WriteMultiCoils(40, 10, {true, true, false, false, false, false, false, false, false, true}, false);
  ASSERT_TRUE(RunUntilIdleOrError());
  EXPECT_TRUE(peer.coils[39] && peer.coils[40] && !peer.coils[41] && peer.coils[48]);

  EXPECT_TRUE(rec.errors.empty());
  EXPECT_EQ(rec.events, (std::vector<std::string>{"holding", "input", "discrete", "coils", "wsr", "wmr", "wsc", "wmc"}));
}

// Runs twice, with maxRepeat 0 and 3. The second run reconnects after the first one's link was
// closed by the failure. `rec = {}` and `memo.Clear()` reset the counts so each run is checked on
// its own.
TEST_F(ModbusRtuSim, SilentSlaveGivesNoDataAfterMaxRepeatPlusOneSends) {
  for (int maxRepeat : {0, 3}) {
    rec = {};
    rec.Bind(dev);
    memo.Clear();
    ConnectNow();
    // The peer's request count runs on across both rounds, so only the difference is compared.
    const int before = peer.requestsSeen();
    peer.silent = true;
    dev.SetMaxRepeat(static_cast<std::uint16_t>(maxRepeat));
    dev.ReadInputRegs(1, 3);
    // Within the time limit of the first send nothing is reported.
    platform.RunFor(1400);
    EXPECT_TRUE(rec.errors.empty());
    ASSERT_TRUE(platform.RunUntil([&] { return rec.disconnects == 1; }, 20000));
    // With maxRepeat 3 the slave sees 4 requests: 3 "Ponowienie" lines, 4 "not FrameCompleted..."
    // lines, then exactly one errNoData. After that the link is closed, the machine is at msNone
    // and the port is shut.
    EXPECT_EQ(peer.requestsSeen() - before, maxRepeat + 1);
    EXPECT_EQ(rec.errors, std::vector<int>{errNoData});
    EXPECT_EQ(CountLog("Ponowienie"), maxRepeat);
    EXPECT_EQ(CountLog("not FrameCompleted..."), maxRepeat + 1);
    EXPECT_EQ(CountLog("Error: Nie odebrano poprawnych danych !!!"), 1);
    EXPECT_EQ(dev.GetState(), msNone);
    EXPECT_FALSE(dev.Connected());
    EXPECT_FALSE(line.A().IsOpen());
    peer.silent = false;
  }
}

// One bad-answer scenario. `arm` sets a single fault on the peer, `write` picks WriteSingleReg(5,
// 9) over ReadHoldingRegs(1, 2), and `expected` and `after` are the error code and machine state
// that must follow.
struct FaultCase {
  const char* name;
  void (*arm)(ModbusPeer&);
  bool write;
  int expected;
  TMachineStates after;
};

TEST_F(ModbusRtuSim, BadAnswersGiveTheirCodes) {
  // Every case expects the link to stay up at msIdle. "Byte count larger than asked" shows up as
  // errNoData, not as a code of its own.
  const FaultCase cases[] = {
      {"corrupted CRC", [](ModbusPeer& p) { p.corruptCrc = true; }, false, errCRC, msIdle},
      {"wrong unit", [](ModbusPeer& p) { p.answerAsUnit = 2; }, false, errDeviceID, msIdle},
      {"wrong unit on a write", [](ModbusPeer& p) { p.answerAsUnit = 2; }, true, errDeviceID, msIdle},
      {"wrong function", [](ModbusPeer& p) { p.answerFunction = 4; }, false, errFunctionCode, msIdle},
      {"wrong function on a write", [](ModbusPeer& p) { p.answerFunction = 16; }, true, errFunctionCode, msIdle},
      {"exception 1", [](ModbusPeer& p) { p.forcedException = 1; }, false, errExUnknownFunction, msIdle},
      {"exception 2", [](ModbusPeer& p) { p.forcedException = 2; }, false, errExTooManyRegisters, msIdle},
      {"exception 3", [](ModbusPeer& p) { p.forcedException = 3; }, true, errExBadAddress, msIdle},
      {"exception 4 on a read", [](ModbusPeer& p) { p.forcedException = 4; }, false, errExReadFailed, msIdle},
      {"exception 4 on a write", [](ModbusPeer& p) { p.forcedException = 4; }, true, errExWriteFailed, msIdle},
      {"byte count larger than asked", [](ModbusPeer& p) { p.extraRegisters = 1; }, false, errNoData, msIdle},
  };
  ConnectNow();
  for (const auto& c : cases) {
    // Every fault field is reset before a case is armed, so no fault carries over from one case
    // into the next.
    peer.corruptCrc = false;
    peer.answerAsUnit.reset();
    peer.answerFunction.reset();
    peer.forcedException.reset();
    peer.extraRegisters = 0;
    c.arm(peer);
    rec.errors.clear();
    rec.events.clear();
    const int before = peer.requestsSeen();
    if (c.write)
      dev.WriteSingleReg(5, 9);
    else
      dev.ReadHoldingRegs(1, 2);
    ASSERT_TRUE(platform.RunUntil([&] { return !rec.errors.empty(); }, 20000)) << c.name;
    // Five more milliseconds give any second error, repeat or state change time to show before the
    // checks.
    platform.RunFor(5);
    EXPECT_EQ(rec.errors, std::vector<int>{c.expected}) << c.name;
    EXPECT_EQ(dev.GetState(), c.after) << c.name;
    // A bad answer is reported at once and is never sent again, unlike the silent slave.
    EXPECT_EQ(peer.requestsSeen() - before, 1) << c.name << ": not repeated";
    EXPECT_TRUE(rec.events.empty()) << c.name;
    EXPECT_TRUE(dev.Connected()) << c.name;
  }
}

// Exception code 6 is not in the set the engine maps. After 100 ms the engine is still waiting for
// the read's answer, and with no repeats allowed the error, errNoData, comes only when the time
// limit runs out.
TEST_F(ModbusRtuSim, UnknownExceptionCodeKeepsWaitingUntilTheTimeLimit) {
  ConnectNow();
  peer.forcedException = 6;
  dev.SetMaxRepeat(0);
  dev.ReadHoldingRegs(1, 1);
  platform.RunFor(100);
  EXPECT_TRUE(rec.errors.empty());
  EXPECT_EQ(dev.GetState(), msWaitForReadHoldingRegs);
  ASSERT_TRUE(platform.RunUntil([&] { return !rec.errors.empty(); }, 5000));
  EXPECT_EQ(rec.errors, std::vector<int>{errNoData});
}

TEST_F(ModbusRtuSim, TruncatedAnswerRunsIntoTheTimeLimit) {
  ConnectNow();
  int count = 0;
  platform::sim::LineFault drop;
  // The filter sees every byte on direction 1 and drops the one that returns false, which is every
  // ninth byte. Reading two registers gives a 9-byte answer (unit, function, count, 4 data bytes,
  // 2 CRC bytes), so each answer loses its last CRC byte.
  drop.filter = [&count](std::uint8_t&) { return ++count % 9 != 0; };  // the last byte of each 9-byte answer is lost
  line.SetFault(1, drop);
  // With one repeat the slave sees two requests. Both answers are cut short, so the run ends in
  // one errNoData and a disconnect.
  dev.SetMaxRepeat(1);
  dev.ReadHoldingRegs(1, 2);
  ASSERT_TRUE(platform.RunUntil([&] { return rec.disconnects == 1; }, 20000));
  EXPECT_EQ(rec.errors, std::vector<int>{errNoData});
  EXPECT_EQ(peer.requestsSeen(), 2);
  EXPECT_FALSE(dev.IsInMainLoop());
}

TEST_F(ModbusRtuSim, EchoWithOtherValueIsNotConfirmedAndClosesTheLink) {
  ConnectNow();
  // The echo's address is changed on its way back.
  platform::sim::LineFault change;
  int index = 0;
  change.filter = [&index](std::uint8_t& b) {
    // In a write-single-register echo the bytes are unit, function, address high, address low. So
    // the fourth byte is the address low byte, and flipping bit 0 makes the echoed address differ
    // from the one sent.
    if (++index == 4) b ^= 0x01;  // the address low byte of the echo
    return true;
  };
  line.SetFault(1, change);
  dev.WriteSingleReg(7, 1);
  ASSERT_TRUE(platform.RunUntil([&] { return rec.disconnects == 1; }, 20000));
  EXPECT_EQ(rec.errors, std::vector<int>{errNoConfirm});
  // The echo that does not match gives no wsr event. The error closes the link, unlike the bad
  // answers above, which leave it up.
  EXPECT_TRUE(rec.events.empty());
}

// The slave stays silent until it has seen two requests, so the engine sends the same 11-coil
// write three times. All three frames must be byte for byte equal, and only one wmc event follows
// the answered third try.
TEST_F(ModbusRtuSim, MultipleCoilWriteRepeatsTheSameFrame) {
  ConnectNow();
  peer.silent = true;
  const std::vector<bool> values = {true, false, true, true, false, false, true, true, true, false, true};
  dev.WriteMultiCoils(50, 11, values, false);
  ASSERT_TRUE(platform.RunUntil([&] { return peer.requestsSeen() == 2; }, 20000));
  peer.silent = false;
  ASSERT_TRUE(RunUntilIdleOrError());
  EXPECT_TRUE(rec.errors.empty());
  ASSERT_GE(peer.requests().size(), 3u);
  EXPECT_EQ(peer.requests()[0], peer.requests()[1]);
  EXPECT_EQ(peer.requests()[1], peer.requests()[2]);
  // Address 50 maps to coils[49] onward, one coil per value.
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(peer.coils[49 + i], values[i]) << i;
  EXPECT_EQ(rec.events, std::vector<std::string>{"wmc"});
}

TEST_F(ModbusRtuSim, WriteSingleCoilWaitReturnsWithTheEcho) {
  ConnectNow();
  // With the wait flag true the call returns only after the echo: the event and the coil are
  // already in place without any RunFor.
  dev.WriteSingleCoil(3, true, true);
  EXPECT_EQ(rec.events, std::vector<std::string>{"wsc"});
  EXPECT_TRUE(peer.coils[2]);
  // Against a silent slave the wait gives up after about two seconds.
  peer.silent = true;
  // Even with a 10 s time limit, the waiting call returns after 1.9 to 2.5 s of virtual time. The
  // wait's own limit does not follow SetTimeout. The call itself moves virtual time forward, which
  // is why NowMicros differs across it.
  dev.SetTimeout(10000);
  const std::uint64_t start = platform.NowMicros();
  dev.WriteSingleCoil(3, false, true);
  const std::uint64_t waited = platform.NowMicros() - start;
  EXPECT_GE(waited, 1900000u);
  EXPECT_LE(waited, 2500000u);
}

TEST_F(ModbusRtuSim, HandlerThatThrowsLeavesTheMachineRunning) {
  ConnectNow();
  bool thrown = false;
  // This replaces the Recorder's holding handler, so no "holding" event is recorded for this read.
  dev.OnReadHoldingRegs = [&](TModbusDevice&, std::uint8_t, std::uint16_t, std::uint16_t, const std::vector<std::uint8_t>&) {
    thrown = true;
    throw std::runtime_error("handler failed");
  };
  dev.ReadHoldingRegs(1, 1);
  ASSERT_TRUE(platform.RunUntil([&] { return thrown; }, 5000));
  platform.RunFor(5);
  // The engine catches the exception: it leaves its main loop, logs the message once, and accepts
  // the next request, which reaches the input handler.
  EXPECT_FALSE(dev.IsInMainLoop());
  EXPECT_EQ(CountLog("Exception: handler failed"), 1);
  dev.ReadInputRegs(1, 1);
  ASSERT_TRUE(RunUntilIdleOrError());
  EXPECT_EQ(rec.events.back(), "input");
}

TEST_F(ModbusRtuSim, RequestsNeedAConnection) {
  // Without Connect both requests are dropped: nothing is sent, the state stays msNone and nothing
  // is logged.
  dev.ReadInputRegs(1, 3);
  dev.WriteSingleReg(1, 1);
  platform.RunFor(100);
  EXPECT_EQ(dev.GetState(), msNone);
  EXPECT_EQ(peer.requestsSeen(), 0);
  EXPECT_TRUE(memo.Lines().empty());
}

TEST_F(ModbusRtuSim, DisconnectClosesOnTheNextTick) {
  ConnectNow();
  dev.Disconnect();
  // Disconnect is deferred; the link is still up until a later tick.
  EXPECT_TRUE(dev.Connected());
  ASSERT_TRUE(platform.RunUntil([&] { return rec.disconnects == 1; }, 100));
  EXPECT_EQ(dev.GetState(), msNone);
  EXPECT_FALSE(line.A().IsOpen());
  EXPECT_EQ(memo.Lines().back(), "Rozłączenie");
}

TEST_F(ModbusRtuSim, DisconnectDuringTheStartClosesTheLink) {
  // Calling Disconnect from inside OnConnect still closes the port. This handler replaces the
  // Recorder's, so `rec.connects` is not counted here.
  dev.OnConnect = [&](TModbusDevice& d) { d.Disconnect(); };
  dev.Connect();
  ASSERT_TRUE(platform.RunUntil([&] { return rec.disconnects == 1; }, 100));
  EXPECT_FALSE(dev.Connected());
  EXPECT_FALSE(line.A().IsOpen());
}

TEST_F(ModbusRtuSim, UnopenablePortIsReportedAndStopsTheMachine) {
  dev.SetComNumber(9);
  EXPECT_EQ(dev.ComNumber(), 9);
  dev.Connect();
  ASSERT_TRUE(platform.RunUntil([&] { return !rec.errors.empty(); }, 100));
  EXPECT_EQ(rec.errors, std::vector<int>{errPortOpen});
  EXPECT_EQ(dev.GetState(), msNone);
  EXPECT_EQ(CountLog("Exception: Nie można otworzyć portu !!!"), 1);
  EXPECT_EQ(rec.connects, 0);
}

TEST_F(ModbusRtuSim, StateWithoutTextLogsStatusAlone) {
  ConnectNow();
  memo.Clear();
  dev.WriteSingleReg(1, 1);
  // WriteSingleReg's first state has no text, so the call logs only "Status: ", and it does so
  // before any tick runs.
  EXPECT_EQ(memo.Lines(), std::vector<std::string>{"Status: "});
}

TEST(ModbusDeviceProps, EthIPAndDefaults) {
  SimPlatform platform;
  TModbusDevice dev(platform);
  EXPECT_EQ(dev.ComNumber(), 1);
  EXPECT_EQ(dev.MaxRepeat(), 3);
  EXPECT_EQ(dev.Timeout(), 3000u);
  EXPECT_EQ(dev.DeviceID(), 1);
  EXPECT_EQ(dev.ComSpeed(), 9600);
  EXPECT_EQ(dev.Protocol(), mbpRTU);
  EXPECT_EQ(dev.InterfaceType(), mbiRS485);
  EXPECT_EQ(dev.GetState(), msNone);
  const std::pair<const char*, const char*> cases[] = {
      {"192.168.001.010", "192.168.1.10"}, {"10.0.0", "10.0.0"}, {"10.0.0.x", "10.0.0.x"}, {"127.0.0.1", "127.0.0.1"}, {"", ""}};
  for (const auto& [in, out] : cases) {
    dev.SetEthIP(in);
    EXPECT_EQ(dev.EthIP(), out) << in;
  }
}

class ModbusTcpSim : public ::testing::Test {
 protected:
  ModbusTcpSim() : server(platform), dev(platform, &memo) {
    platform.PlaceServer("127.0.0.1", "502", &server);
    server.OnAccept = [this](platform::sim::SimPort& side) {
      peer = std::make_unique<ModbusPeer>(side, ModbusPeer::Framing::TCP, 1);
      peer->holding[0] = 4242;
    };
    rec.Bind(dev);
    dev.SetProtocol(mbpTCP);
    dev.SetInterfaceType(mbiEthernet);
    dev.SetEthIP("127.000.000.001");
    dev.SetEthPort(502);
    dev.SetTimeout(1000);
  }
  SimPlatform platform;
  SimSocketServer server;
  std::unique_ptr<ModbusPeer> peer;
  platform::StringMemo memo;
  TModbusDevice dev;
  Recorder rec;
};

TEST_F(ModbusTcpSim, ConnectsOnTheSocketAndReads) {
  dev.Connect();
  ASSERT_TRUE(platform.RunUntil([&] { return rec.connects == 1; }, 1000));
  EXPECT_NE(std::find(memo.Lines().begin(), memo.Lines().end(), "Zestawiono połączenie TCP/IP"), memo.Lines().end());
  ASSERT_TRUE(peer);
  // Reading address 1 gets holding[0]. WriteMultiRegs(3, 2, {7, 8}) then lands in holding[2] and
  // holding[3].
  dev.ReadHoldingRegs(1, 1);
  ASSERT_TRUE(platform.RunUntil([&] { return !rec.events.empty() || !rec.errors.empty(); }, 5000));
  EXPECT_EQ(rec.data, Regs({4242}));
  dev.WriteMultiRegs(3, 2, {7, 8});
  ASSERT_TRUE(platform.RunUntil([&] { return rec.events.size() == 2 || !rec.errors.empty(); }, 5000));
  EXPECT_EQ(peer->holding[2], 7);
  EXPECT_EQ(peer->holding[3], 8);
  EXPECT_TRUE(rec.errors.empty());
}

TEST_F(ModbusTcpSim, RefusedConnectionReportsSocketError) {
  // A refused socket gives errSocket and leaves the machine at msNone. Neither OnConnect nor
  // OnDisconnect is called.
  server.refuse = true;
  dev.Connect();
  ASSERT_TRUE(platform.RunUntil([&] { return !rec.errors.empty(); }, 5000));
  platform.RunFor(5);
  EXPECT_EQ(rec.errors, std::vector<int>{errSocket});
  EXPECT_EQ(dev.GetState(), msNone);
  EXPECT_EQ(rec.connects, 0);
  EXPECT_EQ(rec.disconnects, 0);
}

// File records (function 20) answered by a canned reply on the slave's end.
TEST_F(ModbusRtuSim, FileRecordAnswersAreCheckedAgainstTheRequest) {
  ConnectNow();
  std::string request;
  std::string reply;
  // This handler takes the slave end of the line. It gathers request bytes and, once at least 12
  // have come, sends the canned `reply`. Twelve is the size of a one-record read: unit, function,
  // byte count, reference type, file, record, length (two bytes each) and CRC.
  line.B().OnTriggerAvail = [&](std::size_t) {
    for (int c; (c = line.B().GetChar()) >= 0;) request.push_back(static_cast<char>(c));
    if (request.size() < 12) return;
    line.B().PutBlock(reply);
    request.clear();
  };
  // Appends the peer's CRC to a frame, low byte first.
  auto rtu = [](std::string body) {
    const std::uint16_t crc = ModbusPeer::Crc16(body);
    body.push_back(static_cast<char>(crc & 0xFF));
    body.push_back(static_cast<char>(crc >> 8));
    return body;
  };
  std::vector<std::uint8_t> got;
  std::uint16_t gotFile = 0, gotRecord = 0;
  dev.OnReadFileRecord = [&](TModbusDevice&, std::uint8_t, std::uint16_t file, std::uint16_t record, std::uint16_t,
                             const std::vector<std::uint8_t>& d) {
    gotFile = file;
    gotRecord = record;
    got = d;
  };
  // Two registers of record 5 in file 1: sub-length 5, reference type 6.
  reply = rtu(std::string("\x01\x14\x06\x05\x06\x12\x34\xAB\xCD", 9));
  dev.ReadFileRecord(1, 5, 2);
  ASSERT_TRUE(RunUntilIdleOrError());
  EXPECT_TRUE(rec.errors.empty());
  // The handler gets the sub-response starting at its length byte: length 5, reference type 6,
  // then the register bytes. The file and record numbers are the ones requested.
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0x05, 0x06, 0x12, 0x34, 0xAB, 0xCD}));
  EXPECT_EQ(gotFile, 1);
  EXPECT_EQ(gotRecord, 5);

  // The same answer to a request for three registers does not fit it.
  got.clear();
  dev.ReadFileRecord(1, 5, 3);
  ASSERT_TRUE(RunUntilIdleOrError());
  // A request for three registers expects 6 data bytes in the sub-response. This reply carries 4,
  // so it is rejected as errNoData, the handler is not called, and the link stays up.
  EXPECT_EQ(rec.errors, std::vector<int>{errNoData});
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(dev.Connected());

  rec.errors.clear();
  // A function code 3 answer to a function 20 request gives errFunctionCode, and the machine
  // returns to idle.
  reply = rtu(std::string("\x01\x03\x06\x05\x06\x12\x34\xAB\xCD", 9));
  dev.ReadFileRecord(1, 5, 2);
  ASSERT_TRUE(RunUntilIdleOrError());
  EXPECT_EQ(rec.errors, std::vector<int>{errFunctionCode});
  EXPECT_EQ(dev.GetState(), msIdle);
}

TEST_F(ModbusRtuSim, ProtocolWithoutFramesSendsNothingAndTimesOut) {
  // Under ASCII the engine puts no bytes on the line. The request times out as errNoData after one
  // repeat, and the port's sent log stays empty.
  dev.SetProtocol(mbpASCII);
  dev.SetMaxRepeat(1);
  ConnectNow();
  dev.ReadInputRegs(1, 1);
  ASSERT_TRUE(platform.RunUntil([&] { return !rec.errors.empty(); }, 10000));
  EXPECT_EQ(rec.errors, std::vector<int>{errNoData});
  EXPECT_EQ(peer.requestsSeen(), 0);
  EXPECT_TRUE(line.A().SentLog().empty());
}
