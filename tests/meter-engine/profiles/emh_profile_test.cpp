// LZQM and LZQJ profiles read from a simulated EMH meter.
#include <algorithm>
#include <cmath>
#include <set>

#include "tests/meter-engine/profiles/profile_fixture.h"

namespace iectest {
namespace {

using Strings = std::vector<std::string>;

class EmhProfile : public ProfileFixture {
 protected:
  void Meter(const std::string& type, platform::TDateTime clock) {
    IecMeterConfig cfg = IecPreset(IecFamily::Lzqj);
    cfg.type = type;
    SignOn(cfg, clock);
  }
  // Arrival times (ms) of the NUL characters at the meter.
  std::vector<double> Nuls() const {
    std::vector<double> out;
    for (const auto& a : arrivals)
      if (a.byte == 0) out.push_back(a.micros / 1000.0);
    return out;
  }
  // The stamps "yymmddhhnn" of the 15-minute periods from `first` to `last`
  // periods before the one that starts at 10:00 on 15 January 2013, oldest first.
  static Strings PeriodsBeforeTen(int first, int last) {
    Strings out;
    for (int k = first; k >= last; --k)
      out.push_back(platform::FormatDateTime("yymmddhhnn", DT(2013, 1, 15, 10, 0) - k * 15 / 1440.0));
    return out;
  }
  // The record stamps "yymmddhhnn" of the handed-over text, in order.
  Strings Stamps() const {
    Strings out;
    const std::string& r = readouts.at(0);
    for (std::size_t at = 0; (at = r.find("(", at)) != std::string::npos; ++at)
      if (r.compare(at + 11, 1, ";") == 0) out.push_back(r.substr(at + 1, 10));
    return out;
  }
};

struct LzqmBoundaryCase {
  const char* name;
  platform::TDateTime clockAtCheck;
  double pauseMs;
};
void PrintTo(const LzqmBoundaryCase& c, std::ostream* os) { *os << c.name; }

class LzqmBoundary : public EmhProfile, public ::testing::WithParamInterface<LzqmBoundaryCase> {};

// The boundary at 10:15 passes while the records are read: the engine keeps
// the line alive with five NULs and moves the record numbers down by one, so
// the records read are still the 20 periods before the boundary.
TEST_P(LzqmBoundary, KeepsTheLineAliveAndTheRecordsInOrder) {
  Meter("LZQM-12345678-V3.10", DT(2013, 1, 15, 10, 0, 0));
  mem->SetLzqm({});
  iec->SetClock(DT(2013, 1, 15, 10, 14, 53));
  iec->OnRequest = [this, clocks = 0](const std::string& m) mutable {
    requests.push_back(m);
    if (m.find("_REG02()") != std::string::npos && ++clocks == 2) iec->SetClock(GetParam().clockAtCheck);
  };
  Read(20, 0, 0);
  ASSERT_EQ(readouts.size(), 1u);
  const auto nuls = Nuls();
  ASSERT_EQ(nuls.size(), 5u);
  for (std::size_t i = 1; i < nuls.size(); ++i) EXPECT_NEAR(nuls[i] - nuls[i - 1], GetParam().pauseMs, 5) << i;
  EXPECT_EQ(Stamps(), PeriodsBeforeTen(19, 0));
  const std::string& r = readouts[0];
  EXPECT_NE(r.find("\x02" "28.(10:00:00)\r\n29.(15-01-13)\r\n0.43(15)\r\n0.4.0.1(1301150515;"), std::string::npos);
  EXPECT_EQ(lzqj->MachineState, 1);
  // Before 23:53 the date is not asked again.
  int dates = 0;
  for (const auto& a : mem->Asked) dates += a == "R1_REG03()";
  EXPECT_EQ(dates, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Clock, LzqmBoundary,
    ::testing::Values(LzqmBoundaryCase{"ThreeSecondsBefore", DT(2013, 1, 15, 10, 14, 57), 1000},
                      // Past the boundary already: no pause at all.
                      LzqmBoundaryCase{"ThreeSecondsAfter", DT(2013, 1, 15, 10, 15, 3), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole memory, cycles back, and a new record starts before the first is
// read: it overwrites the oldest, so the reading starts at the oldest left
// and reads one record fewer, up to the same newest one.
TEST_F(EmhProfile, LzqmWholeMemoryReadsFromTheOldestRecordLeft) {
  Meter("LZQM-12345678-V3.10", DT(2013, 1, 15, 10, 0, 0));
  mem->SetLzqm({});
  iec->SetClock(DT(2013, 1, 15, 10, 14, 57));  // the first record waits for the boundary
  iec->OnRequest = [this, clocks = 0](const std::string& m) mutable {
    requests.push_back(m);
    if (m.find("_REG02()") != std::string::npos && ++clocks == 2) iec->SetClock(DT(2013, 1, 15, 10, 15, 3));
  };
  Read(3360, 0, 0);
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  ASSERT_EQ(readouts.size(), 1u);
  const Strings stamps = Stamps();
  ASSERT_EQ(stamps.size(), 3359u);
  EXPECT_EQ(stamps.front(), platform::FormatDateTime("yymmddhhnn", DT(2013, 1, 15, 10, 0) - 3358 * 15 / 1440.0));
  EXPECT_EQ(stamps.back(), "1301151000");
  const auto first = std::find_if(mem->Asked.begin(), mem->Asked.end(),
                                  [](const std::string& a) { return a.rfind("R1_REG84(", 0) == 0; });
  ASSERT_NE(first, mem->Asked.end());
  EXPECT_EQ(*first, "R1_REG84(1)");
  EXPECT_EQ(lzqj->MachineState, 1);
}

struct LzqmStallCase {
  const char* name;
  platform::TDateTime clockThen;  // where the meter's clock stands after the stall
};
void PrintTo(const LzqmStallCase& c, std::ostream* os) { *os << c.name; }

class LzqmStall : public EmhProfile, public ::testing::WithParamInterface<LzqmStallCase> {};

// The link stands still after the fifth record long enough for the meter to
// start several records, each of which moves every record number down one:
// the clock check before the next record moves the numbers by all of them,
// so the records read are still the 20 periods before the reading started,
// each once.
TEST_P(LzqmStall, EveryRecordStartedMovesTheNumbersOnce) {
  Meter("LZQM-12345678-V3.10", DT(2013, 1, 15, 10, 0, 0));
  mem->SetLzqm({});
  iec->SetClock(DT(2013, 1, 15, 10, 5, 0));
  iec->OnRequest = [this, records = 0](const std::string& m) mutable {
    requests.push_back(m);
    // Once the meter has taken the fifth record's request and made up its answer.
    if (m.find("_REG84(") != std::string::npos && ++records == 5)
      sim.After(1000, [this] { MeterClockMovesOnTo(GetParam().clockThen); });
  };
  Read(20, 0, 0);
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_EQ(Stamps(), PeriodsBeforeTen(19, 0));
  EXPECT_EQ(lzqj->MachineState, 1);
}

INSTANTIATE_TEST_SUITE_P(Clock, LzqmStall,
                         ::testing::Values(LzqmStallCase{"TwoBoundaries", DT(2013, 1, 15, 10, 30, 20)},
                                           LzqmStallCase{"ThreeBoundaries", DT(2013, 1, 15, 10, 45, 20)},
                                           // The second boundary at hand: waited for.
                                           LzqmStallCase{"JustBeforeTheSecond", DT(2013, 1, 15, 10, 29, 57)}),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole memory, and two new records start before the first is read:
// they overwrite the two oldest, so the reading starts at the oldest left and
// reads two records fewer, up to the same newest one.
TEST_F(EmhProfile, LzqmWholeMemoryAfterTwoNewRecordsReadsTwoFewer) {
  Meter("LZQM-12345678-V3.10", DT(2013, 1, 15, 10, 0, 0));
  mem->SetLzqm({});
  iec->SetClock(DT(2013, 1, 15, 10, 14, 57));  // the first record waits for the boundary
  iec->OnRequest = [this, clocks = 0](const std::string& m) mutable {
    requests.push_back(m);
    if (m.find("_REG02()") != std::string::npos && ++clocks == 2) MeterClockMovesOnTo(DT(2013, 1, 15, 10, 30, 3));
  };
  Read(3360, 0, 0);
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  ASSERT_EQ(readouts.size(), 1u);
  const Strings stamps = Stamps();
  ASSERT_EQ(stamps.size(), 3358u);
  EXPECT_EQ(stamps.front(), platform::FormatDateTime("yymmddhhnn", DT(2013, 1, 15, 10, 0) - 3357 * 15 / 1440.0));
  EXPECT_EQ(stamps.back(), "1301151000");
  EXPECT_EQ(std::set<std::string>(stamps.begin(), stamps.end()).size(), stamps.size());
  EXPECT_EQ(lzqj->MachineState, 1);
}

// The meter's clock moves on so far that the rest of the records wanted have
// gone from the memory: the reading hands over those it read, or ends with
// -44 when it read none, and asks for no record that is no longer there.
TEST_F(EmhProfile, LzqmRecordsGoneFromTheMemoryEndTheReadingWithThoseRead) {
  const struct {
    int afterRecords;             // 0: at the clock check before the first record
    platform::TDateTime clockThen;
  } cases[] = {{0, DT(2013, 2, 25, 0, 0, 10)},   // forty days later
               {5, DT(2013, 2, 25, 10, 0, 0)}};  // the same, and the date is asked again
  for (const auto& c : cases) {
    SCOPED_TRACE(c.afterRecords);
    Meter("LZQM-12345678-V3.10", DT(2013, 1, 15, 10, 0, 0));
    errors.clear();
    readouts.clear();
    mem->SetLzqm({});
    // The first record waits for a clock check, which asks the date too this late.
    if (c.afterRecords == 0) iec->SetClock(DT(2013, 1, 15, 23, 59, 57));
    iec->OnRequest = [&, dates = 0, records = 0](const std::string& m) mutable {
      requests.push_back(m);
      if (c.afterRecords == 0 && m.find("_REG03()") != std::string::npos && ++dates == 2) iec->SetClock(c.clockThen);
      if (c.afterRecords > 0 && m.find("_REG84(") != std::string::npos && ++records == c.afterRecords)
        sim.After(1000, [&] { MeterClockMovesOnTo(c.clockThen); });  // once the record's answer is made up
    };
    Read(20, 0, 0);
    long asked = 0;
    for (const auto& a : mem->Asked) asked += a.rfind("R1_REG84(", 0) == 0;
    EXPECT_EQ(asked, c.afterRecords);
    if (c.afterRecords == 0) {
      EXPECT_EQ(errors, std::vector<std::int32_t>{leNoProfileData});
      EXPECT_TRUE(Logged("Error: leNoProfileData [ms_WaitForAcceptQuestionLZQM]"));
      EXPECT_TRUE(readouts.empty());
    } else {
      EXPECT_EQ(errors, std::vector<std::int32_t>{});
      ASSERT_EQ(readouts.size(), 1u);
      EXPECT_EQ(Stamps(), PeriodsBeforeTen(19, 15));
    }
    EXPECT_EQ(lzqj->MachineState, 1);
  }
}

TEST_F(EmhProfile, LzqmAfterTheLateClockAlsoAsksTheDate) {
  Meter("LZQM-12345678-V3.10", DT(2013, 1, 15, 23, 0, 0));
  mem->SetLzqm({});
  iec->SetClock(DT(2013, 1, 15, 23, 59, 56));
  Read(3, 0, 0);
  ASSERT_EQ(readouts.size(), 1u);
  // The clock check at 23:59:5x asks the date again, since it may change meanwhile.
  EXPECT_TRUE(Logged("Status: checktimelzqm [ms_CheckTimeLZQM]"));
  int dates = 0;
  for (const auto& a : mem->Asked) dates += a == "R1_REG03()";
  EXPECT_EQ(dates, 2);
}

TEST_F(EmhProfile, LzqmPeriodOfNothingEndsWith44) {
  Meter("LZQM-12345678-V3.10", DT(2013, 1, 15, 10, 7, 30));
  mem->SetLzqm({0});
  Read(3, 0, 0);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoProfileData});
  EXPECT_TRUE(Logged("Error: leNoProfileData [ms_WaitForAcceptQuestionLZQM]"));
  EXPECT_EQ(mem->Asked, (Strings{"R1_REG04()", "R1_REG03()", "R1_REG02()"}));
  EXPECT_EQ(lzqj->MachineState, 1);
}

struct LzqjCase {
  const char* name;
  std::int32_t cyclesBack;
  platform::TDateTime from, to;
  Strings days;  // the day requests
};
void PrintTo(const LzqjCase& c, std::ostream* os) { *os << c.name; }

class LzqjDays : public EmhProfile, public ::testing::WithParamInterface<LzqjCase> {};

TEST_P(LzqjDays, AsksDayByDayAndClosesAfterTheLast) {
  const LzqjCase& c = GetParam();
  Meter("LZQJ-12345678-V3.10", DT(2013, 1, 15, 10, 7, 30));
  mem->SetLzqj({0, DT(2012, 11, 1)});
  Read(c.cyclesBack, c.from, c.to);
  Strings preliminary{"R1_lp()", "R1_REG03()", "R1_REG02()", "R29001(980101980101)", "R29001(500101500101)"};
  preliminary.insert(preliminary.end(), c.days.begin(), c.days.end());
  EXPECT_EQ(mem->Asked, preliminary);
  ASSERT_EQ(readouts.size(), 1u);
  const std::string& r = readouts[0];
  EXPECT_NE(r.find("\x02" "28.(10:07:3"), std::string::npos);
  EXPECT_NE(r.find(")29.(15-01-13)P.P(0" + c.days.front().substr(7, 6)), std::string::npos);
  EXPECT_EQ(lzqj->MachineState, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, LzqjDays,
    ::testing::Values(
        LzqjCase{"ThreeBack", 3, 0, 0, {"R29040(130115130115)"}},
        LzqjCase{"OneBack", 1, 0, 0, {"R29040(260924260924)"}},  // 5000 days after the newest stamp
        LzqjCase{"Span", 0, DT(2013, 1, 13), DT(2013, 1, 14),
                 {"R29040(130112130112)", "R29040(130113130113)", "R29040(130114130114)"}},
        // A span that ends before it starts reads one day and ends.
        LzqjCase{"Backwards", 0, DT(2013, 1, 14), DT(2013, 1, 11), {"R29040(130113130113)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmhProfile, LzqjSpanOutsideTheMemoryEndsWith44) {
  Meter("LZQJ-12345678-V3.10", DT(2013, 1, 15, 10, 7, 30));
  mem->SetLzqj({0, DT(2012, 11, 1)});
  Read(0, DT(2012, 10, 1), DT(2012, 10, 2));
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoProfileData});
  EXPECT_TRUE(Logged("Error: leNoProfileData [ms_WaitForAcceptQuestionLZQJ]"));
  EXPECT_EQ(mem->Asked.size(), 5u);
}

TEST_F(EmhProfile, AnLzmMeterHasNoProfileDialogue) {
  // A standing connection to an LZM meter, its generation found by the test commands.
  SignOn(IecPreset(IecFamily::Lzm), DT(2013, 1, 15, 10, 7, 30));
  ASSERT_EQ(lzqj->typek, "LZM");
  ASSERT_NE(lzqj->vLZM, 0);
  const std::string before = Sent();
  Read(3, 0, 0);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoProfileData});
  EXPECT_TRUE(Logged("Error: leNoProfileData [ReadProfile]"));
  EXPECT_EQ(Sent(), before);
  EXPECT_EQ(lzqj->MachineState, 1);
}

// A VDEW meter takes the idle keep-alive each second. A standing connection
// stays open on it; a profile reading left with nothing to ask (the meter's
// answers lack the codes it waits for) ends at the idle time limit instead.
class VdewKeepAlive : public EmhProfile {
 protected:
  void Meter(TLZQJMode mode) {
    IecMeterConfig cfg = IecPreset(IecFamily::Vdew);
    Prepare(cfg, DT(2013, 1, 15, 10, 7, 30), mode);
    iec->SetAnswer("E2F101()", std::string(1, IecMeter::kAck));
    lzqj->Connect();
  }
  // From now on every read is answered, with no register code the profile looks for.
  void AnswerWithoutCodes() {
    iec->OnCommand = [](const std::string& c) -> std::optional<std::string> {
      if (!c.empty() && c[0] == 'R') return "(0)";
      return std::nullopt;
    };
  }
  bool KeptAlive() const { return TimesSent(Framed('\x01', std::string("E2\x02") + "F101()")) > 0; }
};

TEST_F(VdewKeepAlive, AStandingConnectionStaysOpen) {
  Meter(lcmRR);
  ASSERT_TRUE(sim.RunUntil([&] { return lzqj->MachineState == 1 && lzqj->Connected(); }, 60000));
  sim.RunFor(10 * 60 * 1000);
  EXPECT_TRUE(KeptAlive());
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  EXPECT_TRUE(lzqj->Connected());
}

TEST_F(VdewKeepAlive, AReadingWithNothingLeftToAskEndsAtTheIdleLimit) {
  Meter(lcmRR);
  ASSERT_TRUE(sim.RunUntil([&] { return lzqj->MachineState == 1 && lzqj->Connected(); }, 60000));
  AnswerWithoutCodes();
  lzqj->ReadProfile(0, DT(2013, 1, 14), DT(2013, 1, 14));
  ASSERT_TRUE(sim.RunUntil([&] { return !errors.empty(); }, 10 * 60 * 1000)) << "state " << lzqj->MachineState;
  EXPECT_TRUE(KeptAlive());
  EXPECT_EQ(errors, std::vector<std::int32_t>{leIdleWatchDog});
  EXPECT_TRUE(readouts.empty());
  EXPECT_TRUE(sim.RunUntil([&] { return lzqj->MachineState == 255; }, 60000));
}

TEST_F(VdewKeepAlive, AProfileConnectionWithNothingToAskEndsAtTheIdleLimit) {
  Meter(lcm24);
  ASSERT_TRUE(sim.RunUntil([&] { return !errors.empty(); }, 10 * 60 * 1000)) << "state " << lzqj->MachineState;
  EXPECT_TRUE(KeptAlive());
  EXPECT_EQ(errors, std::vector<std::int32_t>{leIdleWatchDog});
  EXPECT_TRUE(readouts.empty());
}

}  // namespace
}  // namespace iectest
