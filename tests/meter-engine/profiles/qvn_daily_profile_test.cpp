// The maker's daily profile read from a simulated meter: the questions, the
// index search, block requests and the handed-over text; a period boundary
// during the reading, cycles back, meters without a profile and failures.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/meter-engine/profiles/profile_fixture.h"

namespace iectest {
namespace {

using corvant::sim::DailyProfileConfig;

// The maker's meters take their reads without a block check.
const std::string kClockQuestion = "\x01R1\x02T()\x03";
const std::string kDayBlock = "\x01R1\x02QI(03218;6A)\x03";

std::string Golden(const std::string& name) {
  std::ifstream f(std::string(CORVANT_SOURCE_DIR) + "/tests/meter-engine/data/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The record lines of a handed-over profile, without "0.4.0.1" before them.
std::string RecordLines(const std::string& readout) {
  const auto from = readout.find("0.4.0.1");
  const auto to = readout.find("!\r\n\x03");
  if (from == std::string::npos || to == std::string::npos || to < from) return "<no records>";
  return readout.substr(from + 7, to - from - 7);
}

class QvnDailyProfile : public ProfileFixture {
 protected:
  void Meter(platform::TDateTime clock, DailyProfileConfig daily = TenBlocks(),
             IecMeterConfig cfg = IecPreset(IecFamily::Maker)) {
    SignOn(std::move(cfg), clock);
    mem->SetDaily(daily);
  }
  static DailyProfileConfig TenBlocks() {
    DailyProfileConfig d;
    d.blocks = 10;
    d.configWord = 3;
    d.periodIn1101 = true;  // a zUQ from 2.00 on tells its period in 110.1
    return d;
  }
  static IecMeterConfig Typed(const std::string& type) {
    IecMeterConfig c = IecPreset(IecFamily::Maker);
    c.type = type;
    return c;
  }
  // At the meter's first clock question after an index query, its clock is set to `t`.
  void ClockAtTheCheck(platform::TDateTime t) {
    iec->OnRequest = [this, t, armed = false, done = false](const std::string& m) mutable {
      requests.push_back(m);
      if (m.find("QI(") != std::string::npos) armed = true;
      if (armed && !done && m == kClockQuestion) {
        iec->SetClock(t);
        done = true;
      }
    };
  }
  bool Asked(const std::string& prefix) const {
    for (const auto& a : mem->Asked)
      if (a.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

const std::vector<std::string> kDaySpanQuestions = {
    "R1C4()", "R1C1()", "R1T()", "R1QI(03218;00)", "R1T()", "R1QI(03218;6A)", "R1VI()", "R1C1()", "R1T()"};

TEST_F(QvnDailyProfile, ADaySpanIsHandedOverFramedAndTheConnectionStays) {
  Meter(DT(2013, 3, 6, 10, 7, 30));
  Read(0, DT(2013, 3, 5), DT(2013, 3, 5));
  EXPECT_EQ(mem->Asked, kDaySpanQuestions);
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_EQ(readouts[0], Golden("profile_daily_zuq.txt"));
  EXPECT_TRUE(errors.empty());
  // Back to the standing connection with the interval it had.
  EXPECT_EQ(lzqj->MachineState, 1);
  EXPECT_EQ(lzqj->LZQJMode(), lcmRR);
  EXPECT_FALSE(lzqj->IsProfileReaded);
  EXPECT_EQ(progress.back(), (std::pair<std::int32_t, std::int32_t>{106, 106}));
}

struct BoundaryCase {
  const char* name;
  platform::TDateTime clockAtCheck;
  bool waitsInside;
  const char* blockRequest;
};
void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

class QvnDailyBoundary : public QvnDailyProfile, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(QvnDailyBoundary, TheSameRecordsWhateverTheBoundaryDidToTheirIndexes) {
  const BoundaryCase& c = GetParam();
  Meter(DT(2013, 3, 6, 10, 7, 30));
  ClockAtTheCheck(c.clockAtCheck);
  Read(0, DT(2013, 3, 5), DT(2013, 3, 5));
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(Asked(c.blockRequest));
  EXPECT_EQ(LoggedContaining("Inside AT: 10:14:5"), c.waitsInside);
  EXPECT_EQ(Logged("DELAY PRZEINDEKSOWANIE"), std::string(c.blockRequest) == "R1QI(03217;6A)");
  // (The closing clock, and with it the block check, is read later here.)
  auto records = [](const std::string& s) {
    const auto from = s.find("0.4.0.1");
    return s.substr(from, s.find('\x03') - from);
  };
  EXPECT_EQ(records(readouts[0]), records(Golden("profile_daily_zuq.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Clock, QvnDailyBoundary,
    ::testing::Values(BoundaryCase{"ThreeSecondsBefore", DT(2013, 3, 6, 10, 14, 57), true, "R1QI(03217;6A)"},
                      BoundaryCase{"TenSecondsAfter", DT(2013, 3, 6, 10, 15, 10), false, "R1QI(03217;6A)"},
                      BoundaryCase{"WellBefore", DT(2013, 3, 6, 10, 10, 0), false, "R1QI(03218;6A)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QvnDailyProfile, WaitingForTheBoundaryPausesASecondBetweenClockQuestions) {
  Meter(DT(2013, 3, 6, 10, 7, 30));
  ClockAtTheCheck(DT(2013, 3, 6, 10, 14, 57));
  Read(0, DT(2013, 3, 5), DT(2013, 3, 5));
  const auto times = ArrivalTimesOf(kClockQuestion);
  // The clock is asked until the meter is past the boundary: 10:14:57, :58, :59, 10:15:00, :01.
  ASSERT_GE(times.size(), 6u);
  for (std::size_t i = 2; i + 2 < times.size(); ++i) EXPECT_GE(times[i + 1] - times[i], 1000) << i;
  EXPECT_TRUE(Logged("DELAY PRZEINDEKSOWANIE"));
}

// The meter makes up its index answer two seconds before a boundary, and the
// answer takes three seconds on the line: by the PC's clock the boundary has
// passed when it arrives, but the index is that of the memory before. The
// check before the block, whose clock is past the boundary, counts it.
TEST_F(QvnDailyProfile, ABoundaryJustPassedWhileTheIndexAnswerWasOnTheLineIsCountedByTheCheck) {
  Meter(DT(2013, 3, 6, 10, 7, 30));
  iec->OnRequest = [this](const std::string& m) {
    requests.push_back(m);
    const bool indexQuery = m.find(";00)") != std::string::npos;
    if (indexQuery) MeterClockMovesOnTo(DT(2013, 3, 6, 10, 14, 58));
    iec->SetReplyDelay(indexQuery ? 3000 : 20);
  };
  Read(0, DT(2013, 3, 5), DT(2013, 3, 5));
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(Logged("DELAY PRZEINDEKSOWANIE"));
  EXPECT_TRUE(Asked("R1QI(03217;6A)"));
  EXPECT_EQ(RecordLines(readouts[0]), RecordLines(Golden("profile_daily_zuq.txt")));
}

struct StandingClockCase {
  const char* name;
  platform::TDateTime clock;  // what the meter's clock says at every question after the index query
  int checkQuestions;         // clock questions of the check before the block
  const char* blockRequest;
  bool reindexed;
};
void PrintTo(const StandingClockCase& c, std::ostream* os) { *os << c.name; }

class QvnDailyStandingClock : public QvnDailyProfile, public ::testing::WithParamInterface<StandingClockCase> {};

// A meter whose clock stands still (a stopped clock, or one answered from a
// stale register) never starts the next record: the check before the block
// gives up waiting for it after a few answers and reads the block, whose
// records are those of a meter that read as usual.
TEST_P(QvnDailyStandingClock, TheBlockIsReadAfterAFewClockAnswers) {
  const StandingClockCase& c = GetParam();
  Meter(DT(2013, 3, 6, 10, 7, 30));
  iec->OnRequest = [this, t = c.clock, armed = false](const std::string& m) mutable {
    requests.push_back(m);
    if (m.find("QI(") != std::string::npos) armed = true;
    if (armed && m == kClockQuestion) iec->SetClock(t);
  };
  Read(0, DT(2013, 3, 5), DT(2013, 3, 5));
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  ASSERT_EQ(readouts.size(), 1u);
  // The preliminary clock, the check's questions and the closing clock.
  EXPECT_EQ(TimesSent(kClockQuestion), 1 + c.checkQuestions + 1);
  EXPECT_TRUE(Asked(c.blockRequest));
  EXPECT_EQ(Logged("DELAY PRZEINDEKSOWANIE"), c.reindexed);
  EXPECT_EQ(LoggedContaining("Status: Zegar licznika stoi"), !c.reindexed);
  auto records = [](const std::string& s) {
    const auto from = s.find("0.4.0.1");
    return s.substr(from, s.find('\x03') - from);
  };
  EXPECT_EQ(records(readouts[0]), records(Golden("profile_daily_zuq.txt")));
  EXPECT_EQ(lzqj->MachineState, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Clock, QvnDailyStandingClock,
    ::testing::Values(
        // Inside the few seconds before the boundary: eight answers asked again, the ninth reads the block.
        StandingClockCase{"ThreeSecondsBefore", DT(2013, 3, 6, 10, 14, 57), 9, "R1QI(03218;6A)", false},
        StandingClockCase{"OneSecondBefore", DT(2013, 3, 6, 10, 14, 59), 9, "R1QI(03218;6A)", false},
        StandingClockCase{"AtTheBoundary", DT(2013, 3, 6, 10, 15, 0), 9, "R1QI(03218;6A)", false},
        // Past the boundary: a new record has started, the indexes move down one.
        StandingClockCase{"OneSecondAfter", DT(2013, 3, 6, 10, 15, 1), 1, "R1QI(03217;6A)", true},
        // Two boundaries past: two new records, counted once.
        StandingClockCase{"TwoBoundariesPast", DT(2013, 3, 6, 10, 30, 20), 1, "R1QI(03216;6A)", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each check counts its own answers: after a reading whose clock stood
// still, a clock running through the boundary on the same connection is
// waited for as usual.
TEST_F(QvnDailyProfile, AClockRunningAgainIsWaitedForAtTheNextReading) {
  Meter(DT(2013, 3, 6, 10, 7, 30));
  iec->OnRequest = [this, armed = false](const std::string& m) mutable {
    requests.push_back(m);
    if (m.find("QI(") != std::string::npos) armed = true;
    if (armed && m == kClockQuestion) iec->SetClock(DT(2013, 3, 6, 10, 14, 57));
  };
  Read(0, DT(2013, 3, 5), DT(2013, 3, 5));
  ASSERT_EQ(readouts.size(), 1u);
  ASSERT_TRUE(LoggedContaining("Status: Zegar licznika stoi"));
  readouts.clear();
  log.clear();
  iec->SetClock(DT(2013, 3, 6, 10, 7, 30));
  ClockAtTheCheck(DT(2013, 3, 6, 10, 14, 57));
  Read(0, DT(2013, 3, 5), DT(2013, 3, 5));
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(LoggedContaining("Inside AT: 10:14:59"));
  EXPECT_TRUE(Logged("DELAY PRZEINDEKSOWANIE"));
  EXPECT_FALSE(LoggedContaining("Status: Zegar licznika stoi"));
}

// A clock answer at the check whose time cannot be read says nothing of the
// records started: the meter's clock is taken as its first answer and the
// time since tell, not as the PC's, which here is thirteen years on.
TEST_F(QvnDailyProfile, AClockAnswerThatCannotBeReadMovesTheIndexesByTheTimeSince) {
  Meter(DT(2013, 3, 6, 10, 7, 30));
  auto answer = iec->OnCommand;
  iec->OnCommand = [&, searched = false, spoilt = false](const std::string& c) mutable -> std::optional<std::string> {
    if (c.find("QI(") != std::string::npos) searched = true;
    if (searched && c == "R1T()" && !spoilt) {
      spoilt = true;
      return "28.(1O:O7:4O)\r\n29.(06-03-13)\r\n";
    }
    return answer(c);
  };
  Read(0, DT(2013, 3, 5), DT(2013, 3, 5));
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(LoggedContaining("Status: Wywaliło GETDTUQR:"));
  EXPECT_TRUE(Asked("R1QI(03218;6A)"));
  EXPECT_EQ(RecordLines(readouts[0]), RecordLines(Golden("profile_daily_zuq.txt")));
}

TEST_F(QvnDailyProfile, CyclesBackSkipTheSearchAndBlocksNeverCrossTheirEnd) {
  // An older UQR asks 15 records at a time.
  DailyProfileConfig d;
  d.blocks = 4;
  d.configWord = 1;
  Meter(DT(2013, 3, 6, 10, 7, 30), d, Typed("UQR-12345678-VP02.50"));
  Read(3370, 0, 0, 36000000);
  ASSERT_EQ(readouts.size(), 1u);
  ASSERT_GE(mem->Asked.size(), 7u);
  EXPECT_EQ(mem->Asked[3], "R1QI(13350;A)");  // no index query; ten records to the block end
  EXPECT_EQ(mem->Asked[4], "R1T()");
  EXPECT_EQ(mem->Asked[5], "R1QI(00000;F)");
  int records = 0;
  for (std::size_t at = readouts[0].find("0.4.0.1"); (at = readouts[0].find("\r\n(13", at)) != std::string::npos; ++at)
    ++records;
  EXPECT_EQ(records + 1, 3370);
  EXPECT_FALSE(Asked("R1VI()"));  // this version has no closing "27." answer
}

// A span whose last day comes before its first reads its first day, as the
// LZQJ and Landis readings do: the same questions, text and progress as that day alone.
TEST_F(QvnDailyProfile, ASpanEndingBeforeItStartsReadsItsFirstDay) {
  Meter(DT(2013, 3, 6, 10, 7, 30));
  Read(0, DT(2013, 3, 5), DT(2013, 3, 2));
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  EXPECT_EQ(mem->Asked, kDaySpanQuestions);
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_EQ(readouts[0], Golden("profile_daily_zuq.txt"));
  for (const auto& [counter, limit] : progress) {
    EXPECT_GE(counter, 0);
    EXPECT_LE(counter, limit);
  }
  EXPECT_EQ(progress.back(), (std::pair<std::int32_t, std::int32_t>{106, 106}));
}

struct CyclesBackCase {
  const char* name;
  std::int32_t cyclesBack;
  const char* firstBlock;  // "" when nothing is asked
  std::int32_t records;    // handed over; 0 with -44
  long blockRequests;      // 255 records a request, none across a block end
};
void PrintTo(const CyclesBackCase& c, std::ostream* os) { *os << c.name; }
class QvnDailyCyclesBack : public QvnDailyProfile, public ::testing::WithParamInterface<CyclesBackCase> {};

// Cycles back beyond the two blocks of memory read all of it, oldest first;
// a negative number of cycles asks for nothing there is.
TEST_P(QvnDailyCyclesBack, BeyondTheMemoryReadAllOfItNegativeIsNoProfile) {
  const CyclesBackCase& c = GetParam();
  DailyProfileConfig d;
  d.blocks = 2;
  d.configWord = 1;
  Meter(DT(2013, 3, 6, 10, 7, 30), d, Typed("UQR-12345678-VP03.00"));
  Read(c.cyclesBack, 0, 0, 36000000);
  EXPECT_EQ(lzqj->MachineState, 1);
  if (c.records == 0) {
    EXPECT_EQ(errors, std::vector<std::int32_t>{leNoProfileData});
    EXPECT_TRUE(Logged("Error: leNoProfileData [ms_WaitForAcceptQuestionUQR]"));
    EXPECT_FALSE(Asked("R1QI("));
    EXPECT_TRUE(readouts.empty());
    return;
  }
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(Asked(c.firstBlock));
  EXPECT_EQ(std::count_if(mem->Asked.begin(), mem->Asked.end(),
                          [](const std::string& a) { return a.rfind("R1QI(", 0) == 0; }),
            c.blockRequests);
  int records = 0;  // the first follows "0.4.0.1", each other a line end
  for (std::size_t at = readouts[0].find("0.4.0.1"); (at = readouts[0].find("\r\n(", at)) != std::string::npos; ++at)
    ++records;
  EXPECT_EQ(records + 1, c.records);
  EXPECT_EQ(progress.back(), (std::pair<std::int32_t, std::int32_t>{c.records, c.records}));
}

INSTANTIATE_TEST_SUITE_P(
    Memory, QvnDailyCyclesBack,
    ::testing::Values(CyclesBackCase{"AllOfIt", 6720, "R1QI(10000;FF)", 6720, 28},
                      CyclesBackCase{"MoreThanItHolds", 7000, "R1QI(10000;FF)", 6720, 28},
                      CyclesBackCase{"Negative", -3, "", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class QvnDailyWithoutProfile : public QvnDailyProfile, public ::testing::WithParamInterface<const char*> {};

// A type without block parameters has nothing to ask.
TEST_P(QvnDailyWithoutProfile, EndsWith44AfterTheConfigurationWordAndKeepsTheConnection) {
  DailyProfileConfig d = TenBlocks();
  d.periodIn1101 = false;
  Meter(DT(2013, 3, 6, 10, 7, 30), d, Typed(GetParam()));
  Read(0, DT(2013, 3, 5), DT(2013, 3, 5));
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoProfileData});
  EXPECT_EQ(mem->Asked, std::vector<std::string>{"R1C4()"});
  EXPECT_TRUE(Logged("Error: leNoProfileData [ms_WaitForAcceptQuestionUQR]"));
  EXPECT_EQ(lzqj->MachineState, 1);
  EXPECT_EQ(lzqj->LZQJMode(), lcmRR);
}

INSTANTIATE_TEST_SUITE_P(Types, QvnDailyWithoutProfile,
                         ::testing::Values("KJT-12345678-VP03.00",
                                           "UQ7-12345678-VP03.00"));

struct FaultCase {
  const char* name;
  void (*fault)(IecMeter&);
  bool fromItsOwnAnswer;  // the switch takes the triggering request's answer too
  std::int32_t error;
  const char* line;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class QvnDailyFault : public QvnDailyProfile, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(QvnDailyFault, GivesUpAfterMaxTriesAndKeepsTheConnection) {
  const FaultCase& c = GetParam();
  Meter(DT(2013, 3, 6, 10, 7, 30));
  // The meter answers the clock check before the block, then fails.
  iec->OnRequest = [this, &c, clocks = 0](const std::string& m) mutable {
    requests.push_back(m);
    if (c.fromItsOwnAnswer ? m == kDayBlock : (m == kClockQuestion && ++clocks == 2)) c.fault(*iec);
  };
  Read(0, DT(2013, 3, 5), DT(2013, 3, 5));
  EXPECT_EQ(errors, std::vector<std::int32_t>{c.error});
  EXPECT_TRUE(readouts.empty());
  EXPECT_EQ(ArrivalTimesOf(kDayBlock).size(), 3u);  // MaxTries
  EXPECT_TRUE(Logged(c.line));
  EXPECT_EQ(lzqj->MachineState, 1);
}

INSTANTIATE_TEST_SUITE_P(
    MidProfile, QvnDailyFault,
    ::testing::Values(FaultCase{"Silence", [](IecMeter& m) { m.SetSilent(true); }, false, leNoResponse,
                                "Error: leNoResponse [ms_WaitForAcceptQuestionUQR]"},
                      FaultCase{"BadBlockChecks", [](IecMeter& m) { m.SetBadBcc(-1); }, true, leDataCRCFailed,
                                "Error: leDataCRCFailed [ms_WaitForAcceptQuestionUQR]"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the ends of the memory -------------------------------------------------------------


// What the meter holds now of a span of whole days, with the hour and a
// quarter that a reading of 15-minute periods adds at each end.
std::string HeldRecordsOf(corvant::sim::IecProfiles& mem, platform::TDateTime from, platform::TDateTime to) {
  const platform::TDateTime minute = 1.0 / 1440, margin = 75 * minute;
  std::string lines;
  for (std::int32_t i = 0; i <= mem.DailyMax(); ++i) {
    const std::string line = mem.DailyRecordLine(i);
    const platform::TDateTime t = mem.DailyStamp(i);
    if (line.rfind("(000000)", 0) != 0 && from - margin + minute < t && t < to + 1 + margin - minute) lines += line;
  }
  return lines;
}

// The first n lines of a text of lines that end with CR LF.
std::string FirstLines(const std::string& lines, int n) {
  std::size_t end = 0;
  for (int i = 0; i < n; ++i) {
    const auto at = lines.find("\r\n", end);
    if (at == std::string::npos) return lines;
    end = at + 2;
  }
  return lines.substr(0, end);
}

// Two blocks of 255-record requests: 6720 periods, seventy days.
DailyProfileConfig TwoBlocks(platform::TDateTime firstRecord = 0) {
  DailyProfileConfig d;
  d.blocks = 2;
  d.configWord = 1;
  d.firstRecord = firstRecord;
  return d;
}

struct OldestEndCase {
  const char* name;
  platform::TDateTime firstRecord;  // 0: a full memory
  int check;                        // the clock check (1: the one before the first block) at which
  platform::TDateTime clockThen;    // the meter's clock has moved on to this; 0: it never jumps
  long recordsAsked;  // by the block requests, up to the same last record in each case
};
void PrintTo(const OldestEndCase& c, std::ostream* os) { *os << c.name; }

class QvnDailyOldestEnd : public QvnDailyProfile, public ::testing::WithParamInterface<OldestEndCase> {};

// A span that begins before the oldest record the meter holds (a full memory
// asked for more than it keeps, or a meter installed a short while ago): the
// search ends at the memory's oldest end, and each new record that starts
// before the first block overwrites the oldest one. The reading then starts
// at the oldest record left and hands over every record of the span that
// the meter holds when its blocks are read.
TEST_P(QvnDailyOldestEnd, HandsOverTheRecordsOfTheSpanThatTheMemoryHolds) {
  const OldestEndCase& c = GetParam();
  Meter(DT(2013, 3, 6, 10, 7, 30), TwoBlocks(c.firstRecord), Typed("UQR-12345678-VP03.00"));
  // Forty-one days from eighty days back: the memory holds the last thirty of them.
  const platform::TDateTime from = DT(2012, 12, 16), to = DT(2013, 1, 25);
  std::string held;
  iec->OnRequest = [&, searched = false, checks = 0](const std::string& m) mutable {
    requests.push_back(m);
    if (m.find("QI(") != std::string::npos && m.find(";00)") != std::string::npos) searched = true;
    if (searched && m == kClockQuestion && ++checks == c.check) iec->SetClock(c.clockThen);
    if (held.empty() && m.find("QI(") != std::string::npos && m.find(";00)") == std::string::npos)
      held = HeldRecordsOf(*mem, from, to);  // the memory as the first block finds it
  };
  Read(0, from, to);
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_FALSE(LoggedContaining("Wyjątek"));
  EXPECT_EQ(Logged("DELAY PRZEINDEKSOWANIE"), c.check != 0);
  // The blocks start at the oldest record.
  const auto firstBlock = std::find_if(mem->Asked.begin(), mem->Asked.end(), [](const std::string& a) {
    return a.rfind("R1QI(", 0) == 0 && a.find(";00)") == std::string::npos;
  });
  ASSERT_NE(firstBlock, mem->Asked.end());
  EXPECT_EQ(*firstBlock, "R1QI(10000;FF)");
  // Each new record that overwrote the oldest moved the last one wanted down
  // with the rest: one record fewer reaches it.
  long asked = 0;
  for (auto a = firstBlock; a != mem->Asked.end(); ++a)
    if (a->rfind("R1QI(", 0) == 0) asked += std::stol(a->substr(a->find(';') + 1), nullptr, 16);
  EXPECT_EQ(asked, c.recordsAsked);
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(RecordLines(readouts[0]), held);
  EXPECT_EQ(lzqj->MachineState, 1);
}

const platform::TDateTime kOneBoundary = DT(2013, 3, 6, 10, 15, 20), kTwoBoundaries = DT(2013, 3, 6, 10, 30, 20),
                          kThreeBoundaries = DT(2013, 3, 6, 10, 45, 20), kNotYetFull = DT(2013, 1, 10);
INSTANTIATE_TEST_SUITE_P(
    Memory, QvnDailyOldestEnd,
    ::testing::Values(OldestEndCase{"FullBoundaryDuringTheSearch", 0, 1, kOneBoundary, 3945},
                      OldestEndCase{"NotYetFullBoundaryDuringTheSearch", kNotYetFull, 1, kOneBoundary, 3945},
                      OldestEndCase{"FullBoundaryAtALaterBlock", 0, 2, kOneBoundary, 3946},
                      OldestEndCase{"NotYetFullBoundaryAtALaterBlock", kNotYetFull, 2, kOneBoundary, 3946},
                      OldestEndCase{"FullNoBoundary", 0, 0, 0, 3946},
                      OldestEndCase{"NotYetFullNoBoundary", kNotYetFull, 0, 0, 3946},
                      // Several records overwrite as many of the oldest: as many fewer to read.
                      OldestEndCase{"FullTwoBoundariesDuringTheSearch", 0, 1, kTwoBoundaries, 3944},
                      OldestEndCase{"NotYetFullTwoBoundariesDuringTheSearch", kNotYetFull, 1, kTwoBoundaries, 3944},
                      OldestEndCase{"FullThreeBoundariesDuringTheSearch", 0, 1, kThreeBoundaries, 3943},
                      OldestEndCase{"FullTwoBoundariesAtALaterBlock", 0, 2, kTwoBoundaries, 3946},
                      OldestEndCase{"NotYetFullTwoBoundariesAtALaterBlock", kNotYetFull, 2, kTwoBoundaries, 3946}),
    [](const auto& info) { return std::string(info.param.name); });

// The meter's clock has moved on so far by a check that the rest of the span
// has gone from the memory's oldest end: the reading hands over what it read
// of the span before, or ends with -44 when that is nothing, without a block
// request for records that are no longer there.
TEST_F(QvnDailyProfile, ASpanGoneFromTheMemoryEndsWithWhatWasRead) {
  for (const int check : {1, 2}) {
    SCOPED_TRACE(check);
    Meter(DT(2013, 3, 6, 10, 7, 30), TwoBlocks(), Typed("UQR-12345678-VP03.00"));
    errors.clear();
    readouts.clear();
    const platform::TDateTime from = DT(2012, 12, 16), to = DT(2013, 1, 25);
    std::string firstBlock;
    iec->OnRequest = [&, searched = false, checks = 0](const std::string& m) mutable {
      requests.push_back(m);
      if (m.find(";00)") != std::string::npos) searched = true;
      if (searched && m == kClockQuestion && ++checks == check) iec->SetClock(DT(2013, 4, 20, 10, 7, 30));
      if (firstBlock.empty() && m.find("QI(") != std::string::npos && m.find(";00)") == std::string::npos)
        firstBlock = FirstLines(HeldRecordsOf(*mem, from, to), 255);
    };
    Read(0, from, to);
    long blocks = 0;
    for (const auto& a : mem->Asked) blocks += a.rfind("R1QI(", 0) == 0 && a.find(";00)") == std::string::npos;
    if (check == 1) {
      EXPECT_EQ(errors, std::vector<std::int32_t>{leNoProfileData});
      EXPECT_TRUE(Logged("Error: leNoProfileData [ms_WaitForAcceptQuestionUQR]"));
      EXPECT_TRUE(readouts.empty());
      EXPECT_EQ(blocks, 0);
    } else {
      EXPECT_EQ(errors, std::vector<std::int32_t>{});
      ASSERT_EQ(readouts.size(), 1u);
      EXPECT_EQ(blocks, 1);
      EXPECT_EQ(RecordLines(readouts[0]), firstBlock);
    }
    EXPECT_EQ(lzqj->MachineState, 1);
  }
}

// Each reading searches afresh: a record of the span met by the reading
// before on the same connection does not make the first record that this
// one's search meets the one it looks for. The meter was without power for
// two days, so the records before then lie two days further back than the
// first guess of the search.
TEST_F(QvnDailyProfile, EachReadingOnAConnectionSearchesItsOwnSpan) {
  DailyProfileConfig d = TenBlocks();
  d.outageEnd = DT(2013, 3, 3);
  d.outagePeriods = 2 * 96;
  Meter(DT(2013, 3, 6, 10, 7, 30), d);
  const platform::TDateTime before = DT(2013, 2, 26);
  auto read = [&](platform::TDateTime from) {
    readouts.clear();
    Read(0, from, from);
    EXPECT_EQ(errors, std::vector<std::int32_t>{});
    return readouts.size() == 1 ? RecordLines(readouts[0]) : "<no readout>";
  };
  const std::string first = read(before);
  EXPECT_EQ(first, HeldRecordsOf(*mem, before, before));
  EXPECT_NE(first, "");
  EXPECT_EQ(read(DT(2013, 3, 5)), HeldRecordsOf(*mem, DT(2013, 3, 5), DT(2013, 3, 5)));  // the first guess is right
  EXPECT_EQ(read(before), first);
}


// ---- several records started between two checks ------------------------------------------

struct StallCase {
  const char* name;
  int check;                         // the clock check (1: the one before the first block) at which
  platform::TDateTime clockThen;     // the meter's clock has moved on to this; 0: it never jumps
  std::vector<std::string> blocks;   // the first block requests
};
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class QvnDailyStall : public QvnDailyProfile, public ::testing::WithParamInterface<StallCase> {};

// The link stands still before a block long enough for the meter to start
// several records: every record lies that many indexes lower, and the
// reading moves by all of them at once, so that it hands over each record of
// the span once, none missing and none twice, as a reading without the
// stall does.
TEST_P(QvnDailyStall, EveryRecordStartedMovesTheBlocksOnce) {
  const StallCase& c = GetParam();
  // An older UQR asks 15 records at a time: a day takes eight blocks.
  DailyProfileConfig d;
  d.blocks = 4;
  d.configWord = 1;
  Meter(DT(2013, 3, 6, 10, 7, 30), d, Typed("UQR-12345678-VP02.50"));
  iec->OnRequest = [&, searched = false, checks = 0](const std::string& m) mutable {
    requests.push_back(m);
    if (m.find("QI(") != std::string::npos) searched = true;
    if (searched && m == kClockQuestion && ++checks == c.check) MeterClockMovesOnTo(c.clockThen);
  };
  Read(0, DT(2013, 3, 5), DT(2013, 3, 5));
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  ASSERT_EQ(readouts.size(), 1u);
  std::vector<std::string> blocks;
  for (const auto& a : mem->Asked)
    if (a.rfind("R1QI(", 0) == 0 && a.find(";0)") == std::string::npos && blocks.size() < c.blocks.size())
      blocks.push_back(a);
  EXPECT_EQ(blocks, c.blocks);
  const std::string held = HeldRecordsOf(*mem, DT(2013, 3, 5), DT(2013, 3, 5));
  ASSERT_NE(held, "");
  EXPECT_EQ(RecordLines(readouts[0]), held);
  EXPECT_EQ(lzqj->MachineState, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Clock, QvnDailyStall,
    ::testing::Values(
        StallCase{"None", 0, 0, {"R1QI(03218;F)", "R1QI(03233;F)", "R1QI(03248;F)"}},
        StallCase{"OneBoundaryBeforeTheFirstBlock", 1, DT(2013, 3, 6, 10, 15, 20),
                  {"R1QI(03217;F)", "R1QI(03232;F)", "R1QI(03247;F)"}},
        StallCase{"TwoBoundariesBeforeTheFirstBlock", 1, DT(2013, 3, 6, 10, 30, 20),
                  {"R1QI(03216;F)", "R1QI(03231;F)", "R1QI(03246;F)"}},
        StallCase{"ThreeBoundariesBeforeTheFirstBlock", 1, DT(2013, 3, 6, 10, 45, 20),
                  {"R1QI(03215;F)", "R1QI(03230;F)", "R1QI(03245;F)"}},
        // One boundary passed and the next at hand: the check waits for it.
        StallCase{"JustBeforeTheSecondBoundary", 1, DT(2013, 3, 6, 10, 29, 57),
                  {"R1QI(03216;F)", "R1QI(03231;F)", "R1QI(03246;F)"}},
        StallCase{"TwoBoundariesBeforeALaterBlock", 3, DT(2013, 3, 6, 10, 30, 22),
                  {"R1QI(03218;F)", "R1QI(03233;F)", "R1QI(03246;F)", "R1QI(03261;F)"}}),
    [](const auto& info) { return std::string(info.param.name); });


// The stamps of record lines "(yymmmmm)..." CR LF, minutes since 1 January in hexadecimal.
std::vector<platform::TDateTime> MinuteStamps(const std::string& lines) {
  std::vector<platform::TDateTime> out;
  for (std::size_t at = 0, end; (end = lines.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const int year = 2000 + std::stoi(lines.substr(at + 1, 2));
    out.push_back(platform::EncodeDate(year, 1, 1) + std::stol(lines.substr(at + 3, 5), nullptr, 16) / 1440.0);
  }
  return out;
}

// The memory's records stamped between `from` and `to`, oldest first.
std::string HeldRecordsBetween(corvant::sim::IecProfiles& mem, platform::TDateTime from, platform::TDateTime to) {
  std::string lines;
  for (std::int32_t i = 0; i <= mem.DailyMax(); ++i)
    if (const platform::TDateTime t = mem.DailyStamp(i); from < t && t < to) lines += mem.DailyRecordLine(i);
  return lines;
}

// A zUQ with 1-minute records at 300 baud, over a link that loses its index
// answers twice each before the third try gets through and on which the
// meter is slow to look a record up: the search takes minutes, and so does
// each block of 255 records. The meter starts a record every minute
// meanwhile. The index found comes from a stamp the meter answered after
// most of those of the search, so only the records started after it move the
// first block; each later block moves by all those started while the block
// before came in. The reading hands over the span with the hour of margin on
// either side, each record once.
TEST_F(QvnDailyProfile, AMinuteProfileOverASlowLinkHandsOverEachRecordOnce) {
  DailyProfileConfig d;
  d.blocks = 40;
  d.configWord = 6;
  d.periodIn1101 = true;
  d.periodMinutes = 1;
  d.minuteStamps = true;
  // Without power for ten days until 5 January: the records before lie ten
  // days further back than their places say, so the search's first guess
  // misses, and the search takes eight round trips.
  d.outageEnd = DT(2013, 1, 5);
  d.outagePeriods = 10 * 1440;
  IecMeterConfig slow = Typed("zUQ-12345678-VP04.10");
  slow.baudChar = '0';
  slow.idleTimeoutMs = 600000;
  Meter(DT(2013, 3, 6, 10, 7, 30), d, slow);
  std::uint64_t clockAsked = 0, firstBlock = 0;
  iec->OnRequest = [&, lost = 0](const std::string& m) mutable {
    requests.push_back(m);
    if (m == kClockQuestion && clockAsked == 0) clockAsked = sim.NowMicros();
    const bool indexQuery = m.find(";00)") != std::string::npos;
    iec->SetReplyDelay(indexQuery ? 4000 : 20);
    if (indexQuery && lost++ % 3 != 2) iec->LoseNextAnswer();
    if (m.find("QI(") != std::string::npos && !indexQuery && firstBlock == 0) firstBlock = sim.NowMicros();
  };
  const platform::TDateTime day = DT(2012, 12, 17), minute = 1.0 / 1440;
  Read(0, day, day, 6 * 3600 * 1000);
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  ASSERT_EQ(readouts.size(), 1u);
  ASSERT_GT(firstBlock - clockAsked, 2 * 60 * 1000000ull);  // more than two records started meanwhile
  const std::string lines = RecordLines(readouts[0]);
  const std::vector<platform::TDateTime> stamps = MinuteStamps(lines);
  ASSERT_GE(stamps.size(), 2u);
  EXPECT_EQ(lines, HeldRecordsBetween(*mem, stamps.front() - minute / 2, stamps.back() + minute / 2));
  for (std::size_t i = 1; i < stamps.size(); ++i)
    ASSERT_NEAR(stamps[i] - stamps[i - 1], minute, minute / 60) << i;
  EXPECT_NEAR(stamps.front(), day - 60 * minute, 1.5 * minute);
  EXPECT_NEAR(stamps.back(), day + 1 + 60 * minute, 1.5 * minute);
}

struct LastPeriodsCase {
  const char* name;
  int boundaries;  // passed while the first block came in
};
void PrintTo(const LastPeriodsCase& c, std::ostream* os) { *os << c.name; }
class QvnDailyLastPeriods : public QvnDailyProfile, public ::testing::WithParamInterface<LastPeriodsCase> {};

// The last periods asked are those up to the one in progress when the reading
// starts; however many records the meter starts while a block comes in, the
// later blocks go on where the one before ended.
TEST_P(QvnDailyLastPeriods, AreThoseOfTheReadingsStartEachOnce) {
  DailyProfileConfig d;
  d.blocks = 4;
  d.configWord = 1;
  Meter(DT(2013, 3, 6, 10, 7, 30), d, Typed("UQR-12345678-VP02.50"));
  const platform::TDateTime quarter = 15.0 / 1440, inProgress = mem->DailyStamp(mem->DailyMax());
  iec->OnRequest = [&, blocks = 0, checks = 0](const std::string& m) mutable {
    requests.push_back(m);
    if (m.find("QI(") != std::string::npos) ++blocks;
    if (blocks > 0 && m == kClockQuestion && ++checks == 1 && GetParam().boundaries > 0)
      MeterClockMovesOnTo(DT(2013, 3, 6, 10, 0, 20) + GetParam().boundaries * quarter);
  };
  Read(40, 0, 0, 36000000);
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  ASSERT_EQ(readouts.size(), 1u);
  const std::string held = HeldRecordsBetween(*mem, inProgress - 39.5 * quarter, inProgress + quarter / 2);
  ASSERT_NE(held, "");
  EXPECT_EQ(RecordLines(readouts[0]), held);
}

INSTANTIATE_TEST_SUITE_P(Clock, QvnDailyLastPeriods,
                         ::testing::Values(LastPeriodsCase{"None", 0}, LastPeriodsCase{"One", 1},
                                           LastPeriodsCase{"Two", 2}, LastPeriodsCase{"Three", 3}),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
}  // namespace iectest
