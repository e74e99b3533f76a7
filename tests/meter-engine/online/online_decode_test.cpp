// DecodeOnline on answer texts: the fixture files of the zUQ and zOVU readouts,
// and a table of single cases for the line loop, the date guard, the number
// rule, the failure path and the families' particulars.
#include <gtest/gtest.h>

#include <locale>
#include <memory>
#include <stdexcept>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/online/online_record.h"
#include "platform/sim/sim_platform.h"
#include "tests/meter-engine/online/online_decode_fixture.h"
#include "tests/meter-engine/online/online_record_check.h"

namespace online_test {
namespace {

class DecodeOnlineTest : public OnlineDecodeFixture {
 protected:
  DecodeOnlineTest() {
    lzqj->OnOnlineReaded = [this](TCustomLZQJ& s, TOnlineRec& r) {
      records.push_back(r);
      flagInside.push_back(s.IsOnlineReaded);
    };
  }

  // Decodes `text` as the answers of a meter with this type word and identification line.
  const TOnlineRec& Decode(const std::string& typek, const std::string& header, const std::string& text) {
    lzqj->typek = typek;
    lzqj->Header = header + "\r\n";
    lzqj->IsOnlineReaded = true;
    lzqj->OnlineBuffer = text;
    lzqj->DecodeOnline(text);
    EXPECT_EQ(records.size(), 1u);
    EXPECT_FALSE(lzqj->IsOnlineReaded);
    EXPECT_TRUE(lzqj->OnlineBuffer.empty());
    static const TOnlineRec kNone;
    return records.empty() ? kNone : records.back();
  }

  std::vector<bool> flagInside;  // the reading flag as the handler saw it
};

// ---- fixture files -------------------------------------------------------------------------

class DecodeOnlineFixtureTest : public DecodeOnlineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DecodeOnlineFixtureTest, GivesTheRecordTheAnswersHold) {
  const OnlineFixture fx =
      LoadOnlineFixture(std::string(CORVANT_SOURCE_DIR) + "/tests/meter-engine/data/online/" + GetParam());
  ASSERT_FALSE(fx.text.empty());
  const TOnlineRec& got = Decode(fx.typek, fx.header, fx.text);
  ExpectRecordEq(got, ExpectedRecord(fx.expect), GetParam());
  EXPECT_FALSE(Failed());
}

INSTANTIATE_TEST_SUITE_P(Readouts, DecodeOnlineFixtureTest,
                         ::testing::Values("mbus_zuq.txt", "mbus_zovu.txt", "iec_zuq150.txt", "iec_zuq111.txt"));

// ---- single cases ---------------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  const char* typek;
  const char* header;
  const char* text;    // ExpandText form, "\n" between lines
  const char* expect;  // ExpectedRecord form, "|" between fields
  bool failed;         // the failure path was taken
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kZuq3 = "/QVN3zUQ-12345678-VP03.05*";
constexpr const char* kZuq2 = "/QVN3zUQ-12345678-VP02.50*";
constexpr const char* kZuq150 = "/QVN3zUQ-12345678-VP01.50*";
constexpr const char* kZuq111 = "/QVN3zUQ-12345678-VP01.11*";
constexpr const char* kZovu = "/QVN3zOVU-12345678-VP02.06*";
constexpr const char* kOnlyNumber = "Meter_Num 12345678";

const DecodeCase kCases[] = {
    // The line loop: only lines closed by CR LF are decoded.
    {"LastLineWithoutCrLfIsNotDecoded", "zUQ", kZuq3, "29.(16-03-26)\n107( 1;2;3;4)<end>",
     "Meter_Num 12345678|DT 2026-03-16 00:00:00", false},
    {"TextWithoutCrLfDecodesNothing", "zUQ", kZuq3, "29.(16-03-26)<end>", kOnlyNumber, false},
    {"EmptyText", "zUQ", kZuq3, "<end>", kOnlyNumber, false},
    {"StxBeforeTheCodeDoesNotMatter", "zUQ", kZuq3, "<STX>110.1(0F)", "Meter_Num 12345678|CzuM 15|CzuP 15", false},
    // A code that fires leaves only its remnant to the later codes of the line.
    {"FiredCodeLeavesItsRemnant", "zUQ", kZuq3, "107( 1;2;3;4)0.8.0(000005.00)",
     "Meter_Num 12345678|P 0.004 0.001 0.002 0.003", false},
    {"TableOrderDecidesWithinALine", "zUQ", kZuq3, "0.8.0(000005.00)107( 1;2;3;4)",
     "Meter_Num 12345678|P 0.004 0.001 0.002 0.003", false},
    {"DateAndTimeOnOneLine", "zUQ", kZuq3, "29.(16-03-26)28.(10:15:30)",
     "Meter_Num 12345678|DT 2026-03-16 10:15:30", false},
    // The dispatch.
    {"TypeWordWithoutBranch", "ABB", kZuq3, "29.(16-03-26)\n107( 1;2;3;4)", kOnlyNumber, false},
    {"TypeWordComparedWhole", "zuq", kZuq3, "107( 1;2;3;4)", kOnlyNumber, false},
    {"VersionBelowEveryRange", "zUQ", "/QVN3zUQ-12345678-VP00.99*", "107( 1;2;3;4)", kOnlyNumber, false},
    {"MeterNumberCutTo20", "zUQ", "/QVN3zUQ-123456789012345678901234-VP03.05*", "", "Meter_Num 12345678901234567890",
     false},
    // Numbers: the divisor rule divides only texts without a separator.
    {"IntegerTextsInThousandths", "zUQ", kZuq3, "107( 1234;-0456; 0789; 2479)",
     "Meter_Num 12345678|P 2.479 1.234 -0.456 0.789", false},
    {"DecimalCommaIsNotDivided", "zUQ", kZuq3, "107( 1,5;-2,25;0,5;4,5)",
     "Meter_Num 12345678|P 4.5 1.5 -2.25 0.5", false},
    {"PointAndExponent", "zUQ", kZuq3, "107(1.5e1;+2.0;-0.5;1.0E-1)", "Meter_Num 12345678|P 0.1 15 2 -0.5", false},
    // The failure path: the whole record back to not read, the number too.
    {"NoNumber", "zUQ", kZuq3, "29.(16-03-26)\n107( 1.0;abc;1;1)", "", true},
    {"NoNaNOrInfinity", "zUQ", kZuq3, "107( nan;inf;1;1)", "", true},
    {"HexadecimalIsNoNumber", "zUQ", kZuq3, "107( 0x10;1;1;1)", "", true},
    {"SingleValueWithoutSemicolons", "zUQ", kZuq3, "107( 1.234)", "", true},
    {"ImpossibleMonth", "zUQ", kZuq3, "29.(16-13-26)", "", true},
    {"ImpossibleHour", "zUQ", kZuq3, "28.(25:00:00)", "", true},
    {"BadPeriodNumber", "zUQ", kZuq3, "0.4.(x7:1.5;0.0;0.2;0.1)", "", true},
    {"BadFlagText", "zUQ", kZuq3, "110.1(G0)", "", true},
    {"BadEnergy", "zUQ", kZuq3, "0.8.0(12:34)", "", true},
    // The date guard: the first date and the first time, once each, in either order.
    {"TimeBeforeDate", "zUQ", kZuq3, "28.(10:15:30)\n29.(16-03-26)",
     "Meter_Num 12345678|DT 2026-03-16 10:15:30", false},
    {"SecondDateNotAdded", "zUQ", kZuq3, "29.(16-03-26)\n29.(17-03-26)\n28.(10:15:30)",
     "Meter_Num 12345678|DT 2026-03-16 10:15:30", false},
    {"MidnightIsATime", "zUQ", kZuq3, "28.(00:00:00)\n29.(16-03-26)\n29.(17-03-26)\n28.(10:00:00)",
     "Meter_Num 12345678|DT 2026-03-16 00:00:00", false},
    {"CenturyRule", "zUQ", kZuq3, "29.(01-01-86)", "Meter_Num 12345678|DT 1986-01-01 00:00:00", false},
    // Table B: zUQ 200 and above.
    {"FourDemandPairs", "zUQ", kZuq2, "0.4.(07:1.5;0.0;0.2;0.1)",
     "Meter_Num 12345678|PPN 7 1.5|PMN 7 0|QPN 7 0.2|QMN 7 0.1", false},
    {"DemandPairMissingOne", "zUQ", kZuq2, "0.4.(07:1.5;0.0;0.2)", "", true},
    {"VoltageListWithStatus", "zUQ", kZuq2, "97.5.6(230.1;229.8;231.0;0)",
     "Meter_Num 12345678|U 230.1 229.8 231.0", false},
    {"VoltageListWithoutStatus", "zUQ", kZuq2, "97.5.6(230.1;229.8;231.0)", "", true},
    {"ExportEnergyFromVersion200", "zUQ", kZuq3, "1.8.2(000123.45)",
     "Meter_Num 12345678|StatePM - - 123.45 - -", false},
    {"FlagsUnder110_1", "zUQ", kZuq3, "110.0(06)\n110.1(09)", "Meter_Num 12345678|CzuM 30|CzuP 60", false},
    // Table A: zUQ 100 to 199.
    {"ExportEnergyBelow200Ignored", "zUQ", kZuq150, "1.8.2(000123.45)\n109( 1;2;3;4)", kOnlyNumber, false},
    {"FlagsUnder110_0", "zUQ", kZuq150, "110.1(0F)\n110.0(06)", "Meter_Num 12345678|CzuM 60|CzuP 30", false},
    {"OneDemandPair", "zUQ", kZuq150, "0.4.(05:2.5)", "Meter_Num 12345678|PPN 5 2.5", false},
    {"NoSecondPhase", "zUQ", kZuq111, "107(1234;456;789;2479)",
     "Meter_Num 12345678|P 2.479 1.234 - 0.789", false},
    {"NoSecondPhaseStillParsed", "zUQ", kZuq111, "107(1234;x;789;2479)", "", true},
    {"SecondPhaseKeptAt150", "zUQ", kZuq150, "107(1234;456;789;2479)",
     "Meter_Num 12345678|P 2.479 1.234 0.456 0.789", false},
    // Table C: zOVU.
    {"SinglePhasePower", "zOVU", kZovu, "107( 0.512)\n109(-00.056)", "Meter_Num 12345678|P - 0.512 - -|Q - -0.056 - -",
     false},
    {"SinglePhasePowerAfterColon", "zOVU", kZovu, "107(3:512)", "Meter_Num 12345678|P - 0.512 - -", false},
    {"SingleCurrent", "zOVU", kZovu, "97.4.4(1.25)", "Meter_Num 12345678|I 1.25 - -", false},
    {"SingleVoltage", "zOVU", kZovu, "97.5.6(230.40;1)", "Meter_Num 12345678|U 230.40 - -", false},
};

class DecodeOnlineCaseTest : public DecodeOnlineTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeOnlineCaseTest, Decodes) {
  const DecodeCase& c = GetParam();
  const std::string text = std::string(c.text).empty() ? "" : ExpandText(c.text);
  const TOnlineRec& got = Decode(c.typek, c.header, text);
  ExpectRecordEq(got, ExpectedRecord(c.expect), c.name);
  EXPECT_EQ(Failed(), c.failed);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeOnlineCaseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the epilogue ---------------------------------------------------------------------------

TEST_F(DecodeOnlineTest, LogsItsStepsAndFiresOnceWithTheFlagCleared) {
  lzqj->MachineState = 136;
  lzqj->DataList() = {"readout"};
  lzqj->CommandList() = {"R1T()"};
  Decode("zUQ", kZuq3, ExpandText("110.1(0F)"));
  EXPECT_EQ(lzqj->MachineState, 136);
  EXPECT_EQ(lzqj->DataList(), std::vector<std::string>{"readout"});
  EXPECT_EQ(lzqj->CommandList(), std::vector<std::string>{"R1T()"});
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Status: Wejście w DecodeOnline [Decode Online]", "Status: Koniec DecodeOnline [DecodeOnline]",
                     "Status: Koniec Online zgaszony [DecodeOnline]", "Status: Przed OnOnlineCompleted [DecodeOnline]",
                     "Status: Po OnOnlineCompleted [DecodeOnline]"}));
  EXPECT_EQ(flagInside, std::vector<bool>{false});
}

TEST_F(DecodeOnlineTest, WithoutHandlerEndsTheReadingAllTheSame) {
  lzqj->OnOnlineReaded = nullptr;
  lzqj->typek = "zUQ";
  lzqj->Header = std::string(kZuq3) + "\r\n";
  lzqj->IsOnlineReaded = true;
  lzqj->OnlineBuffer = "x";
  lzqj->DecodeOnline(ExpandText("107( 1;2;3;4)"));
  EXPECT_FALSE(lzqj->IsOnlineReaded);
  EXPECT_TRUE(lzqj->OnlineBuffer.empty());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Status: Koniec Online zgaszony [DecodeOnline]");
}

// A host that calls DecodeOnline itself gets its handler's exception back; the
// reading has ended before the handler ran.
TEST_F(DecodeOnlineTest, HandlerExceptionReachesADirectCaller) {
  lzqj->OnOnlineReaded = [](TCustomLZQJ&, TOnlineRec&) { throw std::runtime_error("host"); };
  lzqj->typek = "zUQ";
  lzqj->IsOnlineReaded = true;
  EXPECT_THROW(lzqj->DecodeOnline(ExpandText("107( 1;2;3;4)")), std::runtime_error);
  EXPECT_FALSE(lzqj->IsOnlineReaded);
  EXPECT_EQ(log.back(), "Status: Przed OnOnlineCompleted [DecodeOnline]");
}

// A program whose locale writes decimal commas: the answers still parse with
// ".", and the program's locale is the same after a decoding, failed or not.
struct CommaNumbers : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST_F(DecodeOnlineTest, ProgramLocaleWithDecimalCommaIsNeitherUsedNorChanged) {
  const std::locale before = std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
  const TOnlineRec& got = Decode("zUQ", kZuq3, ExpandText("107( 1.5;2.5;0.5;4.5)\n97.4.4(1.25;2.5;0.5)"));
  ExpectRecordEq(got, ExpectedRecord("Meter_Num 12345678|P 4.5 1.5 2.5 0.5|I 1.25 2.5 0.5"), "comma locale");
  records.clear();
  Decode("zUQ", kZuq3, ExpandText("107( 1.5;abc;0.5;4.5)"));
  EXPECT_TRUE(Failed());
  EXPECT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');
  std::locale::global(before);
}

}  // namespace
}  // namespace online_test
