// Landis and ABB meters signed on in the day mode on an optical head: the
// meter number, the meter's time and date, then one day block per request,
// handed over behind the number, time and date lines.
#include "tests/meter-engine/profiles/profile_fixture.h"

namespace iectest {
namespace {

using corvant::sim::LandisProfileConfig;
using Strings = std::vector<std::string>;

std::string FramedRead(const std::string& plain) {
  return Framed('\x01', plain.substr(0, 2) + "\x02" + plain.substr(2));
}

// The text of a meter's reply between its STX and its ETX.
std::string Inner(const std::string& reply) {
  const auto stx = reply.find('\x02');
  const auto etx = reply.find('\x03');
  if (stx == std::string::npos || etx == std::string::npos || etx < stx) return {};
  return reply.substr(stx + 1, etx - stx - 1);
}

struct DayModeCase {
  const char* name;
  IecFamily family;
  std::string numberQuery;  // sent once the programming mode is open
  std::string numberLine;   // the meter's number as the readout gives it
  bool clockWithoutSeparators;  // the Landis clock answers "hhmmss" and "yymmdd"
};
void PrintTo(const DayModeCase& c, std::ostream* os) { *os << c.name; }

class LandisDayMode : public ProfileFixture, public ::testing::WithParamInterface<DayModeCase> {
 protected:
  void SetUp() override {
    Prepare(IecPreset(GetParam().family), DT(2013, 3, 8, 10, 7, 30), lcm24);
    lzqj->SetDateFrom(DT(2013, 3, 5));
    lzqj->SetDateTo(DT(2013, 3, 6));
  }
  // The text of the meter's first reply that begins with `code`.
  std::string ReplyText(const std::string& code) const {
    for (const auto& reply : iec->Replies())
      if (Inner(reply).rfind(code, 0) == 0) return Inner(reply);
    return {};
  }
  // When the last byte of the option select (ACK "0" Z Y CR LF) reached the meter, in ms.
  double OptionSelectEnd() const {
    for (std::size_t i = 0; i + 6 <= arrivals.size(); ++i)
      if (arrivals[i].byte == 0x06 && arrivals[i + 1].byte == '0' && arrivals[i + 4].byte == '\r' &&
          arrivals[i + 5].byte == '\n')
        return arrivals[i + 5].micros / 1000.0;
    return -1;
  }
  // "hhmmss" → "hh:mm:ss" where the meter leaves the separators out.
  std::string Clock(std::string line, char sep) const {
    if (!GetParam().clockWithoutSeparators) return line;
    const auto open = line.find('(');
    line.insert(open + 5, 1, sep);
    line.insert(open + 3, 1, sep);
    return line;
  }
};

TEST_P(LandisDayMode, ReadsDayByDayAndHandsTheBlocksOverBehindNumberTimeAndDate) {
  const DayModeCase& c = GetParam();
  mem->SetLandis(LandisProfileConfig{});
  lzqj->Connect();
  RunUntilTheReadingEnded();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(mem->Asked, (Strings{"R5P.01(01303042359;01303060001)", "R5P.01(01303060014;01303070001)"}));
  for (const std::string& q : {c.numberQuery, std::string("R50.9.1()"), std::string("R50.9.2()")})
    EXPECT_EQ(CountRequests(FramedRead(q)), 1) << q;
  EXPECT_EQ(connects, 1);
  ASSERT_EQ(readouts.size(), 1u);

  // The number, time and date lines, then the meter's day blocks as they came.
  std::string text = c.numberLine + "\r\n";
  text += Clock(ReplyText("0.9.1("), ':') + "\r\n";
  text += Clock(ReplyText("0.9.2("), '-') + "\r\n";
  int blocks = 0;
  for (const auto& reply : iec->Replies()) {
    const std::string inner = Inner(reply);
    if (inner.rfind("P.01(", 0) == 0) {
      text += inner;
      ++blocks;
    }
  }
  ASSERT_EQ(blocks, 2);
  EXPECT_EQ(readouts[0], lzqj->Header + TCustomLZQJ::MakeSTXFrame(text + "!\r\n") + "\r\n");
  // The evening before the first day, its 96 periods, and the morning after.
  EXPECT_NE(readouts[0].find("P.01(01303042359"), std::string::npos);
  EXPECT_NE(readouts[0].find("P.01(01303060014"), std::string::npos);
  EXPECT_TRUE(RunUntilDisconnected(60000));
}

// On an optical head the meter takes its option select at the sign-on speed
// and moves to the new speed once it has arrived whole; the number query must
// not go out before the meter can hear it, or it is lost and one of the waits
// for the number goes with it.
TEST_P(LandisDayMode, TheNumberQueryReachesTheMeterAtTheFirstSend) {
  const DayModeCase& c = GetParam();
  mem->SetLandis(LandisProfileConfig{});
  lzqj->Connect();
  ASSERT_TRUE(sim.RunUntil([&] { return Saw(83); }, 60000));
  const std::string query = FramedRead(c.numberQuery);
  int sent = 0;
  for (std::size_t at = 0; (at = Sent().find(query, at)) != std::string::npos; at += query.size()) ++sent;
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(CountRequests(query), 1);
  // The meter answers no earlier than 200 ms after a message, and speaks
  // (and hears) the new speed by then.
  ASSERT_GT(OptionSelectEnd(), 0);
  const auto times = ArrivalTimesOf(query);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_GE(times[0], OptionSelectEnd() + 200);
}

// A meter that gives its number and then keeps its clock: each look for the
// time comes 2000 ms after the step begins, and each resend is followed by
// 3000 ms more, until the fifth count; then -43 ends the connection.
TEST_P(LandisDayMode, AMeterKeepingItsClockEndsTheConnectionWith43) {
  const DayModeCase& c = GetParam();
  mem->SetLandis(LandisProfileConfig{});
  iec->OnRequest = [this, &c](const std::string& m) {
    requests.push_back(m);
    if (m == FramedRead(c.numberQuery)) iec->SetSilent(true);  // after this answer
  };
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(120000));
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoNumber});
  EXPECT_TRUE(Logged("Error: leNoNumber [ms_GetZMDTime]"));
  EXPECT_EQ(connects, 0);
  EXPECT_TRUE(readouts.empty());
  EXPECT_TRUE(mem->Asked.empty());
  // The count starts at 1 with the first question: four questions in all.
  const auto times = ArrivalTimesOf(FramedRead("R50.9.1()"));
  ASSERT_EQ(times.size(), 4u);
  EXPECT_NEAR(times[1] - times[0], 2000, 300);
  for (std::size_t i = 2; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 5000, 300) << i;
}

// A full readout asked of such a meter is followed by its day profile: the
// connection signs on again in the day mode, goes from the number straight to
// the day requests, and one text holds the readout and the days.
TEST_P(LandisDayMode, AFullReadoutIsFollowedByTheDaysInOneText) {
  mem->SetLandis(LandisProfileConfig{});
  lzqj->SetLZQJMode(lcmFR);
  lzqj->Connect();
  RunUntilTheReadingEnded();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(mem->Asked, (Strings{"R5P.01(01303042359;01303060001)", "R5P.01(01303060014;01303070001)"}));
  EXPECT_EQ(CountRequests(FramedRead("R50.9.1()")), 0);  // the days follow the number at once
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(Logged("Status: Connected16 [ms_WaitForMeterNumber]"));
  // The readout's lines without its end mark, then the day blocks.
  std::string text;
  for (const auto& reply : iec->Replies()) {
    const std::string inner = Inner(reply);
    if (inner.rfind("P.01(", 0) == 0) {
      text += inner;
    } else if (text.empty() && inner.find("1.8.0(") != std::string::npos) {
      ASSERT_EQ(inner.substr(inner.size() - 3), "!\r\n");
      text = inner.substr(0, inner.size() - 3);
    }
  }
  ASSERT_NE(text.find("1.8.0("), std::string::npos);
  EXPECT_EQ(readouts[0], lzqj->Header + TCustomLZQJ::MakeSTXFrame(text + "!\r\n") + "\r\n");
  EXPECT_TRUE(RunUntilDisconnected(60000));
}

// A line that also names the maker's KJT, whose rule reads a day mode as a
// full readout: the day part that follows the full readout stays the day
// part, so the reading has two parts and one text, whether it was asked as a
// full readout or as the days (which the KJT rule makes a full readout first).
TEST_P(LandisDayMode, ALineNamingKjtReadsTheFullReadoutAndTheDaysOnce) {
  for (const TLZQJMode mode : {lcmFR, lcmCFR, lcm24}) {
    SCOPED_TRACE(TCustomLZQJ::ModeName(mode));
    IecMeterConfig cfg = IecPreset(GetParam().family);
    cfg.type = GetParam().family == IecFamily::Landis ? "ZMDKJT4104407.B35" : "KJT-12345678";
    Prepare(cfg, DT(2013, 3, 8, 10, 7, 30), mode);
    lzqj->SetDateFrom(DT(2013, 3, 5));
    lzqj->SetDateTo(DT(2013, 3, 6));
    readouts.clear();
    errors.clear();
    disconnects = 0;
    mem->SetLandis(LandisProfileConfig{});
    lzqj->Connect();
    ASSERT_TRUE(RunUntilDisconnected(10 * 60 * 1000)) << "state " << lzqj->MachineState;
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(iec->SignOns(), 2);
    EXPECT_EQ(mem->Asked, (Strings{"R5P.01(01303042359;01303060001)", "R5P.01(01303060014;01303070001)"}));
    ASSERT_EQ(readouts.size(), 1u);
    EXPECT_NE(readouts[0].find("1.8.0("), std::string::npos);
    EXPECT_NE(readouts[0].find("P.01(01303060014"), std::string::npos);
    EXPECT_EQ(lzqj->MachineState, 255);
  }
}

// The same line from a meter that answers nothing but its sign-on: the full
// readout fails, its day part fails, and the reading ends.
TEST_P(LandisDayMode, ALineNamingKjtThatGetsNoDataEndsAfterBothParts) {
  IecMeterConfig cfg = IecPreset(GetParam().family);
  cfg.type = GetParam().family == IecFamily::Landis ? "ZMDKJT4104407.B35" : "KJT-12345678";
  Prepare(cfg, DT(2013, 3, 8, 10, 7, 30), lcmFR);
  AnswerOnlyTheSignOn();
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(60 * 60 * 1000)) << "state " << lzqj->MachineState;
  // The full readout's error, then the day part's: a Landis meter has no
  // number to give, an ABB meter no password request and then no sign-on.
  const std::vector<std::int32_t> expected{leNoConnect,
                                           GetParam().family == IecFamily::Landis ? leNoNumber : leNoConnect};
  EXPECT_EQ(errors, expected);
  EXPECT_TRUE(readouts.empty());
  // Each part signs on four times at most.
  EXPECT_LE(iec->SignOns(), 8);
  EXPECT_EQ(lzqj->MachineState, 255);
}

INSTANTIATE_TEST_SUITE_P(
    Meters, LandisDayMode,
    ::testing::Values(DayModeCase{"Landis", IecFamily::Landis, "R2D110()", "D110(12345678)", true},
                      DayModeCase{"Abb", IecFamily::Abb, "R5C.1.0()", "C.1.0(12345678)", false}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace iectest
