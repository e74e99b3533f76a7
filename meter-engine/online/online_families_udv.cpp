// UDV meters: the maker's codes for versions 100 to 199, OBIS codes from 200.
// From version 208 a reactive demand is the sum of two registers (5.4.0 with
// 6.4.0, 7.4.0 with 8.4.0) and the voltage distortion of each phase is read;
// a distortion value that is no number reads as not read.
#include "meter-engine/online/online_families.h"
#include "meter-engine/online/online_rows.h"

namespace online {

namespace {

using namespace rows;

// The items are stored in the order phases 1, 2 and 3, then slot 0 (the total), all scaled by the
// divisor rule. Table A applies this to the "107(", "109(" and "108(" lists for P, Q and S.
constexpr CodeRow Phases(std::string_view code, Field f) {
  return Row(code, Shape::PhaseList, {T(f, 1), T(f, 2), T(f, 3), T(f, 0)}, Divisor::Rule);
}

// Table A: versions 100 to 199.
constexpr CodeRow kTableA[] = {
    Row("29.(", Shape::DateDayFirst),
    Row("28.(", Shape::TimeHourFirst),
    Phases("107(", Field::P),
    Phases("109(", Field::Q),
    Phases("108(", Field::S),
    Row("0.4.(", Shape::DemandPair, {T(Field::PPN), T(Field::PMN), T(Field::QPN), T(Field::QMN)}, Divisor::Rule,
        kFourPairs),
    Row("97.5.", Shape::TripleList, {T(Field::U, 1), T(Field::U, 2), T(Field::U, 3)}, Divisor::None,
        kThirdEndsAtSemicolon),
    Row("97.4.4(", Shape::TripleList, {T(Field::I, 1), T(Field::I, 2), T(Field::I, 3)}),
    Row("110.0(", Shape::PeriodFlagsHex2, {}, Divisor::None, kFourFlagChars),
    ONLINE_ENERGIES("0", Field::StatePP, kNoOption),
    ONLINE_ENERGIES("1", Field::StatePM, kNoOption),
    ONLINE_ENERGIES("2", Field::StateQP, kNoOption),
    ONLINE_ENERGIES("3", Field::StateQM, kNoOption),
};

// These are the rows that tables B and C share ahead of their reactive demands: date, time, the
// twelve P, Q and S import/export pairs, and the two active demands. A macro lets them expand
// inside each braced array initializer, and the #undef below keeps it inside this file.
#define UDV_OBIS_HEAD                                                                               \
  Row("0.9.2(", Shape::DateYearFirst), Row("0.9.1(", Shape::TimeHourFirst),                         \
      Pair("1.7.0(", "2.7.0(", T(Field::P, 0)), Pair("21.7.0(", "22.7.0(", T(Field::P, 1)),         \
      Pair("41.7.0(", "42.7.0(", T(Field::P, 2)), Pair("61.7.0(", "62.7.0(", T(Field::P, 3)),       \
      Pair("3.7.0(", "4.7.0(", T(Field::Q, 0)), Pair("23.7.0(", "24.7.0(", T(Field::Q, 1)),         \
      Pair("43.7.0(", "44.7.0(", T(Field::Q, 2)), Pair("63.7.0(", "64.7.0(", T(Field::Q, 3)),       \
      Pair("9.7.0(", "10.7.0(", T(Field::S, 0)), Pair("29.7.0(", "30.7.0(", T(Field::S, 1)),        \
      Pair("49.7.0(", "50.7.0(", T(Field::S, 2)), Pair("69.7.0(", "70.7.0(", T(Field::S, 3)),       \
      Row("1.4.0(", Shape::DemandObis, {T(Field::PPN)}, Divisor::Rule),                             \
      Row("2.4.0(", Shape::DemandObis, {T(Field::PMN)}, Divisor::Rule)

// The six voltage and current rows that B and C share. Table C adds its three distortion rows
// straight after them.
#define UDV_OBIS_VALUES                                                                                          \
  Row("32.7.0(", Shape::StarValue, {T(Field::U, 1)}), Row("52.7.0(", Shape::StarValue, {T(Field::U, 2)}),        \
      Row("72.7.0(", Shape::StarValue, {T(Field::U, 3)}), Row("31.7.0(", Shape::StarValue, {T(Field::I, 1)}),    \
      Row("51.7.0(", Shape::StarValue, {T(Field::I, 2)}), Row("71.7.0(", Shape::StarValue, {T(Field::I, 3)})

// The flag row and the four energy groups close both OBIS tables. Quantities are numbered 1 to 4
// and read with kStarEnd, whereas table A numbers them 0 to 3 with kNoOption.
#define UDV_OBIS_TAIL                                                                                      \
  Row("133.0.0(", Shape::PeriodFlagsHex2, {}, Divisor::None, kFourFlagChars),                             \
      ONLINE_ENERGIES("1", Field::StatePP, kStarEnd), ONLINE_ENERGIES("2", Field::StatePM, kStarEnd),      \
      ONLINE_ENERGIES("3", Field::StateQP, kStarEnd), ONLINE_ENERGIES("4", Field::StateQM, kStarEnd)

// Table B: versions 200 to 207.
constexpr CodeRow kTableB[] = {
    UDV_OBIS_HEAD,
    Row("3.4.0(", Shape::DemandObis, {T(Field::QPN)}, Divisor::Rule),
    Row("4.4.0(", Shape::DemandObis, {T(Field::QMN)}, Divisor::Rule),
    UDV_OBIS_VALUES,
    UDV_OBIS_TAIL,
};

// Table C: version 208 and above.
constexpr CodeRow kTableC[] = {
    UDV_OBIS_HEAD,
    Row("5.4.0(", Shape::DemandObis, {T(Field::QPN)}, Divisor::Rule),
    Row("6.4.0(", Shape::DemandObis, {T(Field::QPN)}, Divisor::Rule, kAdds),
    Row("7.4.0(", Shape::DemandObis, {T(Field::QMN)}, Divisor::Rule),
    Row("8.4.0(", Shape::DemandObis, {T(Field::QMN)}, Divisor::Rule, kAdds),
    UDV_OBIS_VALUES,
    Row("32.7.124(", Shape::StarValue, {T(Field::Thd, 1)}, Divisor::None, kNotReadOnBadNumber),
    Row("52.7.124(", Shape::StarValue, {T(Field::Thd, 2)}, Divisor::None, kNotReadOnBadNumber),
    Row("72.7.124(", Shape::StarValue, {T(Field::Thd, 3)}, Divisor::None, kNotReadOnBadNumber),
    UDV_OBIS_TAIL,
};

#undef UDV_OBIS_HEAD
#undef UDV_OBIS_VALUES
#undef UDV_OBIS_TAIL

// Version 150 selects A, 205 selects B, and 208 selects C. B and C differ only in their reactive
// demand rows and the distortion rows. A version below 100 matches no range.
constexpr VersionRange kUdvRanges[] = {{100, 199, kTableA}, {200, 207, kTableB}, {208, kAnyHigh, kTableC}};

}  // namespace

// The branch matches the single word "UDV" and takes its version from the QVNSoft source.
const Branch kUdvBranch{.words = {"UDV", ""}, .source = VersionSource::QVNSoft, .ranges = kUdvRanges};

}  // namespace online
