// UDIRX (three-phase) and XDIRX meters. Both answer alike, phase 2 included;
// an XDIRX meter has no second phase, so its phase-2 items, pairs and lines are
// cut out and passed over unread. Below version 400 the maker's codes (energy
// codes C.8.T with C = 0 active import .. 3 reactive export), from 400 OBIS
// codes (C = 1 active import .. 4 reactive export).
#include "meter-engine/online/online_families.h"
#include "meter-engine/online/online_rows.h"

namespace online {

namespace {

using namespace rows;

// With kept set, the target is slot 2 of field f; otherwise it is kSkip, whose item the file's
// rules pass over unread. Each phase-2 target in the tables below goes through this one switch,
// and it is the only way UDIRX and XDIRX tables differ.
constexpr Target Phase2(bool kept, Field f) { return kept ? T(f, 2) : kSkip; }

// The four list items are stored in the order phase 1, phase 2, phase 3, then slot 0. For "107("
// with Field::P, the items go to P[1], P[2] (or kSkip), P[3] and P[0], all scaled by the divisor
// rule.
constexpr CodeRow PhaseRow(std::string_view code, Field f, bool phase2) {
  return Row(code, Shape::PhaseList, {T(f, 1), Phase2(phase2, f), T(f, 3), T(f, 0)}, Divisor::Rule);
}

// Tables A (100 to 299) and B (300 to 399): B takes the period settings as two
// integers in place of the flag characters.
template <std::size_t N>
constexpr std::array<CodeRow, N> MakerTable(bool phase2, bool integerPeriods) {
  // N must equal the number of rows written below. Table A has eight fixed rows, one flag row and
  // the four energy groups, 29 in all. Table B has two period rows in place of the flag row, so it
  // has 30.
  std::array<CodeRow, N> t{};
  // n counts the rows written so far, and each assignment moves it on by one.
  std::size_t n = 0;
  t[n++] = Row("29.(", Shape::DateDayFirst);
  t[n++] = Row("28.(", Shape::TimeHourFirst);
  t[n++] = PhaseRow("107(", Field::P, phase2);
  t[n++] = PhaseRow("109(", Field::Q, phase2);
  t[n++] = PhaseRow("108(", Field::S, phase2);
  // A single "0.4.(" line fills all four demand fields in the order PPN, PMN, QPN, QMN, using the
  // kFourPairs option.
  t[n++] = Row("0.4.(", Shape::DemandPair, {T(Field::PPN), T(Field::PMN), T(Field::QPN), T(Field::QMN)},
               Divisor::Rule, kFourPairs);
  // This row's code is "97.5." with no bracket, unlike the current row's "97.4.4(". The second
  // voltage passes through Phase2 just as the powers do.
  t[n++] = Row("97.5.", Shape::TripleList, {T(Field::U, 1), Phase2(phase2, Field::U), T(Field::U, 3)}, Divisor::None,
               kThirdEndsAtSemicolon);
  t[n++] = Row("97.4.4(", Shape::TripleList, {T(Field::I, 1), Phase2(phase2, Field::I), T(Field::I, 3)});
  // Table B reads "0.44.(" into CzuM and "0.43.(" into CzuP as two-character integers. Table A
  // reads only the "110.0(" flag row, which is why B is one row longer.
  if (integerPeriods) {
    t[n++] = Row("0.44.(", Shape::TwoCharInteger, {T(Field::CzuM)});
    t[n++] = Row("0.43.(", Shape::TwoCharInteger, {T(Field::CzuP)});
  } else {
    t[n++] = Row("110.0(", Shape::PeriodFlagsHex2);
  }
  // The maker's quantity codes 0 to 3 map to StatePP, StatePM, StateQP and StateQM. The rows use
  // kNoOption, whereas table C passes kStarEnd.
  for (const CodeRow& e : {ONLINE_ENERGIES("0", Field::StatePP, kNoOption), ONLINE_ENERGIES("1", Field::StatePM, kNoOption),
                           ONLINE_ENERGIES("2", Field::StateQP, kNoOption), ONLINE_ENERGIES("3", Field::StateQM, kNoOption)})
    t[n++] = e;
  return t;
}

// Table C: 400 and above, OBIS codes.
constexpr std::array<CodeRow, 46> ObisTable(bool phase2) {
  // The lambda captures phase2, so each phase-2 OBIS target can be written as one call.
  const auto ph2 = [phase2](Field f) { return Phase2(phase2, f); };
  // The row count of 46 is two date and time rows, twelve import/export pairs, four demands, six
  // voltage and current rows, two period rows and the four energy groups. In XDIRX the 41/42,
  // 43/44 and 49/50 pairs and the 52/51 rows target kSkip.
  return {{
      Row("0.9.2(", Shape::DateYearFirst),
      Row("0.9.1(", Shape::TimeHourFirst),
      Pair("1.7.0(", "2.7.0(", T(Field::P, 0)),
      Pair("21.7.0(", "22.7.0(", T(Field::P, 1)),
      Pair("41.7.0(", "42.7.0(", ph2(Field::P)),
      Pair("61.7.0(", "62.7.0(", T(Field::P, 3)),
      Pair("3.7.0(", "4.7.0(", T(Field::Q, 0)),
      Pair("23.7.0(", "24.7.0(", T(Field::Q, 1)),
      Pair("43.7.0(", "44.7.0(", ph2(Field::Q)),
      Pair("63.7.0(", "64.7.0(", T(Field::Q, 3)),
      Pair("9.7.0(", "10.7.0(", T(Field::S, 0)),
      Pair("29.7.0(", "30.7.0(", T(Field::S, 1)),
      Pair("49.7.0(", "50.7.0(", ph2(Field::S)),
      Pair("69.7.0(", "70.7.0(", T(Field::S, 3)),
      Row("1.4.0(", Shape::DemandObis, {T(Field::PPN)}, Divisor::Rule),
      Row("2.4.0(", Shape::DemandObis, {T(Field::PMN)}, Divisor::Rule),
      Row("3.4.0(", Shape::DemandObis, {T(Field::QPN)}, Divisor::Rule),
      Row("4.4.0(", Shape::DemandObis, {T(Field::QMN)}, Divisor::Rule),
      Row("32.7.0(", Shape::StarValue, {T(Field::U, 1)}),
      Row("52.7.0(", Shape::StarValue, {ph2(Field::U)}),
      Row("72.7.0(", Shape::StarValue, {T(Field::U, 3)}),
      Row("31.7.0(", Shape::StarValue, {T(Field::I, 1)}),
      Row("51.7.0(", Shape::StarValue, {ph2(Field::I)}),
      Row("71.7.0(", Shape::StarValue, {T(Field::I, 3)}),
      Row("C.51.1(", Shape::TwoCharInteger, {T(Field::CzuM)}),
      Row("C.51.2(", Shape::TwoCharInteger, {T(Field::CzuP)}),
      ONLINE_ENERGIES("1", Field::StatePP, kStarEnd),
      ONLINE_ENERGIES("2", Field::StatePM, kStarEnd),
      ONLINE_ENERGIES("3", Field::StateQP, kStarEnd),
      ONLINE_ENERGIES("4", Field::StateQM, kStarEnd),
  }};
}

// All six tables are built at compile time. A and B differ only in integerPeriods, and the U and X
// tables differ only in phase2.
constexpr auto kUdirxA = MakerTable<29>(true, false);
constexpr auto kUdirxB = MakerTable<30>(true, true);
constexpr auto kUdirxC = ObisTable(true);
constexpr auto kXdirxA = MakerTable<29>(false, false);
constexpr auto kXdirxB = MakerTable<30>(false, true);
constexpr auto kXdirxC = ObisTable(false);

// The ranges are 100 to 299 for A, 300 to 399 for B, and 400 upward for C. A version below 100
// falls in none of them.
constexpr VersionRange kUdirxRanges[] = {{100, 299, kUdirxA}, {300, 399, kUdirxB}, {400, kAnyHigh, kUdirxC}};
constexpr VersionRange kXdirxRanges[] = {{100, 299, kXdirxA}, {300, 399, kXdirxB}, {400, kAnyHigh, kXdirxC}};

}  // namespace

// The branch matches the word "UDIRX", leaves its second word empty, and takes the version from
// the QVNSoft source.
const Branch kUdirxBranch{.words = {"UDIRX", ""}, .source = VersionSource::QVNSoft, .ranges = kUdirxRanges};
// The branch is built the same way as the UDIRX one, but on the word "XDIRX" and with the XDIRX
// ranges.
const Branch kXdirxBranch{.words = {"XDIRX", ""}, .source = VersionSource::QVNSoft, .ranges = kXdirxRanges};

}  // namespace online
