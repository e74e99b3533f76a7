// Online readings of simulated M-Bus meters end to end: the application reset
// that selects the data set, the telegrams, the record equal to the meter's
// values, and the failures of a silent meter and of a faulty host handler.
#include <gtest/gtest.h>

#include <cmath>

#include "meter-engine/online/online_commands.h"
#include "meter-engine/online/online_record.h"
#include "tests/meter-engine/mbus_link_fixture.h"
#include "tests/meter-engine/online/online_record_check.h"
#include "tests/sim/mbus_records.h"

namespace mbus_link_test {
namespace {

using corvant::sim::OnlineValues;

constexpr std::uint32_t kAllOnline = 0x1FFFFFFFu;
constexpr std::uint32_t kAllStany = 0xFFFFFu;

// Values unlike the meter's defaults, so a record that kept stale ones shows.
OnlineValues TestValues() {
  OnlineValues v;
  v.activeW = {3060, 1500, -220, 1780};
  v.reactiveVar = {-90, 40, -250, 120};
  v.demandPeriod = 42;
  v.demandW = {2250, 10, 300, 75};
  v.voltageCentivolt = {22950, 23075, 23120};
  v.currentCentiamp = {1312, 87, 460};
  v.periodFlags = 0x09;  // demand period 30 min, profile period 60 min
  v.energy = {{{2000000, 1500000, 400000, 100000, 0},
               {55500, 50000, 5500, 0, 0},
               {777700, 700000, 77700, 0, 0},
               {3300, 3000, 300, 0, 0}}};
  return v;
}

const platform::DateTimeParts kMeterClock{2026, 5, 20, 8, 30, 15, 0};

// The record the meter's values make: powers and demand in kW, voltages in V,
// currents in A, energies in kWh (from 10 Wh); a zOVU meter gives phase 1 only.
TOnlineRec Expected(const OnlineValues& v, int family, bool energies) {
  TOnlineRec r;
  r.Meter_Num = "12345678";
  r.DT = platform::EncodeDateTime(kMeterClock);
  const int first = family == 0 ? 0 : 1, last = family == 0 ? 3 : 1;
  for (int p = first; p <= last; ++p) {
    r.P[p] = v.activeW[static_cast<std::size_t>(p)] / 1000.0;
    r.Q[p] = v.reactiveVar[static_cast<std::size_t>(p)] / 1000.0;
  }
  for (int p = 1; p <= last; ++p) {
    r.U[p] = v.voltageCentivolt[static_cast<std::size_t>(p - 1)] / 100.0;
    r.I[p] = v.currentCentiamp[static_cast<std::size_t>(p - 1)] / 100.0;
  }
  r.PPNMin = r.PMNMin = r.QPNMin = r.QMNMin = v.demandPeriod;
  r.PPNVal = v.demandW[0] / 1000.0;
  r.PMNVal = v.demandW[1] / 1000.0;
  r.QPNVal = v.demandW[2] / 1000.0;
  r.QMNVal = v.demandW[3] / 1000.0;
  r.CzuM = 30;
  r.CzuP = 60;
  if (energies) {
    TOnlineArray<0, 4>* arrays[4] = {&r.StatePP, &r.StatePM, &r.StateQP, &r.StateQM};
    for (std::size_t q = 0; q < 4; ++q)
      for (int t = 0; t <= 4; ++t)
        (*arrays[q])[t] = static_cast<double>(v.energy[q][static_cast<std::size_t>(t)]) / 100.0;
  }
  return r;
}

class OnlineMBusFixture : public MBusLinkFixture {
 protected:
  void MakeReader(std::uint32_t baud, TMBusAddr addr, int family) {
    corvant::sim::MBusMeterConfig cfg;
    cfg.baud = baud;
    cfg.primaryAddress = 5;
    cfg.family = family;
    MakeMeter(cfg);
    meter->SetOnlineValues(TestValues());
    MakeEngine(baud, addr == atBasic ? "5" : "12345678", addr, 3);
    lzqj->OnOnlineReaded = [this](TCustomLZQJ& s, TOnlineRec& r) {
      records.push_back(r);
      stateInside.push_back(s.GetMachineState());
    };
  }

  // Connects while the meter spoils its only telegram twice, so the link
  // start ends with its tries of that telegram used up to MaxTries.
  void ConnectAfterRetriedTelegram() {
    meter->SetRecords({meter->OwnRecords().front()});  // one telegram: the meter number
    auto keep = lzqj->OnChangeState;
    lzqj->OnChangeState = [this, keep](TCustomLZQJ& s) {
      if (!armed && s.GetMachineState() == 135) {
        meter->SetCorruptReplies(2);
        armed = true;
      }
      keep(s);
    };
    ConnectToIdle();
    ASSERT_EQ(lzqj->Counter, 3);
    meter->ResetRecords();
  }

  // Starts a reading with the meter's clock set and what the engine sends recorded from here.
  void StartReading(std::uint32_t co_online, std::uint32_t co_stany) {
    meter->SetClock(platform::EncodeDateTime(kMeterClock));
    EnginePort().ClearSentLog();
    readStart = sim.NowMicros();
    lzqj->ReadOnline(co_online, co_stany);
    EXPECT_TRUE(records.empty()) << "the event fired inside ReadOnline";
  }

  bool RunUntilRecords(std::size_t n) {
    return sim.RunUntil([&] { return records.size() >= n && lzqj->GetMachineState() == 136; }, 60000);
  }

  std::vector<TOnlineRec> records;
  std::vector<std::int32_t> stateInside;
  bool armed = false;
  std::uint64_t readStart = 0;
};

struct ReadCase {
  const char* name;
  std::uint32_t baud;
  TMBusAddr addr;
  int family;
  std::uint32_t stany;
  const char* reset;      // the application reset sent
  const char* firstRequest;
  int telegrams;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class OnlineMBusReadTest : public OnlineMBusFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(OnlineMBusReadTest, GivesTheMetersValues) {
  const ReadCase c = GetParam();
  MakeReader(c.baud, c.addr, c.family);
  ConnectToIdle();
  ASSERT_EQ(connects, 1);
  sim.RunFor(700);  // idle a while: the reading must not inherit the idle state's clock
  StartReading(kAllOnline, c.stany);
  ASSERT_TRUE(RunUntilRecords(1)) << "state " << lzqj->GetMachineState();
  sim.RunFor(300);

  const auto frames = Frames(Sent());
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(Hex(frames[0]), c.reset);
  EXPECT_EQ(Hex(frames[1]), c.firstRequest);
  int requests = 0;
  for (const auto& f : frames) requests += f.size() == 5 && (f[1] == '\x7B' || f[1] == '\x5B');
  EXPECT_EQ(requests, c.telegrams);
  EXPECT_EQ(meter->LastResetSubcode(), c.stany ? 0x40 : 0x50);

  ASSERT_EQ(records.size(), 1u);
  online_test::ExpectRecordEq(records[0], Expected(meter->GetOnlineValues(), c.family, c.stany != 0), c.name);
  EXPECT_EQ(stateInside, std::vector<std::int32_t>{136});
  EXPECT_EQ(lzqj->GetMachineState(), 136);
  EXPECT_FALSE(lzqj->IsOnlineReaded);
  EXPECT_EQ(connects, 1);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(disconnects, 0);
  ASSERT_EQ(lzqj->DataList().size(), 1u);
  const std::string& readout = lzqj->DataList()[0];
  EXPECT_EQ(readout.substr(0, lzqj->Header.size() + 1), lzqj->Header + "\x02");
  EXPECT_NE(readout.find("!\r\n\x03"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Meters, OnlineMBusReadTest,
    ::testing::Values(
        ReadCase{"zUQ_2400_primary_instantaneous", 2400, atBasic, 0, 0, "68 04 04 68 53 05 50 50 F8 16",
                 "10 7B 05 80 16", 2},
        ReadCase{"zUQ_2400_primary_energies", 2400, atBasic, 0, online::stPP0, "68 04 04 68 53 05 50 40 E8 16",
                 "10 7B 05 80 16", 4},
        ReadCase{"zUQ_9600_secondary_energies", 9600, atExtended, 0, kAllStany, "68 04 04 68 53 FD 50 40 E0 16",
                 "10 7B FD 78 16", 4},
        ReadCase{"zOVU_9600_secondary_instantaneous", 9600, atExtended, 1, 0, "68 04 04 68 53 FD 50 50 F0 16",
                 "10 7B FD 78 16", 2},
        ReadCase{"zOVU_2400_primary_energies", 2400, atBasic, 1, kAllStany, "68 04 04 68 53 05 50 40 E8 16",
                 "10 7B 05 80 16", 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A silent meter: the reset goes MaxTries times, each a response time after
// the one before (the first a response time after ReadOnline, whatever the
// idle state and the link start left behind), then -9 and no record.
TEST_F(OnlineMBusFixture, SilentMeterGetsMaxTriesResetsThenTooManyTries) {
  MakeReader(2400, atBasic, 0);
  ConnectAfterRetriedTelegram();
  sim.RunFor(700);
  std::vector<std::uint64_t> retries;
  lzqj->OnDebug = [&](TCustomLZQJ&, const std::string& l) {
    log.push_back(l);
    if (l == "Status: MBus: Ponawianie wyboru tabeli [ms_WaitForAcceptMBusWorkMode]") retries.push_back(sim.NowMicros());
  };
  meter->SetSilent(true);
  StartReading(kAllOnline, 0);
  ASSERT_TRUE(RunUntilDisconnected());
  const auto frames = Frames(Sent());
  ASSERT_EQ(frames.size(), 3u);
  for (const auto& f : frames) EXPECT_EQ(Hex(f), "68 04 04 68 53 05 50 50 F8 16");
  ASSERT_EQ(retries.size(), 3u);
  EXPECT_GE(retries[0] - readStart, 190000u);
  for (std::size_t i = 1; i < retries.size(); ++i) EXPECT_GE(retries[i] - retries[i - 1], 190000u);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leTooManyTries});
  EXPECT_TRUE(Logged("Error: leTooManyTries [ms_WaitForAcceptMBusWorkMode]"));
  EXPECT_TRUE(records.empty());
}

// After a link start whose telegram needed all its tries, a reading whose
// reset is answered only the second time still completes.
TEST_F(OnlineMBusFixture, ReadingAfterRetriedTelegramsHasItsOwnTries) {
  MakeReader(2400, atBasic, 0);
  ConnectAfterRetriedTelegram();
  meter->SetCorruptReplies(1);  // the first acknowledgement of the reset is spoilt
  StartReading(online::onP, 0);
  ASSERT_TRUE(RunUntilRecords(1)) << "state " << lzqj->GetMachineState();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(Hex(Frames(Sent())[1]), "68 04 04 68 53 05 50 50 F8 16");  // sent again
  EXPECT_EQ(records[0].P[0], 3.06);
}

// A host handler that throws: logged, the link stays idle, and the next
// reading works.
TEST_F(OnlineMBusFixture, ThrowingHandlerKeepsTheLink) {
  MakeReader(9600, atBasic, 0);
  ConnectToIdle();
  int thrown = 0;
  lzqj->OnOnlineReaded = [&](TCustomLZQJ&, TOnlineRec&) {
    ++thrown;
    throw std::runtime_error("host failed");
  };
  StartReading(kAllOnline, 0);
  ASSERT_TRUE(sim.RunUntil([&] { return thrown == 1; }, 60000));
  sim.RunFor(500);
  EXPECT_EQ(thrown, 1);
  EXPECT_EQ(lzqj->GetMachineState(), 136);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(disconnects, 0);
  EXPECT_TRUE(Logged("Status: Wyjątek w OnOnlineReaded: host failed [ms_WaitForMBusTelegram]"));
  EXPECT_FALSE(lzqj->IsOnlineReaded);

  lzqj->OnOnlineReaded = [this](TCustomLZQJ&, TOnlineRec& r) { records.push_back(r); };
  StartReading(kAllOnline, kAllStany);
  ASSERT_TRUE(RunUntilRecords(1));
  online_test::ExpectRecordEq(records[0], Expected(meter->GetOnlineValues(), 0, true), "second reading");
  EXPECT_EQ(connects, 1);
}

// A host that asks for the next reading from inside the event gets it.
TEST_F(OnlineMBusFixture, NextReadingStartedFromTheHandler) {
  MakeReader(9600, atBasic, 1);
  ConnectToIdle();
  lzqj->OnOnlineReaded = [this](TCustomLZQJ& s, TOnlineRec& r) {
    records.push_back(r);
    if (records.size() == 1) s.ReadOnline(kAllOnline, kAllStany);
  };
  StartReading(kAllOnline, 0);
  ASSERT_TRUE(RunUntilRecords(2));
  EXPECT_TRUE(std::isnan(records[0].StatePP[0]));
  online_test::ExpectRecordEq(records[1], Expected(meter->GetOnlineValues(), 1, true), "chained reading");
  EXPECT_EQ(meter->LastResetSubcode(), 0x40);
  EXPECT_TRUE(errors.empty());
}

// A primary address that is no number: raised to the caller before anything
// is sent or set.
TEST_F(OnlineMBusFixture, BadPrimaryAddressStartsNothing) {
  MakeReader(2400, atBasic, 0);
  ConnectToIdle();
  lzqj->CommandList().push_back("kept");
  lzqj->SetMBusNo("x5");
  EnginePort().ClearSentLog();
  EXPECT_THROW(lzqj->ReadOnline(kAllOnline, 0), std::invalid_argument);
  EXPECT_FALSE(lzqj->IsOnlineReaded);
  EXPECT_EQ(lzqj->CommandList(), std::vector<std::string>{"kept"});
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(lzqj->GetMachineState(), 136);
}

}  // namespace
}  // namespace mbus_link_test
