// The GTu module's own readings against the simulated module on TCP: every
// reading mode end to end, the module's faults, and the bounds on the list,
// the packets, the resends and the other modes.
#include <gtest/gtest.h>

#include <cmath>

#include "meter-engine/links/day_range.h"
#include "meter-engine/links/module_list.h"
#include "tests/meter-engine/links/links_fixture.h"
#include "tests/sim/gtu_module.h"

namespace linkstest {
namespace {

class ModuleReading : public LinksFixture {
 protected:
  ModuleReading() {
    GtuMeter other;
    other.no485 = "001.00000012";
    other.index = 3;
    GtuMeter ours;
    ours.no485 = "001.0000001";
    ours.index = 12;
    config.meters = {other, ours};
    config.password = "haslo";
  }
  // Signs on to the module over TCP (no modem in between) and starts the reading.
  void Read(TLZQJMode mode) {
    module = std::make_unique<GtuModule>(sim, nullptr, config);
    server.OnAccept = [this](platform::sim::SimPort& s) { module->Serve(s); };
    TcpEngine(mode);
    lzqj->SetWithTransparentETH(true);
    lzqj->SetGTusmModemTransmission(true);
    lzqj->SetDRWPassword("haslo");
    lzqj->SetNo485("001.0000001");
    if (setUp) setUp();
    lzqj->Connect();
    ASSERT_TRUE(RunUntilState(1, 20000));
    ASSERT_EQ(modemConnects, 1);
    lzqj->ReadByModem();
  }
  bool RunUntilEnded(std::uint32_t limitMs = 600000) {
    return sim.RunUntil([&] { return meterDisconnects > 0 || disconnects > 0; }, limitMs);
  }
  bool ModuleGot(const std::string& command) const {
    for (const auto& c : module->Commands())
      if (c == command) return true;
    return false;
  }

  GtuModuleConfig config;
  std::unique_ptr<GtuModule> module;
  std::function<void()> setUp;
};

struct ModeCase {
  const char* what;
  TLZQJMode mode;
  bool packets;
  int cyclesBack;
  const char* command;  // the module's data command
  const char* inReadout;
};

TEST_F(ModuleReading, EachModeReadsTheMetersData) {
  const ModeCase cases[] = {
      {"full readout", lcmGTuFR, false, 0, "DAT12", "1.8.0(001000.007*kWh)"},
      {"full readout in packets", lcmGTuFR, true, 0, "DAT12", "8.8.4(008148.060*kWh)"},
      {"online values", lcmGTuONL, false, 0, "ONL12", "32.7(230.1*V)"},
      {"load profile", lcmGTuProfile, false, 0, "DAP12", "P.01("},
      {"last cycles", lcmGTu24, false, 16, "DAI334510" "12", "(0.115)"},
      {"LZQM cycles", lcmGTuLZQM, false, 0, "ONC12", "32.7(230.1*V)"},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    readouts.clear();
    readoutCrc.clear();
    modemConnects = meterDisconnects = disconnects = 0;
    setUp = [&] {
      lzqj->SetGTusmPacketTransmission(c.packets);
      lzqj->SetCyclesBack(c.cyclesBack);
    };
    Read(c.mode);
    ASSERT_TRUE(RunUntilEnded());
    EXPECT_TRUE(ModuleGot("LIST"));
    EXPECT_TRUE(ModuleGot(c.command));
    EXPECT_EQ(ModuleGot("PACK"), c.packets);
    ASSERT_EQ(readouts.size(), 1u);
    EXPECT_TRUE(readoutCrc[0]);
    EXPECT_EQ(readouts[0].rfind("/QVN5zUQ-001.0000001-VP03.06", 0), 0u) << readouts[0];
    EXPECT_NE(readouts[0].find(c.inReadout), std::string::npos) << readouts[0];
    EXPECT_EQ(readouts[0].find("endm."), std::string::npos);
    EXPECT_EQ(errors, std::vector<std::int32_t>{});
    EXPECT_EQ(meterDisconnects, 1);  // the module link stays
    EXPECT_EQ(disconnects, 0);
    EXPECT_EQ(lzqj->GTuMeterIndex, 12);
    lzqj.reset();
    module.reset();
  }
}

TEST_F(ModuleReading, PacketsSpoiledOrRepeatedAreTakenOnce) {
  setUp = [&] { lzqj->SetGTusmPacketTransmission(true); };
  Read(lcmGTuFR);
  module->SpoilPackets(1);
  module->RepeatPackets(1);
  module->WrongLengthPackets(1);
  ASSERT_TRUE(RunUntilEnded());
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(readoutCrc[0]);
  // Every data line of the module's readout is there once.
  EXPECT_EQ(readouts[0].find("1.8.0("), readouts[0].rfind("1.8.0("));
  EXPECT_NE(readouts[0].find("8.8.4("), std::string::npos);
  EXPECT_TRUE(LoggedContaining("Status: Repeat pakietu [ms_WaitForGTuPacket]"));
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
}

// The module updates its data in the middle of a readout in packets: asked
// again, it sends the readout from its first packet. The packets that came
// before count as no repeats, and the readout holds each line once.
TEST_F(ModuleReading, PacketsSentOverAfterAnUpdateEndTheReading) {
  setUp = [&] { lzqj->SetGTusmPacketTransmission(true); };
  Read(lcmGTuFR);
  module->SetUpdatingAfterPackets(6, 2);
  ASSERT_TRUE(RunUntilEnded());
  EXPECT_GT(module->PacketsSent(), 20);
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(readoutCrc[0]);
  EXPECT_EQ(readouts[0].find("1.8.0("), readouts[0].rfind("1.8.0("));
  EXPECT_EQ(readouts[0].find("/QVN5"), readouts[0].rfind("/QVN5"));
  EXPECT_NE(readouts[0].find("8.8.4("), std::string::npos);
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
}

struct FaultCase {
  const char* what;
  TLZQJMode mode;
  std::function<void(GtuModule&, TLZQJ&)> fault;
  std::int32_t error;
  bool carrierKept;
};

TEST_F(ModuleReading, ModuleFaultsAreReported) {
  const FaultCase cases[] = {
      {"no online values", lcmGTuONL, [](GtuModule& m, TLZQJ&) { m.SetOnlineEmpty(true); }, leNoOnlineFromMeter,
       true},
      {"no data", lcmGTuFR, [](GtuModule& m, TLZQJ&) { m.SetNoData(true); }, leNoDataAtGTU, true},
      {"meter not on the list", lcmGTuFR, [](GtuModule&, TLZQJ& e) { e.SetNo485("001.000000"); }, leNoMeterOnList,
       true},
      {"empty meter text", lcmGTuFR, [](GtuModule&, TLZQJ& e) { e.SetNo485(""); }, leNoMeterOnList, true},
      // A mode without a module reading is refused before anything is asked.
      {"not a module mode", lcmFR, [](GtuModule&, TLZQJ&) {}, leDisconnect, true},
      // Resends of a plain readout count against the tries.
      {"silent after the command", lcmGTuFR,
       [](GtuModule& m, TLZQJ& e) {
         e.OnChangeState = [&m](TCustomLZQJ& s) {
           if (s.MachineState == 2) m.SetSilent(true);
         };
       },
       leTooManyTries, true},
      // Spoiled packets count with the time-outs.
      {"every packet spoiled", lcmGTuFR,
       [](GtuModule& m, TLZQJ& e) {
         e.SetGTusmPacketTransmission(true);
         m.SpoilPackets(1000);
       },
       leTooManyTries, true},
      {"updating for ever", lcmGTuFR, [](GtuModule& m, TLZQJ&) { m.SetUpdating(1000); }, leGTUActualization, true},
      // Packets that bring nothing new end the reading when more come in a
      // row than the tries allow: the same packet for ever, two packets in
      // turn, a readout that starts over.
      {"the same packet for ever", lcmGTuFR,
       [](GtuModule& m, TLZQJ& e) {
         e.SetGTusmPacketTransmission(true);
         m.RepeatPackets(1000000);
       },
       leTooManyTries, true},
      {"two packets in turn", lcmGTuFR,
       [](GtuModule& m, TLZQJ& e) {
         e.SetGTusmPacketTransmission(true);
         m.StartPacketsOverAfter(2);
       },
       leTooManyTries, true},
      {"the readout over after five packets", lcmGTuFR,
       [](GtuModule& m, TLZQJ& e) {
         e.SetGTusmPacketTransmission(true);
         m.StartPacketsOverAfter(5);
       },
       leTooManyTries, true},
      // Updating answers count over the whole readout, also with a new
      // first packet after each.
      {"updating after every first packet", lcmGTuFR,
       [](GtuModule& m, TLZQJ& e) {
         e.SetGTusmPacketTransmission(true);
         m.SetUpdatingAfterPackets(1, 1000000);
       },
       leGTUActualization, true},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    readouts.clear();
    modemConnects = meterDisconnects = disconnects = 0;
    module = std::make_unique<GtuModule>(sim, nullptr, config);
    setUp = [&] { c.fault(*module, *lzqj); };
    Read(c.mode);
    ASSERT_TRUE(RunUntilEnded(3000000));
    EXPECT_EQ(errors, std::vector<std::int32_t>{c.error});
    EXPECT_EQ(meterDisconnects, c.carrierKept ? 1 : 0);
    EXPECT_TRUE(readouts.empty());
    if (c.error == leNoMeterOnList || c.error == leDisconnect) {
      for (const auto& cmd : module->Commands())
        EXPECT_TRUE(cmd == "LIST" || cmd == "QUIT" || cmd.rfind("/", 0) == 0) << cmd;  // no data command
    }
    lzqj.reset();
    module.reset();
  }
}

TEST_F(ModuleReading, DayByDayProfileSkipsDaysWithoutDataAndCapsAt35) {
  config.storedDays = 40;
  config.meters[1].index = 2;
  setUp = [&] {
    const double today = std::floor(sim.Now());
    lzqj->SetCyclesBack(0);
    lzqj->SetDateFrom(today - 39);
    lzqj->SetDateTo(today - 30);
  };
  module = nullptr;
  Read(lcmGTu24);
  module->SetDaysWithoutData({33, 31});
  ASSERT_TRUE(RunUntilEnded(3000000));
  EXPECT_EQ(module->DaysRequested(), (std::vector<int>{35, 34, 33, 32, 31}));
  ASSERT_EQ(readouts.size(), 1u);
  const std::string& r = readouts[0];
  EXPECT_EQ(r.rfind("/QVN5zUQ-001.0000001-VP03.06", 0), 0u);
  EXPECT_NE(r.find("(35.011)"), std::string::npos);
  EXPECT_NE(r.find("(32.044)"), std::string::npos);
  EXPECT_EQ(r.find("(33.011)"), std::string::npos);
  EXPECT_EQ(r.find("/QVN", 1), std::string::npos);  // one identification line
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
}

// An OBIS meter's days each begin with their "P.01(" head; every day after the
// first is appended from that head on, so each keeps it in the readout.
TEST_F(ModuleReading, DayByDayProfileOfAnObisMeterKeepsEachDaysHead) {
  config.obisProfile = true;
  config.meters[1].ident = "/QVN5UQHN-001.0000001-VP01.02";
  setUp = [&] {
    const double today = std::floor(sim.Now());
    lzqj->SetCyclesBack(0);
    lzqj->SetDateFrom(today - 2);
    lzqj->SetDateTo(today);
  };
  Read(lcmGTu24);
  ASSERT_TRUE(RunUntilEnded(3000000));
  EXPECT_EQ(module->DaysRequested(), (std::vector<int>{3, 2, 1}));
  ASSERT_TRUE(lzqj->IsMeterOBIS);
  ASSERT_EQ(readouts.size(), 1u);
  const std::string& r = readouts[0];
  EXPECT_EQ(r.rfind(config.meters[1].ident, 0), 0u) << r;
  // Each day as the module keeps it: its head line, then its periods.
  std::size_t at = 0;
  for (int day : {3, 2, 1}) {
    SCOPED_TRACE(day);
    const std::string& body = module->Day(day);
    const auto found = r.find(body, at);
    ASSERT_NE(found, std::string::npos) << r;
    at = found + body.size();
  }
  std::size_t heads = 0;
  for (auto p = r.find("P.01("); p != std::string::npos; p = r.find("P.01(", p + 1)) ++heads;
  EXPECT_EQ(heads, 3u);
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
}

TEST_F(ModuleReading, DaysWithoutAnyDataReportNoProfile) {
  setUp = [&] {
    const double today = std::floor(sim.Now());
    lzqj->SetDateFrom(today - 2);
    lzqj->SetDateTo(today + 5);  // a future end: up to today
  };
  Read(lcmGTu24);
  module->SetNoData(true);
  ASSERT_TRUE(RunUntilEnded(3000000));
  EXPECT_EQ(module->DaysRequested(), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoProfileData});
  EXPECT_TRUE(readouts.empty());
}

TEST(ModuleList, FindsTheMeterByAWholeFieldWithItsWholeIndex) {
  const std::string list = "LIST\r\n001.00000012 [3]\r\n001.0000001 [12]\r\n002 0000001 [4]\r\n005.0000005\r\n"
                           "006.0000006 [x]\r\nENDLIST\r\n";
  const struct {
    const char* no485;
    bool found;
    int index;
  } cases[] = {
      {"001.0000001", true, 12}, {"001.00000012", true, 3}, {"002 0000001", true, 4},
      {"0000001", true, 4},      {"001.000000", false, -1}, {"", false, -1},
      {"005.0000005", true, -1}, {"006.0000006", true, -1}, {"007.0000007", false, -1},
  };
  for (const auto& c : cases) {
    const links::ModuleListMatch m = links::FindMeterOnList(list, c.no485);
    EXPECT_EQ(m.found, c.found) << c.no485;
    EXPECT_EQ(m.index, c.index) << c.no485;
  }
  EXPECT_FALSE(links::FindMeterOnList("001.0000001 [1]", "001.0000001").found);  // no CR LF: no line
}

TEST(DayRange, CapsTheFirstDayAndKeepsTheLastAtToday) {
  const double now = 46100.75;  // a day, in the evening
  const struct {
    double from, to;
    int first, last;
  } cases[] = {
      {46100.2, 46100.9, 1, 1}, {46090.0, 46095.5, 11, 6}, {46060.0, 46070.0, 35, 31}, {46098.0, 46110.0, 3, 1},
  };
  for (const auto& c : cases) {
    const links::DayRange r = links::ComputeDayRange(now, c.from, c.to);
    EXPECT_EQ(r.first, c.first) << c.from;
    EXPECT_EQ(r.last, c.last) << c.to;
  }
}

}  // namespace
}  // namespace linkstest

namespace linkstest {
namespace {

// A day whose data stops arriving half-way is asked for again after 10 s of
// silence, and given up after the tries.
TEST_F(ModuleReading, StalledDayIsBoundedFromItsLastByte) {
  module = std::make_unique<GtuModule>(sim, nullptr, config);
  setUp = [&] {
    const double today = std::floor(sim.Now());
    lzqj->SetDateFrom(today - 1);
    lzqj->SetDateTo(today);
  };
  bool cut = false;
  int afterStx = -1;
  TcpEngine(lcmGTu24);
  lzqj->SetWithTransparentETH(true);
  lzqj->SetGTusmModemTransmission(true);
  lzqj->SetDRWPassword("haslo");
  lzqj->SetNo485("001.0000001");
  setUp();
  server.OnAccept = [&](platform::sim::SimPort& s) {
    module->Serve(s);
    platform::sim::LineFault stall;
    stall.filter = [&](std::uint8_t& b) {
      if (lzqj->MachineState != 112 && !cut) return true;
      if (afterStx < 0 && b == 0x02) afterStx = 0;
      if (afterStx >= 0 && ++afterStx > 20) cut = true;
      return !cut;
    };
    s.Line()->SetFault(1, stall);
  };
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(1, 20000));
  lzqj->ReadByModem();
  const std::uint64_t start = sim.NowMicros();
  ASSERT_TRUE(RunUntilEnded(600000));
  ASSERT_TRUE(cut);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leTooManyTries});
  EXPECT_TRUE(Logged("Error: leTooManyTries [ms_GTuWaitForDays]"));
  EXPECT_EQ(LoggedCount("Status: Timeout [ms_GTuWaitForDays]"), 3);
  EXPECT_LT(sim.NowMicros() - start, 60000000u);
  EXPECT_EQ(meterDisconnects, 1);
}

}  // namespace
}  // namespace linkstest

namespace linkstest {
namespace {

constexpr char kStx = '\x02';

// An LZM's data through the module ends at "!" CR LF without ETX: it is taken
// as the module hands it over (from the identification line, without
// "endm."), the reading ends with it, and the module link stays.
struct LzmCase {
  const char* what;
  TLZQJMode mode;
  int cyclesBack;
  const char* command;
};

TEST_F(ModuleReading, LzmDataWithoutEndOfTextIsTaken) {
  const std::string ident = "/EMH5LZM-001.0000001";
  const std::string data = std::string("\r\n") + kStx + "P.01(2603160000)(00)(15)(1)(1.5)(kW)\r\n(0.100)\r\n(0.101)\r\n!\r\n";
  const LzmCase cases[] = {
      {"load profile", lcmGTuProfile, 0, "DAP12"},
      {"full readout", lcmGTuFR, 0, "DAT12"},
      {"last cycles", lcmGTu24, 96, "DAI3265" "60" "12"},
  };
  for (const LzmCase& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    readouts.clear();
    readoutCrc.clear();
    modemConnects = meterDisconnects = disconnects = 0;
    config.meters[1].ident = ident;
    config.meters[1].profile = config.meters[1].readout = ident + data;
    std::vector<std::string> completed;
    setUp = [&] {
      lzqj->SetCyclesBack(c.cyclesBack);
      lzqj->OnCommandCompleted = [&](TCustomLZQJ&, const std::string& cmd) { completed.push_back(cmd); };
    };
    Read(c.mode);
    ASSERT_TRUE(RunUntilEnded(3000000)) << "state " << lzqj->MachineState;
    EXPECT_EQ(errors, std::vector<std::int32_t>{});
    sim.RunFor(20000);  // longer than the module's answer time: nothing is asked again
    EXPECT_TRUE(ModuleGot(c.command));
    EXPECT_TRUE(LoggedContaining("[ms_WaitForDataLZMWBCC]"));
    ASSERT_EQ(readouts.size(), 1u);
    EXPECT_TRUE(readoutCrc[0]);
    EXPECT_EQ(readouts[0], ident + data + "\r\n\r\n");  // the line end before "endm." stays
    int asked = 0;
    for (const auto& m : module->Commands()) asked += m == c.command;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(completed.size(), 1u);
    EXPECT_EQ(meterDisconnects, 1);
    EXPECT_EQ(disconnects, 0);
    lzqj.reset();
    module.reset();
  }
}

// A day answered whole (STX .. ETX, "endm.") but without the maker's
// identification that marks the start of a day: the wait ends 10 s after its
// last byte like a day that stalled, and the day is given up after the tries.
TEST_F(ModuleReading, DayWithoutTheMakersIdentificationIsBounded) {
  config.meters[1].ident = "/EMH5LZQJ-001.0000001";
  setUp = [&] {
    const double today = std::floor(sim.Now());
    lzqj->SetDateFrom(today - 1);
    lzqj->SetDateTo(today);
  };
  Read(lcmGTu24);
  ASSERT_TRUE(RunUntilEnded(3000000)) << "state " << lzqj->MachineState;
  EXPECT_EQ(module->DaysRequested(), (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(LoggedCount("Status: Timeout [ms_GTuWaitForDays]"), 3);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leTooManyTries});
  EXPECT_TRUE(Logged("Error: leTooManyTries [ms_GTuWaitForDays]"));
  EXPECT_EQ(meterDisconnects, 1);
  EXPECT_EQ(disconnects, 0);
}

}  // namespace
}  // namespace linkstest
