// UQR meters: the maker's register codes below version 400 (single values up
// to "*", then up to ")", then per-phase lists), OBIS codes from 400. XUR meters
// answer with the register codes of UQR versions 120 to 399 and have no second
// phase: item 2 of their lists is cut out unread.
#include "meter-engine/online/online_families.h"
#include "meter-engine/online/online_rows.h"

namespace online {

namespace {

using namespace rows;

// Tables 2 and 3 share this date row. Table 1 cannot use it, because its date row adds
// kFourCharYear.
constexpr CodeRow kDate{.code = "29.(", .shape = Shape::DateDayFirst};
// All three maker's-code tables share this time row.
constexpr CodeRow kTime{.code = "28.(", .shape = Shape::TimeHourFirst};

// Table 1: below version 120.
constexpr CodeRow kTable1[] = {
    Row("29.(", Shape::DateDayFirst, {}, Divisor::None, kFourCharYear),
    kTime,
    Row("107(", Shape::StarValue, {T(Field::P, 0)}, Divisor::Rule),
    Row("111.1(", Shape::PeriodFlagsHex4),
    ONLINE_ENERGIES("0", Field::StatePP, kStarEnd),
};

// Table 2: versions 120 to 299 (XUR alike).
constexpr CodeRow kTable2[] = {
    kDate,
    kTime,
    Row("107(", Shape::ParenValue, {T(Field::P, 0)}, Divisor::Rule, kAfterSemicolon),
    Row("0.4.(", Shape::DemandPair, {T(Field::PPN)}, Divisor::Rule),
    Row("110.0(", Shape::PeriodFlagsHex2),
    ONLINE_ENERGIES("0", Field::StatePP, kNoOption),
};

// Table 3: versions 300 to 399; XUR leaves out the second phase.
constexpr std::array<CodeRow, 13> Table3(bool secondPhase) {
  // For XUR, ph2 returns kSkip, so item 2 of the power, voltage and current lists is cut out and
  // stored nowhere.
  const auto ph2 = [secondPhase](Field f) { return secondPhase ? T(f, 2) : kSkip; };
  // The 13 rows are eight fixed rows (date, time, power list, demand, voltages, currents and the
  // two period integers) plus the one energy group.
  return {{
      kDate,
      kTime,
      Row("107(", Shape::PhaseList, {T(Field::P, 1), ph2(Field::P), T(Field::P, 3), T(Field::P, 0)}, Divisor::Rule),
      Row("0.4.(", Shape::DemandPair, {T(Field::PPN)}, Divisor::Rule),
      Row("97.5.", Shape::TripleList, {T(Field::U, 1), ph2(Field::U), T(Field::U, 3)}, Divisor::None,
          kThirdEndsAtSemicolon),
      Row("97.4.4(", Shape::TripleList, {T(Field::I, 1), ph2(Field::I), T(Field::I, 3)}),
      Row("0.44.(", Shape::TwoCharInteger, {T(Field::CzuM)}),
      Row("0.43.(", Shape::TwoCharInteger, {T(Field::CzuP)}),
      ONLINE_ENERGIES("0", Field::StatePP, kNoOption),
  }};
}
// Both variants of table 3 are built at compile time from the same function and differ only in
// their phase-2 targets.
constexpr auto kTable3 = Table3(true);
// XUR's variant of table 3, with every phase-2 target set to kSkip.
constexpr auto kTable3Xur = Table3(false);

// Table 4: version 400 and above, OBIS codes.
constexpr CodeRow kTable4[] = {
    Row("0.9.2(", Shape::DateYearFirst),
    Row("0.9.1(", Shape::TimeHourFirst),
    Pair("1.7.0(", "2.7.0(", T(Field::P, 0)),
    Pair("21.7.0(", "22.7.0(", T(Field::P, 1)),
    Pair("41.7.0(", "42.7.0(", T(Field::P, 2)),
    Pair("61.7.0(", "62.7.0(", T(Field::P, 3)),
    Pair("3.7.0(", "4.7.0(", T(Field::Q, 0)),
    Pair("23.7.0(", "24.7.0(", T(Field::Q, 1)),
    Pair("43.7.0(", "44.7.0(", T(Field::Q, 2)),
    Pair("63.7.0(", "64.7.0(", T(Field::Q, 3)),
    Row("1.4.0(", Shape::DemandObis, {T(Field::PPN)}, Divisor::Rule),
    Row("2.4.0(", Shape::DemandObis, {T(Field::PMN)}, Divisor::Rule),
    Row("3.4.0(", Shape::DemandObis, {T(Field::QPN)}, Divisor::Rule),
    Row("4.4.0(", Shape::DemandObis, {T(Field::QMN)}, Divisor::Rule),
    Row("32.7.0(", Shape::StarValue, {T(Field::U, 1)}),
    Row("52.7.0(", Shape::StarValue, {T(Field::U, 2)}),
    Row("72.7.0(", Shape::StarValue, {T(Field::U, 3)}),
    Row("31.7.0(", Shape::StarValue, {T(Field::I, 1)}),
    Row("51.7.0(", Shape::StarValue, {T(Field::I, 2)}),
    Row("71.7.0(", Shape::StarValue, {T(Field::I, 3)}),
    Row("133.0.0(", Shape::PeriodFlagsHex2, {}, Divisor::None, kFourFlagChars),
    ONLINE_ENERGIES("1", Field::StatePP, kStarEnd),
    ONLINE_ENERGIES("2", Field::StatePM, kStarEnd),
    ONLINE_ENERGIES("3", Field::StateQP, kStarEnd),
    ONLINE_ENERGIES("4", Field::StateQM, kStarEnd),
};

// The ranges cover all versions without gaps. Version 119 selects table 1, 120 table 2, 350 table
// 3, and 400 table 4.
constexpr VersionRange kUqrRanges[] = {
    {kAnyLow, 119, kTable1}, {120, 299, kTable2}, {300, 399, kTable3}, {400, kAnyHigh, kTable4}};
// XUR has only these two ranges, so a version below 120 or above 399 matches none of them. Table 2
// is shared unchanged because it holds no per-phase list.
constexpr VersionRange kXurRanges[] = {{120, 299, kTable2}, {300, 399, kTable3Xur}};

}  // namespace

// The branch reads the UQR version from the QVNSoft source.
const Branch kUqrBranch{.words = {"UQR", ""}, .source = VersionSource::QVNSoft, .ranges = kUqrRanges};
// The branch reads the XUR version from the same QVNSoft source.
const Branch kXurBranch{.words = {"XUR", ""}, .source = VersionSource::QVNSoft, .ranges = kXurRanges};

}  // namespace online
