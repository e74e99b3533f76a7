// The maker's OBIS profile and user tables read from a simulated meter.
#include <set>

#include "tests/meter-engine/profiles/profile_fixture.h"

namespace iectest {
namespace {

using corvant::sim::ObisProfileConfig;
using Strings = std::vector<std::string>;

class QvnObisProfile : public ProfileFixture {
 protected:
  // Signs on a maker-OBIS meter with its clock set to `clock` and its type to `type` (a UQHN by
  // default), and only then gives the simulated memory the profile settings in `obis`.
  void Meter(platform::TDateTime clock, const std::string& type = "UQHN-12345678-VP04.05",
             ObisProfileConfig obis = {}) {
    IecMeterConfig cfg = IecPreset(IecFamily::MakerObis);
    cfg.type = type;
    SignOn(cfg, clock);
    mem->SetObis(obis);
  }
  // The framed text handed over, without the identification line.
  std::string Text() const {
    const std::string& r = readouts.at(0);
    // Takes what lies between the first STX and the first ETX of the first readout. For example,
    // "\x02AB\x03" has STX at 0 and ETX at 3, which gives substr(1, 2) == "AB". With no ETX the
    // length is huge and the text runs to the end.
    return r.substr(r.find('\x02') + 1, r.find('\x03') - r.find('\x02') - 1);
  }
};

// One way an empty day is answered: `err03` makes the simulated meter answer ERR03, otherwise it
// answers NAK.
struct EmptyDayCase {
  const char* name;
  bool err03;
};
// Prints only the name, so gtest shows a failing case by its name rather than by its bytes.
void PrintTo(const EmptyDayCase& c, std::ostream* os) { *os << c.name; }

class QvnObisEmptyDay : public QvnObisProfile, public ::testing::WithParamInterface<EmptyDayCase> {};

TEST_P(QvnObisEmptyDay, IsSkippedAndTheOtherDaysAreHandedOver) {
  ObisProfileConfig obis;
  obis.emptyDays = {DT(2013, 3, 4)};
  obis.err03ForEmpty = GetParam().err03;
  Meter(DT(2013, 3, 6, 10, 7, 30), "UQHN-12345678-VP04.05", obis);
  Read(0, DT(2013, 3, 4), DT(2013, 3, 5));
  // Each day of the span gets one range request, the empty 4 March as well. The four closing
  // questions follow the last range.
  EXPECT_EQ(mem->Asked, (Strings{"R1C0()", "R1T()", "R3P.01(1303040000;1303042359)",
                                 "R3P.01(1303050000;1303052359)", "R1C0()", "R1L()", "R1VI()", "R1T()"}));
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(Logged("Status: Brak danych z doby [ms_WaitForAcceptQuestionOBIS]"));
  const std::string text = Text();
  // The closing answers, the last asked first, then the range answers.
  const auto clock = text.find("0.9.1("), vi = text.find("0.6.0("), number = text.find("C.1.0("),
             period = text.find("133.0.0("), range = text.find("P.01(");
  EXPECT_EQ(clock, 0u);
  EXPECT_LT(clock, vi);
  EXPECT_LT(vi, number);
  EXPECT_LT(number, period);
  EXPECT_LT(period, range);
  // The handed-over text holds only one profile header, that of 5 March, since the empty day adds
  // no block.
  EXPECT_EQ(text.substr(range, 20), "P.01(0130305000000)(");
  EXPECT_EQ(text.find("P.01(", range + 1), std::string::npos);
  // 00:00 .. 23:45 of 5 March, each "(p)(q)" CR LF, and the end mark.
  EXPECT_EQ(text.substr(text.size() - 3), "!\r\n");
  int values = 0;
  // Counts each ")\r\n(" after the header. The header's end before the first value is one of them,
  // and 95 more lie between the 96 values. The last value is followed by "!" and is not counted.
  for (std::size_t at = range; (at = text.find(")\r\n(", at)) != std::string::npos; ++at) ++values;
  EXPECT_EQ(values, 96);
  // Back in state 1 after the read, the connection stays up for further commands.
  EXPECT_EQ(lzqj->MachineState, 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, QvnObisEmptyDay,
                         ::testing::Values(EmptyDayCase{"Nak", false}, EmptyDayCase{"Err03", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QvnObisProfile, SummerDaysAreAskedInStandardTime) {
  Meter(DT(2013, 7, 15, 10, 7, 30));
  Read(0, DT(2013, 7, 14), DT(2013, 7, 14));
  ASSERT_EQ(readouts.size(), 1u);
  // The summer day 14 July is asked for one hour earlier, from 23:00 on 13 July to 22:59 on 14
  // July, so it is given in standard time.
  EXPECT_EQ(mem->Asked.at(2), "R3P.01(1307132300;1307142259)");
}

TEST_F(QvnObisProfile, CyclesBackAskOneRange) {
  Meter(DT(2013, 1, 15, 10, 7, 30));
  Read(4, 0, 0);
  ASSERT_EQ(readouts.size(), 1u);
  // From five periods before the one in progress to its end.
  EXPECT_EQ(mem->Asked.at(2), "R3P.01(1301150845;1301151015)");
  int values = 0;
  const std::string text = Text();
  // The header's end counts once and the five gaps between the six values count once each, which
  // gives 6.
  for (std::size_t at = text.find("P.01("); (at = text.find(")\r\n(", at)) != std::string::npos; ++at) ++values;
  EXPECT_EQ(values, 6);  // the periods ended at 08:45 .. 10:00
}

// A span whose last day comes before its first reads its first day, as the
// LZQJ and Landis readings do, its progress ending within a limit that is not negative.
TEST_F(QvnObisProfile, ASpanEndingBeforeItStartsReadsItsFirstDay) {
  Meter(DT(2013, 3, 6, 10, 7, 30));
  Read(0, DT(2013, 3, 5), DT(2013, 3, 1));
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  EXPECT_EQ(mem->Asked, (Strings{"R1C0()", "R1T()", "R3P.01(1303050000;1303052359)", "R1C0()", "R1L()",
                                 "R1VI()", "R1T()"}));
  ASSERT_EQ(readouts.size(), 1u);
  ASSERT_FALSE(progress.empty());
  // No progress event may carry a negative limit, not even the early ones.
  for (const auto& [counter, limit] : progress) EXPECT_GE(limit, 0);
  EXPECT_GT(progress.back().second, 0);
  EXPECT_LE(progress.back().first, progress.back().second);
  EXPECT_EQ(lzqj->MachineState, 1);
}

// No period lies a negative number of periods back: nothing is asked for.
TEST_F(QvnObisProfile, NegativeCyclesBackHaveNoProfile) {
  Meter(DT(2013, 3, 6, 10, 7, 30));
  Read(-2, 0, 0);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoProfileData});
  // Only the two opening questions are asked; the read stops before any range request.
  EXPECT_EQ(mem->Asked, (Strings{"R1C0()", "R1T()"}));
  EXPECT_TRUE(Logged("Error: leNoProfileData [ms_WaitForAcceptQuestionOBIS]"));
  EXPECT_TRUE(readouts.empty());
  for (const auto& [counter, limit] : progress) EXPECT_GE(limit, 0);
  EXPECT_EQ(lzqj->MachineState, 1);
}

struct ProgressCase {
  const char* name;
  std::int32_t cyclesBack;
  platform::TDateTime from, to;
  std::set<platform::TDateTime> emptyDays;
  // Most cases are UQR meters, which are asked "R1TP(0)" before anything else. Other meter types
  // set both fields.
  const char* type = "UQR-12345678-VP04.05";
  const char* firstQuestion = "R1TP(0)";
};
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class QvnObisProgress : public QvnObisProfile, public ::testing::WithParamInterface<ProgressCase> {};

// Each answer moves the progress on by one, within a limit known from the
// first answer on, and the last answer reaches it. A UQR meter is asked
// "R1TP(0)" first, one answer more than the other meters give.
TEST_P(QvnObisProgress, CountsEachAnswerUpToItsLimit) {
  const ProgressCase& c = GetParam();
  ObisProfileConfig obis;
  obis.emptyDays = c.emptyDays;
  Meter(DT(2013, 3, 6, 10, 7, 30), c.type, obis);
  progress.clear();
  Read(c.cyclesBack, c.from, c.to);
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(mem->Asked.front(), c.firstQuestion);
  // Progress is reported once for each question answered.
  ASSERT_EQ(progress.size(), mem->Asked.size());  // one event for each answer
  std::int32_t previous = 0;
  for (const auto& [counter, limit] : progress) {
    EXPECT_GT(limit, 0) << counter;
    EXPECT_LE(counter, limit);
    // The counter must rise strictly with each answer, starting above zero.
    EXPECT_GT(counter, previous);
    previous = counter;
  }
  EXPECT_EQ(progress.back().first, progress.back().second);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, QvnObisProgress,
    ::testing::Values(
        ProgressCase{"UqrFewPeriodsBack", 4, 0, 0, {}}, ProgressCase{"UqrOnePeriodBack", 1, 0, 0, {}},
        ProgressCase{"UqrOneDay", 0, DT(2013, 3, 5), DT(2013, 3, 5), {}},
        ProgressCase{"UqrTwoDays", 0, DT(2013, 3, 4), DT(2013, 3, 5), {}},
        ProgressCase{"UqrDaysUpToToday", 0, DT(2013, 3, 3, 12), DT(2013, 3, 6), {}},
        ProgressCase{"UqrDaysWithAnEmptyOne", 0, DT(2013, 3, 3), DT(2013, 3, 5), {DT(2013, 3, 4)}},
        ProgressCase{"UqhnTwoDays", 0, DT(2013, 3, 4), DT(2013, 3, 5), {}, "UQHN-12345678-VP04.05", "R1C0()"},
        ProgressCase{"NewZrwPeriodsBack", 106, 0, 0, {}, "ZRW-12345678-VP06.10", "R1T()"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NewZrwCase {
  const char* name;
  std::int32_t cyclesBack;
  // Every question the meter is asked, in order.
  Strings asked;
  // The expected errors. When this is empty, exactly one readout must be handed over.
  std::vector<std::int32_t> errors;
};
void PrintTo(const NewZrwCase& c, std::ostream* os) { *os << c.name; }

class QvnObisNewZrw : public QvnObisProfile, public ::testing::WithParamInterface<NewZrwCase> {};

TEST_P(QvnObisNewZrw, AsksTheNewestPeriodsOrGivesUp) {
  const NewZrwCase& c = GetParam();
  Meter(DT(2013, 3, 6, 10, 7, 30), "ZRW-12345678-VP06.10");
  Read(c.cyclesBack, 0, 0);
  EXPECT_EQ(mem->Asked, c.asked);
  EXPECT_EQ(errors, c.errors);
  EXPECT_EQ(readouts.size(), c.errors.empty() ? 1u : 0u);
  EXPECT_EQ(lzqj->MachineState, 1);
}

INSTANTIATE_TEST_SUITE_P(
    CyclesBack, QvnObisNewZrw,
    ::testing::Values(NewZrwCase{"OneHundredSix", 106, {"R1T()", "R1R(82)", "R1L()", "R1T()"}, {}},
                      NewZrwCase{"OneHundredFive", 105, {"R1T()", "R1R(81)", "R1L()", "R1T()"}, {}},
                      NewZrwCase{"EightHundredFortyOne", 841, {"R1T()"}, {leNoProfileData}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QvnObisProfile, AZrwOfVersionFiveHasNoProfile) {
  Meter(DT(2013, 3, 6, 10, 7, 30), "ZRW-12345678-VP05.10");
  Read(0, DT(2013, 3, 5), DT(2013, 3, 5));
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoProfileData});
  // A version 05 ZRW is asked only its first question before the read ends with no profile.
  EXPECT_EQ(mem->Asked, Strings{"R1C0()"});
  EXPECT_TRUE(Logged("Error: leNoProfileData [ms_WaitForAcceptQuestionOBIS]"));
}

TEST_F(QvnObisProfile, SilenceGivesUpWithItsOwnSpelling) {
  Meter(DT(2013, 3, 6, 10, 7, 30));
  iec->SetSilent(true);
  Read(0, DT(2013, 3, 5), DT(2013, 3, 5));
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoResponse});
  // The logged name is checked as the engine writes it, which differs from the spelling of the
  // error constant `leNoResponse`.
  EXPECT_TRUE(Logged("Error: leNoReponse [ms_WaitForAcceptQuestionOBIS]"));
  EXPECT_EQ(lzqj->MachineState, 1);
}

TEST_F(QvnObisProfile, AUserTableIsHandedOverAndTheConnectionEnds) {
  // Signed on in a table mode, the meter-number state leads to the table request.
  IecMeterConfig cfg = IecPreset(IecFamily::MakerObis);
  cfg.type = "UQHN-12345678-VP04.05";
  // Prepared in the lcmTabU2OBIS mode but not yet connected: Connect below starts the sign-on.
  Prepare(cfg, DT(2013, 3, 6, 10, 7, 30), lcmTabU2OBIS);
  mem->SetTable(1, "TAB(1)\r\n1.8.0(000123.4*kWh)\r\n");
  lzqj->Connect();
  sim.RunUntil([&] { return !readouts.empty() || !errors.empty(); }, 60000);
  // The framed "L()" request is sent exactly once during the table read.
  EXPECT_EQ(CountRequests(Framed('\x01', "R1\x02L()")), 1);
  EXPECT_TRUE(Logged("Status: Connected18 [ms_WaitForMeterNumber]"));
  EXPECT_TRUE(Saw(55));
  EXPECT_EQ(mem->Asked, Strings{"R3TAB(1)"});
  ASSERT_EQ(readouts.size(), 1u);
  // The readout is the identification header, then the table text framed with "!\r\n" added after
  // it, then a final CR LF.
  EXPECT_EQ(readouts[0], lzqj->Header + TCustomLZQJ::MakeSTXFrame("TAB(1)\r\n1.8.0(000123.4*kWh)\r\n!\r\n") + "\r\n");
  EXPECT_EQ(connects, 1);
  // Unlike a profile read, which stays connected in state 1, a table read ends by dropping the
  // connection.
  EXPECT_TRUE(RunUntilDisconnected(60000));
}

}  // namespace
}  // namespace iectest
