// The M-Bus link on a simulated line with a simulated meter: finding a meter by
// primary and secondary address at every baud rate, the telegram sequence with
// its FCB, retries, the idle time-out, and the exits for bad settings and for
// telegrams that never name the meter.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/meter-engine/mbus_link_fixture.h"
#include "tests/sim/mbus_records.h"

namespace mbus_link_test {
namespace {

std::vector<int> RequestCs(const std::string& sent) {
  std::vector<int> cs;
  for (const auto& f : Frames(sent))
    if (f.size() == 5 && (static_cast<unsigned char>(f[1]) == 0x7B || static_cast<unsigned char>(f[1]) == 0x5B))
      cs.push_back(static_cast<unsigned char>(f[1]));
  return cs;
}

// The worked example's records: meter number, an energy and a date.
const std::string kNumberRecord = H({0x0D, 0xFF, 0x38, 0x08, 0x38, 0x37, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31});
const std::string kEnergyRecord = H({0x04, 0x04, 0x39, 0x30, 0x00, 0x00});
const std::string kDateRecord = H({0x02, 0x6C, 0x49, 0x3C});

struct BaudCase {
  std::uint32_t baud;
  std::uint32_t timeoutMs;
  char digit;
};
void PrintTo(const BaudCase& c, std::ostream* os) { *os << c.baud << "Bd_timeout" << c.timeoutMs << "ms"; }

class MBusBaudTest : public MBusLinkFixture, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(MBusBaudTest, ConnectsByPrimaryAddressWithExactFramesAndIdles) {
  const BaudCase c = GetParam();
  corvant::sim::MBusMeterConfig cfg;
  cfg.baud = c.baud;
  cfg.primaryAddress = 1;
  MakeMeter(cfg);
  MakeEngine(c.baud, "1");
  ConnectToIdle();
  const auto frames = Frames(Sent());
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(Hex(frames[0]), "10 40 01 41 16");
  EXPECT_EQ(Hex(frames[1]), "68 04 04 68 53 01 50 41 E5 16");
  EXPECT_EQ(Hex(frames[2]), "10 7B 01 7C 16");
  EXPECT_EQ(lzqj->FWatchDogInterval, c.timeoutMs);
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(connectedInside, std::vector<bool>{false});
  EXPECT_TRUE(lzqj->Connected());
  EXPECT_EQ(lzqj->GetMachineState(), 136);
  EXPECT_TRUE(errors.empty());
  const std::string header = std::string("/QVN") + c.digit + "zUQ-12345678-VP03.06*\r\n";
  EXPECT_EQ(lzqj->Header, header);
  ASSERT_EQ(lzqj->DataList().size(), 1u);
  const std::string& readout = lzqj->DataList()[0];
  EXPECT_EQ(readout.substr(0, header.size() + 1), header + "\x02");
  EXPECT_NE(readout.find("!\r\n\x03"), std::string::npos);
  EXPECT_EQ(lzqj->GetMBusExtAddr(), "12345678");
  EXPECT_EQ(meter->LastResetSubcode(), 0x41);
}

INSTANTIATE_TEST_SUITE_P(SixRates, MBusBaudTest,
                         ::testing::Values(BaudCase{300, 1200, '0'}, BaudCase{600, 600, '1'},
                                           BaudCase{1200, 300, '2'}, BaudCase{2400, 190, '3'},
                                           BaudCase{4800, 130, '4'}, BaudCase{9600, 100, '5'}));

TEST_F(MBusLinkFixture, MeterAtAnotherBaudRateIsNotFound) {
  corvant::sim::MBusMeterConfig cfg;
  cfg.baud = 9600;
  MakeMeter(cfg);
  MakeEngine(2400, "1");
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected());
  EXPECT_EQ(connects, 0);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoConnect});
  EXPECT_EQ(Frames(Sent()).size(), 1u);  // one SND_NKE, one try
  EXPECT_TRUE(Logged("Error: leNoConnect [ms_WaitForInitMBusAccept1]"));
}

TEST_F(MBusLinkFixture, SilentAddressCostsOneTimeoutPerTry) {
  MakeMeter();
  meter->SetSilent(true);
  MakeEngine(2400, "1", atBasic, 3);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected());
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoConnect});
  const auto frames = Frames(Sent());
  ASSERT_EQ(frames.size(), 3u);
  for (const auto& f : frames) EXPECT_EQ(Hex(f), "10 40 01 41 16");
  EXPECT_EQ(CountLogged("Status: Inicjalizacja MBus: Ponowienie SND_NKE [ms_WaitForInitMBusAccept1]"), 3);
}

struct SecondaryCase {
  std::string mbusNo;
  std::uint32_t secondary;
  std::string select;
  std::string storedNo;
};
void PrintTo(const SecondaryCase& c, std::ostream* os) { *os << "secondary_" << c.mbusNo; }

class MBusSecondaryTest : public MBusLinkFixture, public ::testing::WithParamInterface<SecondaryCase> {};

TEST_P(MBusSecondaryTest, SelectsBySecondaryAddress) {
  const SecondaryCase c = GetParam();
  corvant::sim::MBusMeterConfig cfg;
  cfg.primaryAddress = 7;
  cfg.secondaryAddress = c.secondary;
  MakeMeter(cfg);
  MakeEngine(2400, c.mbusNo, atExtended, 3);
  ConnectToIdle();
  const auto frames = Frames(Sent());
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(Hex(frames[0]), "10 40 FD 3D 16");
  EXPECT_EQ(Hex(frames[1]), c.select);
  EXPECT_EQ(Hex(frames[2]), "68 04 04 68 53 FD 50 41 E1 16");
  EXPECT_EQ(Hex(frames[3]), "10 7B FD 78 16");
  EXPECT_EQ(lzqj->MBusNo(), c.storedNo);
  EXPECT_TRUE(meter->Selected());
  EXPECT_EQ(connects, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, MBusSecondaryTest,
    ::testing::Values(SecondaryCase{"12345678", 12345678, "68 0B 0B 68 53 FD 52 78 56 34 12 CE 46 FF 02 CB 16", "12345678"},
                      SecondaryCase{"123456", 123456, "68 0B 0B 68 53 FD 52 56 34 12 00 CE 46 FF 02 53 16", "00123456"}));

TEST_F(MBusLinkFixture, SelectForAnotherSecondaryAddressFindsNobody) {
  MakeMeter();
  MakeEngine(2400, "87654321", atExtended, 2);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected());
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoConnect});
  EXPECT_EQ(connects, 0);
  EXPECT_TRUE(Logged("Error: leNoConnect [ms_WaitForInitMBusAccept2]"));
}

class MBusReadout : public MBusLinkFixture {
 protected:
  // Three telegrams: the meter number, the energy, the date.
  void ThreeTelegramMeter() {
    MakeMeter();
    meter->SetRecords({kNumberRecord, kEnergyRecord, kDateRecord});
    meter->SetRecordBytesPerTelegram(9);
    ASSERT_EQ(meter->TelegramCount(), 3u);
    MakeEngine(2400, "1");
    lzqj->OnOnMeterReading = [this](TCustomLZQJ&, std::int32_t n, std::int32_t limit) {
      progress.push_back(n);
      limits.push_back(limit);
    };
  }
  std::string ExpectedReadout() {
    return "/QVN3zUQ-12345678-VP03.06*\r\n" +
           TCustomLZQJ::MakeSTXFrame("0.8.0(000123.45)\r\n29.(09-12-26)\r\n!\r\n");
  }
  std::vector<std::int32_t> progress, limits;
};

TEST_F(MBusReadout, ThreeTelegramsAlternateTheFcbAndAreFramedOnce) {
  ThreeTelegramMeter();
  ConnectToIdle();
  EXPECT_EQ(RequestCs(Sent()), (std::vector<int>{0x7B, 0x5B, 0x7B}));
  EXPECT_EQ(lzqj->DataList(), std::vector<std::string>{ExpectedReadout()});
  EXPECT_EQ(static_cast<unsigned char>(ExpectedReadout().back()), 0x19);
  EXPECT_EQ(progress, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(limits, (std::vector<std::int32_t>{1, 1, 1}));
  EXPECT_EQ(connects, 1);
  const std::vector<std::int32_t> path{130, 131, 132, 133, 134, 135, 134, 135, 134, 135, 136};
  const auto from = std::find(states.begin(), states.end(), 130);
  EXPECT_EQ(std::vector<std::int32_t>(from, states.end()), path);
}

TEST_F(MBusReadout, BadChecksumIsAskedAgainWithTheSameFcb) {
  ThreeTelegramMeter();
  int replies = 0;
  meter->OnReply = [&](const std::string&) {
    if (++replies == 3) meter->SetCorruptReplies(1);  // two E5, then the first telegram
  };
  ConnectToIdle();
  EXPECT_EQ(RequestCs(Sent()), (std::vector<int>{0x7B, 0x5B, 0x5B, 0x7B}));
  EXPECT_EQ(CountLogged("Status: MBus: bład CRC telegramu [ApdComPortTriggerAvail]"), 1);
  EXPECT_EQ(CountLogged("Status: MBus: Prośba o ponowienie telegramu [ms_WaitForMBusTelegram]"), 1);
  EXPECT_EQ(lzqj->DataList(), std::vector<std::string>{ExpectedReadout()});
  EXPECT_EQ(progress, (std::vector<std::int32_t>{1, 2, 3}));
}

TEST_F(MBusReadout, SilentMeterIsAskedMaxTriesTimesThenMinusNine) {
  ThreeTelegramMeter();
  int replies = 0;
  meter->OnReply = [&](const std::string&) {
    if (++replies == 3) meter->SetSilent(true);
  };
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected());
  EXPECT_EQ(RequestCs(Sent()), (std::vector<int>{0x7B, 0x5B, 0x5B, 0x5B}));
  EXPECT_EQ(errors, std::vector<std::int32_t>{leTooManyTries});
  EXPECT_TRUE(Logged("Error: leTooManyTries [ms_WaitForMBusTelegram]"));
}

TEST_F(MBusReadout, TelegramCompletedDuringTheRetryPauseIsNotAskedForAgain) {
  MakeMeter();
  meter->SetRecords({kNumberRecord});
  // The telegram starts after the response time-out and ends inside the pause.
  int replies = 0;
  meter->OnReply = [&](const std::string&) {
    // The telegram's first piece comes just after the time-out of state 135
    // and its last piece inside the 200 ms pause that follows.
    if (++replies == 2) meter->SetReplyDelay(lzqj->FWatchDogInterval - 30);
  };
  MakeEngine(2400, "1");
  ConnectToIdle();
  EXPECT_EQ(CountLogged("Status: MBus: Prośba o ponowienie telegramu [ms_WaitForMBusTelegram]"), 1);
  EXPECT_EQ(RequestCs(Sent()), std::vector<int>{0x7B});
  EXPECT_EQ(connects, 1);
}

// A device that babbles on the bus once the first telegram is in: its bytes
// hold the telegram wait off no longer than the longest telegram takes, so
// each request costs a try and the reading ends with -9.
TEST_F(MBusReadout, ALineThatNeverFallsQuietEndsTheReadingWithMinusNine) {
  ThreeTelegramMeter();
  int replies = 0;
  meter->OnReply = [&](const std::string&) {
    if (++replies == 3) meter->SetSilent(true);
  };
  lzqj->Connect();
  ASSERT_TRUE(sim.RunUntil([&] { return replies == 3; }, 30000));
  for (int i = 0; i < 20 * 60 * 10 && disconnects == 0; ++i) {  // ten minutes, a byte every 50 ms
    line.B().PutBlock(std::string(1, '\x55'));
    sim.RunFor(50);
  }
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leTooManyTries});
  EXPECT_EQ(RequestCs(Sent()), (std::vector<int>{0x7B, 0x5B, 0x5B, 0x5B}));
  EXPECT_TRUE(Logged("Error: leTooManyTries [ms_WaitForMBusTelegram]"));
}

TEST_F(MBusReadout, ReadoutModeHandsTheTextOverAndEnds) {
  ThreeTelegramMeter();
  lzqj->SetLZQJMode(lcmRU1);
  std::string readed;
  lzqj->OnMeterReaded = [&](TCustomLZQJ&, const std::string& d, bool crc) {
    readed = d;
    EXPECT_TRUE(crc);
  };
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected());
  EXPECT_EQ(meter->LastResetSubcode(), 0x00);
  EXPECT_EQ(limits.front(), 34);
  EXPECT_EQ(readed, ExpectedReadout() + "\r\n");
  EXPECT_TRUE(errors.empty());
}

// A meter that ignores the FCB and starts its readout over at every REQ_UD2
// announces more telegrams for ever: each reading mode, and an online reading
// on a standing connection, gives up with -9 after the most telegrams a
// reading takes, and hands nothing on as a readout.
TEST_F(MBusReadout, TelegramsThatAnnounceMoreForEverEndTheReadingWithMinusNine) {
  struct Case {
    const char* what;
    TLZQJMode mode;
    bool online;
  };
  const Case cases[] = {
      {"connection", lcmRR, false},
      {"current readout", lcmRU1, false},
      {"billing readout", lcmRU2, false},
      {"online reading", lcmRR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    log.clear();
    disconnects = 0;
    ThreeTelegramMeter();
    lzqj->SetLZQJMode(c.mode);
    int readouts = 0, onlineRecords = 0;
    lzqj->OnMeterReaded = [&](TCustomLZQJ&, const std::string&, bool) { ++readouts; };
    lzqj->OnOnlineReaded = [&](TCustomLZQJ&, const TOnlineRec&) { ++onlineRecords; };
    std::size_t requestsBefore = 0;
    if (c.online) {
      ConnectToIdle();
      requestsBefore = RequestCs(Sent()).size();
      meter->SetStartOverEveryRequest(true);
      lzqj->ReadOnline(1, 0);
    } else {
      meter->SetStartOverEveryRequest(true);
      lzqj->Connect();
    }
    ASSERT_TRUE(RunUntilDisconnected(3600000));
    EXPECT_EQ(errors, std::vector<std::int32_t>{leTooManyTries});
    EXPECT_TRUE(Logged("Status: MBus: Zbyt wiele telegramów (100) [ms_WaitForMBusTelegram]"));
    EXPECT_TRUE(Logged("Error: leTooManyTries [ms_WaitForMBusTelegram]"));
    EXPECT_EQ(RequestCs(Sent()).size() - requestsBefore, 100u);
    EXPECT_EQ(readouts, 0);
    EXPECT_EQ(onlineRecords, 0);
    if (!c.online) {
      EXPECT_TRUE(lzqj->DataList().empty());
    }
    lzqj.reset();
    meter.reset();
  }
}

// The bound lies past any whole readout: a readout of a hundred telegrams is
// read whole, one of a hundred and one is given up.
TEST_F(MBusReadout, AHundredTelegramsAreReadWholeAndOneMoreIsTooMany) {
  for (const std::size_t telegrams : {std::size_t{100}, std::size_t{101}}) {
    SCOPED_TRACE(telegrams);
    errors.clear();
    disconnects = 0;
    MakeMeter();
    // The meter number alone in the first telegram, two energies in each other.
    std::vector<std::string> records{kNumberRecord};
    for (std::size_t i = 1; i < telegrams; ++i) records.insert(records.end(), {kEnergyRecord, kEnergyRecord});
    meter->SetRecords(records);
    meter->SetRecordBytesPerTelegram(kNumberRecord.size());
    ASSERT_EQ(meter->TelegramCount(), telegrams);
    MakeEngine(2400, "1");
    lzqj->Connect();
    ASSERT_TRUE(sim.RunUntil([&] { return lzqj->GetMachineState() == 136 || disconnects > 0; }, 3600000));
    EXPECT_EQ(RequestCs(Sent()).size(), 100u);
    if (telegrams == 100) {
      EXPECT_EQ(errors, std::vector<std::int32_t>{});
      ASSERT_EQ(lzqj->DataList().size(), 1u);
      EXPECT_NE(lzqj->DataList().front().find("12345678"), std::string::npos);
    } else {
      EXPECT_EQ(errors, std::vector<std::int32_t>{leTooManyTries});
      EXPECT_TRUE(lzqj->DataList().empty());
    }
    lzqj.reset();
    meter.reset();
  }
}

TEST_F(MBusLinkFixture, IdleTimesOutAfterSixtySeconds) {
  MakeMeter();
  MakeEngine(2400, "1");
  ConnectToIdle();
  const std::uint64_t idleFrom = sim.NowMicros();
  ASSERT_TRUE(RunUntilDisconnected(70000));
  EXPECT_GE(sim.NowMicros() - idleFrom, 60000000u);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leIdleWatchDog});
  EXPECT_TRUE(Logged("Status: MBus Connection Timeout: 60000 [ms] [ms_MBusIdle]"));
  EXPECT_TRUE(Logged("Error: leIdleWatchDog [ms_MBusIdle]"));
  EXPECT_FALSE(lzqj->Connected());
}

struct BadNumberCase {
  std::string mbusNo;
  TMBusAddr addr;
};
void PrintTo(const BadNumberCase& c, std::ostream* os) {
  *os << (c.addr == atBasic ? "basic_" : "extended_") << (c.mbusNo.empty() ? "empty" : c.mbusNo);
}

class MBusBadNumberTest : public MBusLinkFixture, public ::testing::WithParamInterface<BadNumberCase> {};

TEST_P(MBusBadNumberTest, EndsWithNoConnectBeforeSendingAnything) {
  MakeMeter();
  MakeEngine(2400, GetParam().mbusNo, GetParam().addr, 3);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(1000));
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoConnect});
  EXPECT_EQ(Sent(), "");
  EXPECT_TRUE(Logged("Error: leNoConnect [ms_InitMBusConnection]"));
}

INSTANTIATE_TEST_SUITE_P(Numbers, MBusBadNumberTest,
                         ::testing::Values(BadNumberCase{"", atBasic}, BadNumberCase{"abc", atBasic},
                                           BadNumberCase{"1x", atBasic}, BadNumberCase{"123456789", atExtended},
                                           BadNumberCase{"1234567Z", atExtended}));

TEST_F(MBusLinkFixture, TelegramsWithoutTheMeterNumberEndTheConnection) {
  MakeMeter();
  meter->SetRecords({kEnergyRecord, kDateRecord});
  MakeEngine(2400, "1");
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected());
  EXPECT_EQ(connects, 0);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoConnect});
  EXPECT_EQ(RequestCs(Sent()).size(), 1u);
  EXPECT_TRUE(Logged("Error: leNoConnect [ms_WaitForMBusTelegram]"));
}

TEST_F(MBusLinkFixture, CarriedTextDoesNotReachTheNextConnection) {
  MakeMeter();
  // 02ECFF10 carries a date to the time record 03EDFF10.
  meter->SetRecords({kNumberRecord, H({0x02, 0xEC, 0xFF, 0x10, 0x49, 0x3C})});
  MakeEngine(2400, "1");
  ConnectToIdle();
  EXPECT_EQ(lzqj->_mbustemp, "09-12-26");
  lzqj->Disconnect();
  ASSERT_TRUE(RunUntilDisconnected());
  meter->SetRecords({kNumberRecord, H({0x03, 0xED, 0xFF, 0x10, 0x05, 0x04, 0x03})});
  ConnectToIdle();
  EXPECT_EQ(lzqj->DataList().at(0).find("09-12-26"), std::string::npos);
  EXPECT_NE(lzqj->DataList().at(0).find("102.1(03:04:05 )"), std::string::npos);
}

}  // namespace
// An idle connection ticks every 100 ms instead of every millisecond; the
// first step out of idle goes back to 1 ms, so a command's answer is looked at
// as often as before and the idle time limit still holds.
TEST_F(MBusLinkFixture, IdleTicksSlowlyAndCommandsTickFast) {
  MakeMeter();
  MakeEngine(2400, "1");
  ConnectToIdle();
  std::vector<std::pair<int, std::uint32_t>> steps;  // state after each step, timer interval then
  lzqj->OnChangeState = [&](TCustomLZQJ& s) { steps.emplace_back(s.GetMachineState(), s.MainTimer->Interval()); };
  sim.RunFor(1000);
  ASSERT_FALSE(steps.empty());
  EXPECT_LE(steps.size(), 11u);  // about one step per 100 ms while idle
  for (const auto& [state, interval] : steps) {
    EXPECT_EQ(state, 136);
    EXPECT_EQ(interval, TCustomLZQJ::kMBusIdleTickMs);
  }
  steps.clear();
  lzqj->SetMBusBasicAddress(9);
  ASSERT_TRUE(sim.RunUntil([&] { return !completed.empty(); }, 5000));
  sim.RunFor(50);
  bool sawCommandState = false;
  for (const auto& [state, interval] : steps) {
    if (state == 137) {
      sawCommandState = true;
      EXPECT_EQ(interval, 1u);
    }
  }
  EXPECT_TRUE(sawCommandState);
  EXPECT_EQ(steps.back(), std::make_pair(136, TCustomLZQJ::kMBusIdleTickMs));
}

}  // namespace mbus_link_test

namespace mbus_link_test {
namespace {

// An interval that an operation sets while the link idles is its own: the
// step out of idle leaves it alone instead of putting back the 1 ms the idle
// switch had saved.
TEST_F(MBusLinkFixture, LeavingIdleKeepsAnIntervalSetMeanwhile) {
  MakeMeter();
  MakeEngine(2400, "1");
  ConnectToIdle();
  ASSERT_EQ(lzqj->MainTimer->Interval(), TCustomLZQJ::kMBusIdleTickMs);
  lzqj->MainTimer->SetInterval(200);
  std::vector<std::pair<int, std::uint32_t>> steps;
  lzqj->OnChangeState = [&](TCustomLZQJ& s) { steps.emplace_back(s.GetMachineState(), s.MainTimer->Interval()); };
  sim.RunFor(450);  // two idle steps at the new pace
  meter->SetSilent(true);  // the command's state lasts more than one step
  lzqj->SetMBusBasicAddress(9);
  sim.RunFor(450);
  ASSERT_GE(steps.size(), 4u);
  EXPECT_LE(steps.size(), 8u);  // every 200 ms, not every millisecond
  EXPECT_EQ(steps.back().first, 137);
  for (const auto& [state, interval] : steps) EXPECT_EQ(interval, 200u) << "state " << state;
}

}  // namespace
}  // namespace mbus_link_test

namespace mbus_link_test {
namespace {

// The converter is unplugged while the link stands or while the readout comes
// in: the link ends at once with OnError (port not open) and OnDisconnect,
// not at the idle time-out; plugged back in, the next Connect works.
TEST_F(MBusLinkFixture, ALostPortEndsTheLinkAtOnce) {
  for (const bool duringReadout : {false, true}) {
    SCOPED_TRACE(duringReadout ? "during the readout" : "while idle");
    errors.clear();
    disconnects = connects = 0;
    lzqj.reset();
    meter.reset();  // before the next one takes the line
    MakeMeter();
    ASSERT_GE(meter->TelegramCount(), 10u);  // a readout of many telegrams
    MakeEngine(2400, "1", atBasic, 3);
    lzqj->Connect();
    if (duringReadout) {
      ASSERT_TRUE(sim.RunUntil([&] { return connects == 1; }, 10000));
      ASSERT_EQ(lzqj->GetMachineState(), 135);
    } else {
      ASSERT_TRUE(RunUntilState(136, 30000));
    }
    EnginePort().Lose();
    sim.RunFor(5);
    EXPECT_EQ(errors, std::vector<std::int32_t>{lePortNoOpen});
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(lzqj->Connected());
    EXPECT_FALSE(lzqj->MainTimer->Enabled());
    sim.RunFor(70000);  // nothing more follows, not even the idle time-out
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(disconnects, 1);
    lzqj->Connect();
    ASSERT_TRUE(RunUntilState(136, 30000));
    EXPECT_EQ(connects, 2);
    lzqj->Disconnect();
    ASSERT_TRUE(sim.RunUntil([&] { return disconnects == 2; }, 5000));
  }
}

}  // namespace
}  // namespace mbus_link_test

namespace mbus_link_test {
namespace {

// A dialogue cut short leaves the meter's telegram on its way: the next
// connection starts clean and reaches the meter.
TEST_F(MBusLinkFixture, LeftoversOfACutShortDialogueDoNotSpoilTheNextConnect) {
  MakeMeter();
  MakeEngine(2400, "1", atBasic, 3);
  lzqj->Connect();
  ASSERT_TRUE(sim.RunUntil([&] { return connects == 1; }, 10000));
  sim.RunFor(150);
  lzqj->Disconnect();
  ASSERT_TRUE(RunUntilDisconnected(5000));
  ASSERT_GT(line.Pending(1), 20u);  // the meter is still sending the telegram asked for
  errors.clear();
  log.clear();
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(136, 30000)) << lzqj->GetMachineState();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(connects, 2);
  EXPECT_EQ(CountLogged("Status: Inicjalizacja MBus: Ponowienie SND_NKE [ms_WaitForInitMBusAccept1]"), 0);
}

}  // namespace
}  // namespace mbus_link_test

namespace mbus_link_test {
namespace {

// Lost in the middle of a step (during the pause before a repeated request):
// the step ends, and the link is reported gone once, not twice.
TEST_F(MBusLinkFixture, APortLostDuringAStepPauseEndsTheLinkOnce) {
  MakeMeter();
  MakeEngine(2400, "1", atBasic, 3);
  lzqj->Connect();
  ASSERT_TRUE(sim.RunUntil([&] { return connects == 1; }, 10000));
  meter->SetSilent(true);
  lzqj->OnDebug = [this](TCustomLZQJ&, const std::string& l) {
    log.push_back(l);
    if (l == "Status: MBus: Prośba o ponowienie telegramu [ms_WaitForMBusTelegram]") EnginePort().Lose();
  };
  ASSERT_TRUE(RunUntilDisconnected(5000));
  sim.RunFor(2000);
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(errors, std::vector<std::int32_t>{lePortNoOpen});
  EXPECT_FALSE(lzqj->MainTimer->Enabled());
  EXPECT_FALSE(lzqj->Connected());
}

}  // namespace
}  // namespace mbus_link_test

namespace mbus_link_test {
namespace {

// What the host asks of an idle link is taken up on the next millisecond, not
// after the rest of an idle tick: a command goes out at once and its
// acknowledgement is looked for every millisecond; a disconnect starts at once.
TEST_F(MBusLinkFixture, TheHostsRequestWaitsForNoIdleTick) {
  MakeMeter();
  MakeEngine(2400, "1");
  ConnectToIdle();
  bool idleStep = false;
  std::vector<std::pair<int, platform::Tick>> steps;  // state after each step, and when
  lzqj->OnChangeState = [&](TCustomLZQJ& s) {
    idleStep = s.GetMachineState() == 136;
    steps.emplace_back(s.GetMachineState(), sim.TickCount());
  };
  struct Request {
    const char* name;
    std::function<void()> ask;
    std::function<bool()> done;
    platform::Tick stepTakes;  // the first step's own pauses
  };
  const Request requests[] = {
      {"command", [&] { lzqj->SetMBusBasicAddress(9); }, [&] { return !completed.empty(); }, 0},
      {"disconnect", [&] { lzqj->Disconnect(); }, [&] { return disconnects > 0; }, 50},  // the pause before the port closes
  };
  for (const auto& [name, ask, done, stepTakes] : requests) {
    SCOPED_TRACE(name);
    idleStep = false;
    ASSERT_TRUE(sim.RunUntil([&] { return idleStep; }, 1000));  // an idle tick has just been
    steps.clear();
    const platform::Tick asked = sim.TickCount();
    ask();
    sim.RunFor(3);
    ASSERT_FALSE(steps.empty());
    EXPECT_NE(steps.front().first, 136);
    EXPECT_LE(steps.front().second - asked, stepTakes + 2u);
    ASSERT_TRUE(sim.RunUntil(done, 5000));
  }
  EXPECT_EQ(completed.size(), 1u);
  EXPECT_EQ(meter->PrimaryAddress(), 9);
  EXPECT_EQ(disconnects, 1);
}

}  // namespace
}  // namespace mbus_link_test
