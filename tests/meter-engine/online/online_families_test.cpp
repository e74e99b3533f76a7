// DecodeOnline for the meter families beside zUQ and zOVU: one table of cases
// per family, each written from how that family's meters answer (version
// boundaries, worked lines, codes inside longer codes, pair anchors and
// folding, missing delimiters), and the answer files of whole readings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/online/online_record.h"
#include "platform/sim/sim_platform.h"
#include "tests/meter-engine/online/online_decode_fixture.h"
#include "tests/meter-engine/online/online_record_check.h"

namespace online_test {
namespace {

// Unlike DecodeOnlineTest in the decode test file, this class builds the identification line
// itself from the type word and version. It clears both vectors on every call, so one test may
// decode several texts. It never sets or checks OnlineBuffer. It returns a copy of the record
// rather than a reference, and it does not check that the reading flag was cleared.
class FamilyDecodeTest : public OnlineDecodeFixture {
 protected:
  // Decodes `text` as the answers of a meter with this type word and version.
  TOnlineRec Decode(const std::string& typek, const std::string& version, const std::string& text) {
    // Both vectors are cleared because UqhnAndZohnGiveOneRecordForOneText decodes twice on one
    // fixture. Without this, the second call would see two records and fail its count check.
    // Failed() would also still find the first call's debug lines.
    records.clear();
    log.clear();
    // DecodeOnline takes its family from typek, compared as the whole word. The other file's
    // TypeWordComparedWhole shows that "zuq" does not reach the zUQ branch.
    lzqj->typek = typek;
    // For typek "UQR" and version "04.10" this gives "/QVN3UQR-12345678-VP04.10*\r\n". The
    // 12345678 in it is the meter number that Decodes adds to every non-failing expectation.
    lzqj->Header = "/QVN3" + typek + "-12345678-VP" + version + "*\r\n";
    // The flag is raised as for a reading in progress; the epilogue clears it before the handler
    // runs, which DecodeOnlineTest checks through flagInside.
    lzqj->IsOnlineReaded = true;
    lzqj->DecodeOnline(text);
    // Exactly one record is expected even on the failure path, where the record comes back with
    // nothing read. EXPECT rather than ASSERT lets the comparison still run against a default
    // TOnlineRec and report its own mismatch.
    EXPECT_EQ(records.size(), 1u);
    // The record is returned by value, so it outlives the records.clear() of the next call. The
    // two-decode test relies on this when it compares a and b.
    return records.empty() ? TOnlineRec{} : records.back();
  }
};

// One row of a family table. The name becomes the test's suffix through CaseName, so it must be
// unique within its table and made of characters gtest accepts. The same name may appear in two
// tables, because each table is instantiated under its own prefix.
struct FamilyCase {
  const char* name;
  const char* typek;
  const char* version;  // as the identification line writes it, "04.00" is 400
  const char* text;     // ExpandText form
  const char* expect;   // ExpectedRecord form, Meter_Num 12345678 added; "" with the failure path
  // This must match Failed() exactly, so a row meant to decode cleanly also fails if the failure
  // line appears.
  bool failed;
};

// gtest uses this to print a row in failure messages; without it, the struct would be shown as raw
// bytes.
void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

// One fixture-with-parameter type serves all seven tables below. Each INSTANTIATE_TEST_SUITE_P
// adds its own prefix, such as UqrXur or Lzq.
class FamilyCaseTest : public FamilyDecodeTest, public ::testing::WithParamInterface<FamilyCase> {};

// Each row gets a fresh fixture object, so records and log start empty here as well as inside
// Decode.
TEST_P(FamilyCaseTest, Decodes) {
  const FamilyCase& c = GetParam();
  // Every row goes through ExpandText. Unlike the zUQ case test, there is no special case for an
  // empty text, and no row here has one.
  const TOnlineRec got = Decode(c.typek, c.version, ExpandText(c.text));
  // On the failure path the expectation is the empty form, with no meter number, since that path
  // sets the whole record back to not read. Otherwise the prefix is added: "CzuM 15" becomes
  // "Meter_Num 12345678|CzuM 15". A non-failing row with "" yields the prefix with its trailing
  // "|", the form these tables use where only the number should be set.
  const std::string expect = c.failed ? std::string() : std::string("Meter_Num 12345678|") + c.expect;
  ExpectRecordEq(got, ExpectedRecord(expect), c.name);
  // Failed() looks only for the one debug line that marks the failure path, so a row can decode
  // nothing and still count as not failed.
  EXPECT_EQ(Failed(), c.failed);
}

// This gives test names such as UqrXur/FamilyCaseTest.Decodes/Uqr400Table4.
std::string CaseName(const ::testing::TestParamInfo<FamilyCase>& info) { return info.param.name; }

// ---- UQR and XUR ----------------------------------------------------------------------------

// One text whose lines only one table of each range knows.
constexpr const char* kUqrRanges = "111.1(8000)\n110.0(05)\n0.44.(15)\n1.8.0(0012.5*kWh)";

// The first six rows decode the same kUqrRanges text at each version edge, so the table chosen
// shows only in which line produced fields. At 01.19 it is 111.1(8000), giving 60 and 60. From
// 01.20 to 02.99 it is 110.0(05), giving 30 and 30. From 03.00 to 03.99 it is 0.44.(15), giving
// CzuM 15 alone. From 04.00 it is 1.8.0, giving StatePP 12.5. The XUR rows at the end reuse the
// text to show that 01.19 and 04.00 give nothing for that type word.
const FamilyCase kUqrCases[] = {
    {"Uqr119Table1", "UQR", "01.19", kUqrRanges, "CzuM 60|CzuP 60", false},
    {"Uqr120Table2", "UQR", "01.20", kUqrRanges, "CzuM 30|CzuP 30", false},
    {"Uqr299Table2", "UQR", "02.99", kUqrRanges, "CzuM 30|CzuP 30", false},
    {"Uqr300Table3", "UQR", "03.00", kUqrRanges, "CzuM 15", false},
    {"Uqr399Table3", "UQR", "03.99", kUqrRanges, "CzuM 15", false},
    {"Uqr400Table4", "UQR", "04.00", kUqrRanges, "StatePP 12.5 - - - -", false},
    // Table 1: values up to "*", the divisor rule, the four-character year.
    {"T1ThousandthsWithoutPoint", "UQR", "01.10", "107(12345*kW)", "P 12.345 - - -", false},
    {"T1ValueWithPoint", "UQR", "01.10", "107(12.345*kW)", "P 12.345 - - -", false},
    {"T1DecimalCommaIsNotDivided", "UQR", "01.10", "107(1,5*kW)", "P 1.5 - - -", false},
    {"T1FourCharacterYear", "UQR", "01.10", "29.(16-03-2026)\n28.(10:15:30)", "DT 2026-03-16 10:15:30", false},
    {"T1TwoCharacterYearFails", "UQR", "01.10", "29.(16-03-26)", "", true},
    {"T1FlagsC000LeaveThePeriod", "UQR", "01.10", "111.1(C000)", "", false},
    {"T1Flags4000ThenC000", "UQR", "01.10", "111.1(4000)\n111.1(C000)", "CzuM 30|CzuP 30", false},
    {"T1EnergiesUpToStar", "UQR", "01.10", "0.8.0(001234.5*kWh)\n0.8.4(7*kWh)", "StatePP 1234.5 - - - 7", false},
    // Table 2: values up to ")", one ";" cut, the demand's ":" behind the code.
    {"T2OneSemicolonCut", "UQR", "02.00", "107(1;2500)", "P 2.5 - - -", false},
    {"T2TwoSemicolonsFail", "UQR", "02.00", "107(1;2;2500)", "", true},
    {"T2DemandColonBehindTheCode", "UQR", "02.00", "12:9999)0.4.(05:2500)", "PPN 5 2.5", false},
    {"T2Flags3Is15", "UQR", "02.00", "110.0(03)", "CzuM 15|CzuP 15", false},
    {"T2CodeInsideLongerCode", "UQR", "02.00", "10.8.0(000012.5)", "StatePP 12.5 - - - -", false},
    // Table 3: per-phase lists, the demand's ":" behind its code, integer periods.
    {"T3PhaseList", "UQR", "03.10", "107(1000;2000;3000;6000)", "P 6 1 2 3", false},
    {"T3DemandColonBehindTheCode", "UQR", "03.10", "12:9999)0.4.(05:2500)", "PPN 5 2.5", false},
    {"T3VoltageThirdEndsAtSemicolon", "UQR", "03.10", "97.5.4(230.1;229.8;231.0;0)", "U 230.1 229.8 231.0", false},
    {"T3VoltageWithoutLastSemicolonFails", "UQR", "03.10", "97.5.4(230.1;229.8;231.0)", "", true},
    {"T3CurrentWithTwoValuesFails", "UQR", "03.10", "97.4.4(1.1;2.2)", "", true},
    {"T3ListWithoutSemicolonFails", "UQR", "03.10", "107(1.5)", "", true},
    {"T3OneDigitPeriodFails", "UQR", "03.10", "0.44.(5)", "", true},
    {"T3Periods", "UQR", "03.10", "0.44.(15)\n0.43.(30)", "CzuM 15|CzuP 30", false},
    // Table 4: OBIS pairs anchored at column 1 or 4, demands, energies 1.8.T.
    {"T4ImportOnly", "UQR", "04.10", "1.7.0(2.5*kW)\n2.7.0(0.0*kW)", "P 2.5 - - -", false},
    {"T4ExportOnly", "UQR", "04.10", "1.7.0(0.0*kW)\n2.7.0(1.5*kW)", "P -1.5 - - -", false},
    {"T4BothZero", "UQR", "04.10", "1.7.0(0*kW)\n2.7.0(0*kW)", "P 0 - - -", false},
    {"T4BothEqual", "UQR", "04.10", "1.7.0(3*kW)\n2.7.0(3*kW)", "P 0 - - -", false},
    {"T4BothNegativeKeep", "UQR", "04.10", "3.7.0(-1*kvar)\n4.7.0(-2*kvar)", "", false},
    {"T4AnchorAtColumn4", "UQR", "04.10", "01:1.7.0(2.5*kW)\n2.7.0(0*kW)", "P 2.5 - - -", false},
    {"T4NoAnchorAtColumn2", "UQR", "04.10", "x1.7.0(2.5*kW)\n2.7.0(0*kW)", "", false},
    {"T4NoAnchorAtColumn5", "UQR", "04.10", "ab:c1.7.0(2.5*kW)\n2.7.0(0*kW)", "", false},
    {"T4PhasePairNotTakenForTotal", "UQR", "04.10", "21.7.0(1.2*kW)\n22.7.0(0*kW)\n63.7.0(0*kvar)\n64.7.0(0.4*kvar)",
     "P - 1.2 - -|Q - - - -0.4", false},
    {"T4ExportLineWithoutItsCode", "UQR", "04.10", "1.7.0(0*kW)\nabcde0.75*kW", "P -0.75 - - -", false},
    {"T4PairWithoutExportLineFails", "UQR", "04.10", "1.7.0(2.5*kW)", "", true},
    {"T4Demand", "UQR", "04.10", "1.4.0(1500*kW)(05)\n4.4.0(0.2*kvar)(15)", "PPN 5 1.5|QMN 15 0.2", false},
    {"T4DemandWithoutStarFails", "UQR", "04.10", "1.4.0(1.5)(05)", "", true},
    {"T4DemandWithoutPeriodFails", "UQR", "04.10", "1.4.0(1.5*kW)", "", true},
    {"T4VoltagesAndCurrents", "UQR", "04.10", "32.7.0(230.1*V)\n72.7.0(231*V)\n51.7.0(4.5*A)",
     "U 230.1 - 231|I - 4.5 -", false},
    {"T4FlagsOnFourCharacters", "UQR", "04.10", "133.0.0(FFF3)", "CzuM 15|CzuP 15", false},
    {"T4PerPhaseEnergyFiresTheTotal", "UQR", "04.10", "21.8.0(0012.5*kWh)", "StatePP 12.5 - - - -", false},
    {"T4ReactiveExportEnergy", "UQR", "04.10", "4.8.3(7.5*kvarh)", "StateQM - - - 7.5 -", false},
    {"AnyRangeLeavesOtherCodes", "UQR", "02.00", "109( 1;2;3;4)\n97.4.4(1;2;3)", "", false},
    // XUR: UQR tables 2 and 3 only, the second phase cut out unread.
    {"Xur119Nothing", "XUR", "01.19", kUqrRanges, "", false},
    {"Xur120Table2", "XUR", "01.20", kUqrRanges, "CzuM 30|CzuP 30", false},
    {"Xur399Table3", "XUR", "03.99", kUqrRanges, "CzuM 15", false},
    {"Xur400Nothing", "XUR", "04.00", "1.7.0(2.5*kW)\n2.7.0(0*kW)\n1.8.0(1*kWh)", "", false},
    {"XurSecondPhaseJunkAccepted", "XUR", "03.10", "107(1500;abc;1700;4800)", "P 4.8 1.5 - 1.7", false},
    {"XurVoltagesWithoutPhase2", "XUR", "03.10", "97.5.4(230.1;x;231.0;0)", "U 230.1 - 231.0", false},
    {"XurTwoCurrentsGiveI3TheSecond", "XUR", "03.10", "97.4.4(1.1;2.2)", "I 1.1 - 2.2", false},
    {"XurThreeItemListFails", "XUR", "03.10", "107(1500;1600;1700)", "", true},
};
// The Xur rows sit in this table because, as its comment says, XUR uses UQR's tables 2 and 3; the
// edges 01.20 and 03.99 mirror the UQR rows above.
INSTANTIATE_TEST_SUITE_P(UqrXur, FamilyCaseTest, ::testing::ValuesIn(kUqrCases), CaseName);

// ---- UDIRX and XDIRX ------------------------------------------------------------------------

constexpr const char* kDirxRanges = "110.0(05)\n0.44.(20)\nC.51.1(25)";

// The same edge scheme applies with kDirxRanges. At 00.99 nothing is read. From 01.00 to 02.99,
// 110.0(05) gives 30 and 30. From 03.00 to 03.99, 0.44.(20) gives CzuM 20. From 04.00, C.51.1(25)
// gives CzuM 25. Further down, the same second-phase junk "abc" makes UDIRX take the failure path,
// while XDIRX keeps phases 1 and 3 and leaves phase 2 not read.
const FamilyCase kDirxCases[] = {
    {"Udirx99Nothing", "UDIRX", "00.99", kDirxRanges, "", false},
    {"Udirx100TableA", "UDIRX", "01.00", kDirxRanges, "CzuM 30|CzuP 30", false},
    {"Udirx299TableA", "UDIRX", "02.99", kDirxRanges, "CzuM 30|CzuP 30", false},
    {"Udirx300TableB", "UDIRX", "03.00", kDirxRanges, "CzuM 20", false},
    {"Udirx399TableB", "UDIRX", "03.99", kDirxRanges, "CzuM 20", false},
    {"Udirx400TableC", "UDIRX", "04.00", kDirxRanges, "CzuM 25", false},
    {"PhaseListThousandths", "UDIRX", "01.50", "107(1500;1600;1700;4800)", "P 4.8 1.5 1.6 1.7", false},
    {"PhaseListWithPoints", "UDIRX", "01.50", "109(1.5;1.6;1.7;4.8)", "Q 4.8 1.5 1.6 1.7", false},
    {"PhaseListPrefixUpToColon", "UDIRX", "01.50", "108(3:1.5;1.6;1.7;4.8)", "S 4.8 1.5 1.6 1.7", false},
    {"ListItemWithComma", "UDIRX", "01.50", "107(1,5;1.6;1.7;4.8)", "P 4.8 1.5 1.6 1.7", false},
    {"FourDemands", "UDIRX", "01.50", "0.4.(07:1200;0;300;0)", "PPN 7 1.2|PMN 7 0|QPN 7 0.3|QMN 7 0", false},
    {"OneDigitPeriodFails", "UDIRX", "01.50", "0.4.(7:1200;0;300;0)", "", true},
    {"Flags0B", "UDIRX", "01.50", "110.0(0B)", "CzuM 15|CzuP 60", false},
    {"Year85", "UDIRX", "01.50", "29.(01-02-85)", "DT 2085-02-01 00:00:00", false},
    {"Year86", "UDIRX", "01.50", "29.(01-02-86)", "DT 1986-02-01 00:00:00", false},
    {"MakerExportEnergy", "UDIRX", "03.50", "1.8.0(0012345.678)", "StatePM 12345.678 - - - -", false},
    {"ObisImportEnergy", "UDIRX", "04.50", "1.8.0(0012345.678*kWh)", "StatePP 12345.678 - - - -", false},
    {"ObisApparentPairs", "UDIRX", "04.50", "9.7.0(0*kVA)\n10.7.0(2.5*kVA)\n49.7.0(1.1*kVA)\n50.7.0(0*kVA)",
     "S -2.5 - 1.1 -", false},
    {"ObisBothNegativeKeep", "UDIRX", "04.50", "1.7.0(-0.2*kW)\n2.7.0(-0.1*kW)", "", false},
    {"ObisPairAtColumn2Ignored", "UDIRX", "04.50", "a41.7.0(1*kW)\n42.7.0(0*kW)", "", false},
    {"ObisPeriods", "UDIRX", "04.50", "C.51.1(15)\nC.51.2(60)", "CzuM 15|CzuP 60", false},
    {"ObisVoltageWithoutStarFails", "UDIRX", "04.50", "32.7.0(230.1)", "", true},
    {"UdirxSecondPhaseJunkFails", "UDIRX", "01.50", "107(1500;abc;1700;4800)", "", true},
    // XDIRX: phase 2 consumed, never parsed.
    {"XdirxSecondPhaseJunkAccepted", "XDIRX", "01.50", "107(1500;abc;1700;4800)", "P 4.8 1.5 - 1.7", false},
    {"XdirxTripleWithoutPhase2", "XDIRX", "03.50", "97.5.4(230;x;231;1)\n97.4.4(1;y;3)", "U 230 - 231|I 1 - 3",
     false},
    {"XdirxListStillNeedsItsSeparators", "XDIRX", "01.50", "108(1;2;3)", "", true},
    {"XdirxPhase2PairConsumed", "XDIRX", "04.50", "41.7.0(0.5*kW)\n42.7.0(0.0*kW)\n32.7.0(230.0*V)", "U 230.0 - -",
     false},
    {"XdirxPhase2ValuesUnread", "XDIRX", "04.50", "52.7.0(x*V)\n51.7.0(4)\n72.7.0(229.0*V)", "U - - 229.0", false},
    {"XdirxPhase2PairAtTheEnd", "XDIRX", "04.50", "43.7.0(0.5*kvar)", "", false},
    {"XdirxPhase2ValueLeavesTheRestOfItsLine", "XDIRX", "04.50", "52.7.0(231*V)71.7.0(5*A)", "I - - 5", false},
};
// The two Year rows fix the century edge for this family: "85" is read as 2085 and "86" as 1986,
// matching the zUQ CenturyRule row.
INSTANTIATE_TEST_SUITE_P(Dirx, FamilyCaseTest, ::testing::ValuesIn(kDirxCases), CaseName);

// ---- UDV ------------------------------------------------------------------------------------

constexpr const char* kUdvRanges = "110.0(0009)\n3.4.0(1300*kvar)(06)\n5.4.0(1200*kvar)(05)";

const FamilyCase kUdvCases[] = {
    {"Udv99Nothing", "UDV", "00.99", kUdvRanges, "", false},
    {"Udv100TableA", "UDV", "01.00", kUdvRanges, "CzuM 30|CzuP 60", false},
    {"Udv199TableA", "UDV", "01.99", kUdvRanges, "CzuM 30|CzuP 60", false},
    {"Udv200TableB", "UDV", "02.00", kUdvRanges, "QPN 6 1.3", false},
    {"Udv207TableB", "UDV", "02.07", kUdvRanges, "QPN 6 1.3", false},
    {"Udv208TableC", "UDV", "02.08", kUdvRanges, "QPN 5 1.2", false},
    {"Udv950TableC", "UDV", "09.50", kUdvRanges, "QPN 5 1.2", false},
    {"A_Year26", "UDV", "01.50", "29.(30-04-26)", "DT 2026-04-30 00:00:00", false},
    {"B_YearFirstDate", "UDV", "02.05", "0.9.2(26-04-30)\n0.9.1(12:00:00)", "DT 2026-04-30 12:00:00", false},
    {"A_ListScaledItemByItem", "UDV", "01.50", "107(1.1;1200;1.3;3.6)", "P 3.6 1.1 1.2 1.3", false},
    {"A_SingleValueFails", "UDV", "01.50", "107(1.1)", "", true},
    {"A_FlagsNeedFourCharacters", "UDV", "01.50", "110.0(09)", "", true},
    {"A_Flags000F", "UDV", "01.50", "110.0(000F)", "CzuM 15|CzuP 15", false},
    {"A_EnergyWithUnitFails", "UDV", "01.50", "0.8.0(12.5*kWh)", "", true},
    {"B_EnergyWithoutStarFails", "UDV", "02.05", "1.8.0(12.5)", "", true},
    {"C_ReactiveDemandsAdd", "UDV", "02.10", "5.4.0(1200*kvar)(05)\n6.4.0(0.3*kvar)(06)\n7.4.0(0.1*kvar)(05)\n8.4.0(200*kvar)(05)",
     "QPN 6 1.5|QMN 5 0.3", false},
    {"C_AddingToNotReadStaysNotRead", "UDV", "02.10", "6.4.0(0.3*kvar)(06)", "QPN 6 -", false},
    {"C_DistortionRead", "UDV", "02.10", "32.7.124(2.5*%)\n72.7.124(3*%)", "Thd 2.5 - 3", false},
    {"C_DistortionNoNumberIsNotRead", "UDV", "02.10", "52.7.124(abc*%)\n52.7.0(230.0*V)", "U - 230.0 -", false},
    {"B_NoDistortion", "UDV", "02.05", "32.7.124(2.5*%)", "", false},
    {"B_PairWithoutExportLineFails", "UDV", "02.05", "61.7.0(1*kW)", "", true},
    {"B_PairAfterThreeCharacterPrefix", "UDV", "02.05", "1-01.7.0(1.5*kW)\n2.7.0(0*kW)", "P 1.5 - - -", false},
};
// In C_ReactiveDemandsAdd, table C sums pairs of demand lines. 5.4.0 gives 1.2 and 6.4.0 gives
// 0.3, so QPN is 1.5, and it takes the period 6 of the later line. 7.4.0 gives 0.1 and 8.4.0 gives
// 200 thousandths, so QMN is 0.3 with period 5. C_AddingToNotReadStaysNotRead shows that 0.3 added
// to a value never read leaves the value not read while still setting the period.
INSTANTIATE_TEST_SUITE_P(Udv, FamilyCaseTest, ::testing::ValuesIn(kUdvCases), CaseName);

// ---- UQHN and ZOHN ---------------------------------------------------------------------------

const FamilyCase kObisCases[] = {
    {"ImportOnly", "ZOHN", "01.00", "1.7.0(1.25*kW)\n2.7.0(0*kW)", "P 1.25 - - -", false},
    {"ExportOnly", "ZOHN", "01.00", "1.7.0(0*kW)\n2.7.0(0.8*kW)", "P -0.8 - - -", false},
    {"BothZero", "ZOHN", "01.00", "1.7.0(0*kW)\n2.7.0(0*kW)", "P 0 - - -", false},
    {"BothTwo", "UQHN", "01.02", "1.7.0(2.0*kW)\n2.7.0(2.0*kW)", "P 0 - - -", false},
    {"PhaseLineAtColumn1", "ZOHN", "01.00", "21.7.0(1.5*kW)\n22.7.0(0*kW)", "P - 1.5 - -", false},
    {"PairBehindStxIsNoPair", "ZOHN", "01.00", "<STX>1.7.0(1.5*kW)\n2.7.0(0*kW)", "", false},
    {"NextLineConsumedEvenWithACode", "ZOHN", "01.00", "1.7.0(1*kW)\n32.7.0(230.0*V)", "P 1 - - -", false},
    {"DemandWithPoint", "ZOHN", "01.00", "1.4.0(0.523*kW)(15)", "PPN 15 0.523", false},
    {"DemandThousandths", "ZOHN", "01.00", "2.4.0(523*kW)(15)", "PMN 15 0.523", false},
    {"DemandDecimalComma", "ZOHN", "01.00", "3.4.0(0,523*kvar)(15)", "QPN 15 0.523", false},
    {"DemandBadPeriodFails", "ZOHN", "01.00", "4.4.0(0.5*kvar)(x)", "", true},
    {"Flags0005", "ZOHN", "01.00", "133.0.0(0005)", "CzuM 30|CzuP 30", false},
    {"Flags000B", "ZOHN", "01.00", "133.0.0(000B)", "CzuM 15|CzuP 60", false},
    {"FlagsTwoDigitsFail", "ZOHN", "01.00", "133.0.0(05)", "", true},
    {"PeriodsAsIntegers", "ZOHN", "01.00", "133.0.0(0005)\nC.51.2(60)", "CzuM 30|CzuP 60", false},
    {"OneDigitPeriodFails", "ZOHN", "01.00", "C.51.1(5)", "", true},
    {"EnergyWithoutStarFails", "ZOHN", "01.00", "1.8.0(12.5*kWh)\n2.8.0(3.5)", "", true},
    {"PerPhaseEnergyFiresTheTotal", "ZOHN", "01.00", "21.8.0(12.5*kWh)", "StatePP 12.5 - - - -", false},
    {"VoltagesCurrents", "UQHN", "01.02", "32.7.0(230.1*V)\n51.7.0(2.5*A)", "U 230.1 - -|I - 2.5 -", false},
};
// The test after the ELSTER and ZRW tables decodes one text under both type words and expects
// equal records.
INSTANTIATE_TEST_SUITE_P(UqhnZohn, FamilyCaseTest, ::testing::ValuesIn(kObisCases), CaseName);

// ---- ELSTER ---------------------------------------------------------------------------------

const FamilyCase kElsterCases[] = {
    {"ImportBehindColon", "ELSTER", "01.00", "1-1:1.7.0(1.25*kW)\n1-1:2.7.0(0*kW)", "P 1.25 - - -", false},
    {"ExportBehindColon", "ELSTER", "01.00", "1-1:1.7.0(0*kW)\n1-1:2.7.0(0.8*kW)", "P -0.8 - - -", false},
    {"PhasePairNotTheTotal", "ELSTER", "01.00", "1-1:21.7.0(1.5*kW)\n1-1:22.7.0(0*kW)", "P - 1.5 - -", false},
    {"ApparentTotal", "ELSTER", "01.00", "1-1:9.7.0(2*kVA)\n1-1:10.7.0(0*kVA)", "S 2 - - -", false},
    {"ApparentPhase1Only", "ELSTER", "01.00", "1-1:29.7.0(2*kVA)\n1-1:30.7.0(0*kVA)", "S - 2 - -", false},
    {"PairBehindStx", "ELSTER", "01.00", "<STX>1.7.0(1.5*kW)\n2.7.0(0*kW)", "P 1.5 - - -", false},
    {"BarePairIsNoPair", "ELSTER", "01.00", "1.7.0(1.5*kW)\n2.7.0(0*kW)", "", false},
    {"DemandPeriodFirst", "ELSTER", "01.00", "1-1:1.4.0(02)(0001.234)", "PPN 2 1.234", false},
    {"DemandTooShortIgnored", "ELSTER", "01.00", "1-1:2.4.0(02)(1.234)", "", false},
    {"DemandWithUnitFails", "ELSTER", "01.00", "1-1:1.4.0(02)(1.234*kW)", "", true},
    {"ReactiveDemandsNotRead", "ELSTER", "01.00", "1-1:3.4.0(02)(0001.234)\n1-1:4.4.0(02)(0001.234)", "", false},
    {"Flags0005", "ELSTER", "01.00", "1-1:133.0.0(0005)", "CzuM 30|CzuP 30", false},
    {"Flags000B", "ELSTER", "01.00", "1-1:133.0.0(000B)", "CzuM 15|CzuP 60", false},
    {"EnergyWithStar", "ELSTER", "01.00", "1-1:1.8.0(0012.5*kWh)", "StatePP 12.5 - - - -", false},
    {"EnergyWithoutStarSkipped", "ELSTER", "01.00", "1-1:2.8.1(0012.5)\n1-1:2.8.2(1*kWh)", "StatePM - - 1 - -",
     false},
    {"VoltageWithoutStarFails", "ELSTER", "01.00", "1-1:32.7.0(230.1)", "", true},
    {"PerPhaseEnergyFiresTheTotal", "ELSTER", "01.00", "1-1:21.8.0(12.5*kWh)", "StatePP 12.5 - - - -", false},
};
// The ELSTER pair rows are the reverse of ZOHN's. Here a pair counts only behind "1-1:" or STX,
// and BarePairIsNoPair gives nothing. ZOHN's PairBehindStxIsNoPair shows that ZOHN refuses the STX
// form.
INSTANTIATE_TEST_SUITE_P(Elster, FamilyCaseTest, ::testing::ValuesIn(kElsterCases), CaseName);

// ---- ZRW ------------------------------------------------------------------------------------

constexpr const char* kZrwRanges = "111.1(8000)\n110.0(06)\n15.7.0(1.5*kW)";

// At 01.19, table A reads 111.1(8000) as 60 and 60. From 01.20 to 04.99, table B reads 110.0(06)
// as CzuM 60 and CzuP 30. From 05.00, table C reads 15.7.0(1.5*kW) into both the total and phase 1
// of P.
const FamilyCase kZrwCases[] = {
    {"Zrw119TableA", "ZRW", "01.19", kZrwRanges, "CzuM 60|CzuP 60", false},
    {"Zrw120TableB", "ZRW", "01.20", kZrwRanges, "CzuM 60|CzuP 30", false},
    {"Zrw499TableB", "ZRW", "04.99", kZrwRanges, "CzuM 60|CzuP 30", false},
    {"Zrw500TableC", "ZRW", "05.00", kZrwRanges, "P 1.5 1.5 - -", false},
    {"A_FourCharacterYear", "ZRW", "01.00", "29.(05-11-2026)", "DT 2026-11-05 00:00:00", false},
    {"A_TwoCharacterYearFails", "ZRW", "01.00", "29.(05-11-26)", "", true},
    {"A_Thousandths", "ZRW", "01.00", "107(1234*W)", "P 1.234 - - -", false},
    {"A_Point", "ZRW", "01.00", "107(1.234*kW)", "P 1.234 - - -", false},
    {"A_FlagsC000First", "ZRW", "01.00", "111.1(C000)", "", false},
    {"A_EnergyWithoutStarFails", "ZRW", "01.00", "0.8.0(12.5)", "", true},
    {"A_LongerCodeFires", "ZRW", "01.00", "10.8.0(12.5*kWh)", "StatePP 12.5 - - - -", false},
    {"B_Year86", "ZRW", "02.00", "29.(05-11-86)", "DT 1986-11-05 00:00:00", false},
    {"B_Paren", "ZRW", "02.00", "107(2500)", "P 2.5 - - -", false},
    {"B_AfterOneSemicolon", "ZRW", "02.00", "107(1;2500)", "P 2.5 - - -", false},
    {"B_TwoSemicolonsFail", "ZRW", "02.00", "107(1;2;2500)", "", true},
    {"B_Demand", "ZRW", "02.00", "0.4.(15:0.75)", "PPN 15 0.75", false},
    {"B_Flags0F", "ZRW", "02.00", "110.0(0F)", "CzuM 15|CzuP 15", false},
    {"C_SinglePhase", "ZRW", "05.10",
     "0.9.2(26-03-16)\n12.7.0(230.1*V)\n11.7.0(5.1*A)\n15.8.2(100.5*kWh)\n2.8.0(9*kWh)",
     "DT 2026-03-16 00:00:00|U 230.1 - -|I 5.1 - -|StatePP - - 100.5 - -", false},
};
// In C_SinglePhase, 15.8.2 fills tariff 2 of StatePP with 100.5, while the 2.8.0 line leaves no
// field set. The date comes from 0.9.2 with the year first, so "26-03-16" is 16 March 2026.
INSTANTIATE_TEST_SUITE_P(Zrw, FamilyCaseTest, ::testing::ValuesIn(kZrwCases), CaseName);

// ---- LZQM, LZQJ(s), LZQJ, LZM ---------------------------------------------------------------

const FamilyCase kLzqCases[] = {
    {"Lzqm29BothPeriods", "LZQM", "01.29", "0.43.(15)", "CzuM 15|CzuP 15", false},
    {"Lzqm29LaterSecondPeriod", "LZQM", "01.29", "0.43.(15)\n0.44.(30)", "CzuM 15|CzuP 30", false},
    {"Lzqm30FirstPeriodOnly", "LZQM", "01.30", "0.43.(15)", "CzuM 15", false},
    {"LzqjsSameTable", "LZQJ(s)", "01.29", "0.43.(15)\n97.2.1(1500)", "CzuM 15|CzuP 15|Q - 1.5 - -", false},
    {"LzqmFixedDivisor", "LZQM", "01.30", "97.1.4(1000;2000;3000;6000)\n97.1.4(1.5;2;3;4)", "P 0.004 0.0015 0.002 0.003",
     false},
    {"LzqmTwoItemsFail", "LZQM", "01.30", "97.1.4(1;2)", "", true},
    {"LzqmVoltageThirdAtParen", "LZQM", "01.30", "97.5.4(230.1;229.8;231.0)", "U 230.1 229.8 231.0", false},
    {"LzqmDemand", "LZQM", "01.30", "0.4.(05:12.5*kW)\n3.4.(15:0.5*kvar)", "PPN 5 12.5|QMN 15 0.5", false},
    {"LzqmUnitInsideBracketFails", "LZQM", "01.30", "97.2.0(1.5*kvar)", "", true},
    {"LzqmEnergy", "LZQM", "01.30", "0.8.1(001234.5*kWh)\n3.8.4(1*kvarh)", "StatePP - 1234.5 - - -|StateQM - - - - 1",
     false},
    {"LzqmLastLineWithoutCrLf", "LZQM", "01.30", "0.43.(15)\n0.44.(30)<end>", "CzuM 15", false},
    // LZQJ: the STX "(" answer and its period digit, the closing rule.
    {"LzqjClosingRule60", "LZQJ", "01.00", "<STX>29.(05-11-24)\n<ETX><BCC><STX>(1520)<ETX><BCC><end>",
     "DT 2024-11-05 00:00:00|CzuP 60", false},
    {"LzqjClosingRule15", "LZQJ", "01.00", "<STX>29.(05-11-24)\n<ETX><BCC><STX>(1502)<ETX><BCC><end>",
     "DT 2024-11-05 00:00:00|CzuP 15", false},
    {"LzqjLastAnswerWithCrLf", "LZQJ", "01.00", "<STX>0.43.(15)\n<ETX><BCC><STX>(1510)\n<ETX><BCC><end>",
     "CzuM 15|CzuP 30", false},
    {"LzqjDigit3GivesOneMinute", "LZQJ", "01.00", "<STX>(0031)\n", "CzuP 1", false},
    {"LzqjPositionBeforeTheLine", "LZQJ", "01.00", "<STX>(2\n", "CzuP 15", false},
    {"LzqjNoCrLfStartingWithIt", "LZQJ", "01.00", "<STX>(1520)<ETX><BCC><end>", "", false},
    {"LzqjNoCrLfItLater", "LZQJ", "01.00", "x<STX>(1520)<ETX><BCC><end>", "CzuP 60", false},
    {"LzqjReactiveList", "LZQJ", "01.00", "97.2.4(1000;2000;3000;6000)\n97.3.4(1;2;3;6)",
     "Q 6 1 2 3|S 0.006 0.001 0.002 0.003", false},
    {"LzqjTwoItemsFail", "LZQJ", "01.00", "97.1.4(1;2)", "", true},
    {"LzqjDemand", "LZQJ", "01.00", "0.4.(05:12.5*kW)", "PPN 5 12.5", false},
    {"LzqjLaterLineWins", "LZQJ", "01.00", "0.8.0(1*kWh)\n0.8.0(2*kWh)", "StatePP 2 - - - -", false},
    // LZM: answers cut at ")" ETX, no CR LF anywhere.
    {"LzmTwoAnswers", "LZM", "01.00", "<STX>0.8.1(000123.4)<ETX><BCC><STX>0.43.(30)<ETX><BCC><end>",
     "StatePP - 123.4 - - -|CzuM 30|CzuP 30", false},
    {"LzmAnswerWithoutEtxNotDecoded", "LZM", "01.00", "<STX>0.8.1(1)<ETX><BCC><STX>0.8.2(2)<end>",
     "StatePP - 1 - - -", false},
    {"LzmNoParenEtx", "LZM", "01.00", "<STX>0.8.1(1)<end>", "", false},
    {"LzmTotalPower", "LZM", "01.00", "<STX>(kW 1234.5)<ETX><BCC><end>", "P 1.2345 - - -", false},
    {"LzmDemand", "LZM", "01.00", "<STX>0.4.(05:12.5)<ETX><BCC><end>", "PPN 5 12.5", false},
    {"LzmDateAndTime", "LZM", "01.00", "<STX>29.(05-11-24)<ETX><BCC><STX>28.(13:14:15)<ETX><BCC><end>",
     "DT 2024-11-05 13:14:15", false},
    {"LzmEnergyWithUnitFails", "LZM", "01.00", "<STX>0.8.1(12.5*kWh)<ETX><BCC><end>", "", true},
    {"LzmTotalAndTariff4NotRead", "LZM", "01.00",
     "<STX>0.8.0(1)<ETX><BCC><STX>0.8.4(4)<ETX><BCC><STX>0.8.3(3)<ETX><BCC><end>", "StatePP - - - 3 -", false},
};
// In LzqmFixedDivisor the second 97.1.4 line replaces the first, and each of its items is divided
// by 1000 whether it has a point or not. So 1.5 gives 0.0015, and the fourth item 4 gives the
// total 0.004. LzqjReactiveList shows the same rule for 97.3.4, where 6 becomes 0.006.
INSTANTIATE_TEST_SUITE_P(Lzq, FamilyCaseTest, ::testing::ValuesIn(kLzqCases), CaseName);

// ---- one text, UQHN and ZOHN ----------------------------------------------------------------

TEST_F(FamilyDecodeTest, UqhnAndZohnGiveOneRecordForOneText) {
  // Each line holds one code, so a single comparison covers the date, time, power pair, demand,
  // voltage, periods and energy fields.
  const std::string text = ExpandText(
      "0.9.2(24-11-05)\n0.9.1(10:15:30)\n1.7.0(1.25*kW)\n2.7.0(0*kW)\n1.4.0(0.5*kW)(15)\n32.7.0(230*V)\n"
      "133.0.0(0006)\n2.8.3(12*kWh)");
  // UQHN's Decode result is copied out before ZOHN's call clears records and log.
  const TOnlineRec a = Decode("UQHN", "01.02", text);
  const TOnlineRec b = Decode("ZOHN", "01.02", text);
  // The record is first compared across the two type words, then pinned to fixed values, so both
  // cannot pass by being equally wrong. For example, 133.0.0(0006) gives CzuM 60 and CzuP 30, and
  // 2.8.3(12*kWh) fills tariff 3 of StatePM with 12.
  ExpectRecordEq(a, b, "UQHN against ZOHN");
  ExpectRecordEq(a,
                 ExpectedRecord("Meter_Num 12345678|DT 2024-11-05 10:15:30|P 1.25 - - -|PPN 15 0.5|U 230 - -|"
                                "CzuM 60|CzuP 30|StatePM - - - 12 -"),
                 "UQHN");
}

// ---- answer files of whole readings ---------------------------------------------------------

class FamilyFixtureTest : public FamilyDecodeTest, public ::testing::WithParamInterface<const char*> {};

// This test does not use Decode, because the identification line comes whole from the file rather
// than being built from a type word and version.
TEST_P(FamilyFixtureTest, GivesTheRecordTheAnswersHold) {
  const OnlineFixture fx =
      LoadOnlineFixture(std::string(CORVANT_SOURCE_DIR) + "/tests/meter-engine/data/online/" + GetParam());
  // An empty loaded text stops the test here rather than going on to a record comparison.
  ASSERT_FALSE(fx.text.empty());
  records.clear();
  lzqj->typek = fx.typek;
  lzqj->Header = fx.header + "\r\n";
  lzqj->IsOnlineReaded = true;
  lzqj->DecodeOnline(fx.text);
  // ASSERT, not EXPECT, because records[0] is read on the next line and must exist.
  ASSERT_EQ(records.size(), 1u);
  ExpectRecordEq(records[0], ExpectedRecord(fx.expect), GetParam());
  // A whole reading must decode without the failure line, not merely produce the expected fields.
  EXPECT_FALSE(Failed());
}

// Each name is resolved under CORVANT_SOURCE_DIR at run time, so the data directory must be
// present when the tests run. The type word each file carries chooses the family.
INSTANTIATE_TEST_SUITE_P(Readings, FamilyFixtureTest,
                         ::testing::Values("iec_uqr250.txt", "iec_uqr410.txt", "iec_xur310.txt", "iec_udirx450.txt",
                                           "iec_udv210.txt", "iec_zohn.txt", "iec_elster.txt", "iec_zrw510.txt",
                                           "iec_lzqm.txt", "iec_lzqj.txt", "iec_lzm.txt"));

}  // namespace
}  // namespace online_test
