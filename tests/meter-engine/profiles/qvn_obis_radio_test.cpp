// The maker's OBIS profile read over the radio link behind TCP: every day of
// the span in its four six-hour ranges, an empty range skipped.
#include <memory>

#include "tests/meter-engine/links/links_fixture.h"
#include "tests/meter-engine/profiles/profile_time_test.h"
#include "tests/sim/iec_profiles.h"
#include "tests/sim/radio_link.h"

namespace linkstest {
namespace {

using Strings = std::vector<std::string>;

class QvnObisOverRadio : public LinksFixture {
 protected:
  // A meter of `type` behind the radio link, its clock at 6 March 2013
  // 10:07:30; the engine registered with the link and signed on to the meter, idle.
  void SignOn(const ObisProfileConfig& obis, const std::string& type = "UQHN-12345678-VP04.05") {
    pipe = std::make_unique<PortPipe>(sim);
    server.OnAccept = [this](platform::sim::SimPort& s) { link = std::make_unique<RadioLink>(sim, s, &pipe->A()); };
    IecMeterConfig cfg = IecPreset(IecFamily::MakerObis);
    cfg.type = type;
    iec = std::make_unique<IecMeter>(sim, pipe->B(), cfg);
    iec->SetClock(DT(2013, 3, 6, 10, 7, 30));
    mem = std::make_unique<IecProfiles>([this] { return iec->Clock(); });
    mem->Attach(*iec);
    mem->SetObis(obis);
    TcpEngine(lcmRR);
    lzqj->SetWithTransparentETH(true);
    lzqj->SetWithElester(true);
    lzqj->SetElesterObjectNo(5);
    lzqj->OnOnMeterReading = [this](TCustomLZQJ&, std::int32_t c, std::int32_t l) { progress.push_back({c, l}); };
    lzqj->Connect();
    ASSERT_TRUE(RunUntilState(1, 10000));
    lzqj->ReadByModem();
    ASSERT_TRUE(sim.RunUntil([&] { return lzqj->Connected() && lzqj->MachineState == 1; }, 120000));
    mem->Asked.clear();
    log.clear();
  }
  void Read(platform::TDateTime from, platform::TDateTime to) {
    lzqj->ReadProfile(0, from, to);
    sim.RunUntil([&] { return (!readouts.empty() || !errors.empty()) && lzqj->MachineState != 254; }, 3600000);
  }
  Strings RangesAsked() const {
    Strings ranges;
    for (const auto& a : mem->Asked)
      if (a.rfind("R3P.01(", 0) == 0) ranges.push_back(a);
    return ranges;
  }
  // The framed text handed over, without the identification line.
  std::string Text() const {
    const std::string& r = readouts.at(0);
    return r.substr(r.find('\x02') + 1, r.find('\x03') - r.find('\x02') - 1);
  }
  // Lines of the handed-over text that start with `start`.
  int LinesStartingWith(const std::string& start) const {
    const std::string text = Text();
    int n = 0;
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find("\r\n", at);
      n += text.compare(at, start.size(), start) == 0;
      if (end == std::string::npos) break;
      at = end + 2;
    }
    return n;
  }

  // One progress event for each answer, an empty one too, never past its
  // limit, and (`reachesIt`) the last one on it.
  void ExpectProgressUpToItsLimit(bool reachesIt = true) const {
    ASSERT_EQ(progress.size(), mem->Asked.size());
    std::int32_t previous = 0;
    for (const auto& [counter, limit] : progress) {
      EXPECT_GT(counter, previous);
      EXPECT_LE(counter, limit);
      previous = counter;
    }
    if (reachesIt) {
      EXPECT_EQ(progress.back().first, progress.back().second);
    }
  }

  std::unique_ptr<RadioLink> link;
  std::unique_ptr<IecProfiles> mem;
  std::vector<std::pair<std::int32_t, std::int32_t>> progress;
};

struct SpanCase {
  const char* name;
  platform::TDateTime from, to;
  platform::TDateTime firstRecord;  // the meter's first stamp (0: it holds every period)
  bool err03;                       // an empty range answers ERR03, else NAK
  Strings ranges;                   // the range requests, in order
  int blocks;                       // range answers with data
  int periods;                      // periods handed over
};
void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class QvnObisRadioSpan : public QvnObisOverRadio, public ::testing::WithParamInterface<SpanCase> {};

TEST_P(QvnObisRadioSpan, AsksEachDayInFourRangesAndHandsOverAllItsPeriods) {
  const SpanCase& c = GetParam();
  ObisProfileConfig obis;
  obis.firstRecord = c.firstRecord;
  obis.err03ForEmpty = c.err03;
  SignOn(obis);
  Read(c.from, c.to);
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  EXPECT_EQ(RangesAsked(), c.ranges);
  for (const auto& r : c.ranges)  // each in the link's data frames
    EXPECT_NE(link->ToMeter().find(r.substr(2)), std::string::npos) << r;
  EXPECT_EQ(link->BadFrames(), 0);
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_EQ(mem->Asked.back(), "R1T()");  // the closing questions follow the last range
  EXPECT_EQ(LinesStartingWith("P.01("), c.blocks);
  EXPECT_EQ(LinesStartingWith("("), c.periods);
  EXPECT_EQ(Logged("Status: Brak danych z doby [ms_WaitForAcceptQuestionOBIS]"), c.blocks < int(c.ranges.size()));
  ExpectProgressUpToItsLimit();
  EXPECT_EQ(lzqj->MachineState, 1);  // the connection stands for further commands
}

const Strings kFifthOfMarch = {"R3P.01(1303050000;1303050559)", "R3P.01(1303050600;1303051159)",
                               "R3P.01(1303051200;1303051759)", "R3P.01(1303051800;1303052359)"};
const Strings kFourthAndFifth = {"R3P.01(1303040000;1303040559)", "R3P.01(1303040600;1303041159)",
                                 "R3P.01(1303041200;1303041759)", "R3P.01(1303041800;1303042359)",
                                 "R3P.01(1303050000;1303050559)", "R3P.01(1303050600;1303051159)",
                                 "R3P.01(1303051200;1303051759)", "R3P.01(1303051800;1303052359)"};

INSTANTIATE_TEST_SUITE_P(
    Spans, QvnObisRadioSpan,
    ::testing::Values(SpanCase{"OneDay", DT(2013, 3, 5), DT(2013, 3, 5), 0, false, kFifthOfMarch, 4, 96},
                      SpanCase{"TwoDays", DT(2013, 3, 4), DT(2013, 3, 5), 0, false, kFourthAndFifth, 8, 192},
                      // 10:15 .. 11:45, then 12:00 .. 23:45: 7 + 24 + 24 periods.
                      SpanCase{"FirstRangeNak", DT(2013, 3, 5), DT(2013, 3, 5), DT(2013, 3, 5, 10, 15), false,
                               kFifthOfMarch, 3, 55},
                      SpanCase{"FirstRangeErr03", DT(2013, 3, 5), DT(2013, 3, 5), DT(2013, 3, 5, 10, 15), true,
                               kFifthOfMarch, 3, 55}),
    [](const auto& info) { return std::string(info.param.name); });

struct WholeSpanCase {
  const char* name;
  const char* type;
  platform::TDateTime from, to;
  Strings asked;
  int periods;
  // A UDV 2.08's limit leaves room for the whole span asked again after each
  // empty answer, four times a day over the radio link.
  bool reachesLimit;
};
void PrintTo(const WholeSpanCase& c, std::ostream* os) { *os << c.name; }

class QvnObisRadioWholeSpan : public QvnObisOverRadio, public ::testing::WithParamInterface<WholeSpanCase> {};

// A UDV 2.08 and a new ZRW ask the whole span in one request, over the radio
// link too.
TEST_P(QvnObisRadioWholeSpan, AsksTheSpanOnce) {
  const WholeSpanCase& c = GetParam();
  SignOn({}, c.type);
  Read(c.from, c.to);
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
  EXPECT_EQ(mem->Asked, c.asked);
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_EQ(LinesStartingWith("P.01("), 1);
  EXPECT_EQ(LinesStartingWith("("), c.periods);
  ExpectProgressUpToItsLimit(c.reachesLimit);
  EXPECT_EQ(lzqj->MachineState, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Meters, QvnObisRadioWholeSpan,
    ::testing::Values(WholeSpanCase{"Udv208", "UDV-12345678-VP02.08", DT(2013, 3, 4), DT(2013, 3, 5),
                                    {"R1C0()", "R1T()", "R3P.01(1303040000;1303052359)", "R1C0()", "R1L()",
                                     "R1VI()", "R1T()"},
                                    192, false},
                      // The newest 105 periods: 6 March 10:00 back to 5 March 08:00.
                      WholeSpanCase{"NewZrw", "ZRW-12345678-VP06.10", DT(2013, 3, 5), DT(2013, 3, 5),
                                    {"R1T()", "R1R(81)", "R1L()", "R1T()"},
                                    105, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace linkstest
