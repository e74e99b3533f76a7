// UQHN and ZOHN meters: OBIS register lines ("1.7.0(value*kW)"), powers as
// import/export line pairs, demands with their period in a second bracket
// pair. One table for both type words, no version split.
#include "meter-engine/online/online_families.h"
#include "meter-engine/online/online_rows.h"

namespace online {

namespace {

using namespace rows;

// Each import/export pair feeds a single target, for example "1.7.0(" and "2.7.0(" both feed P[0].
// The demand registers 1.4.0 to 4.4.0 fill PPN, PMN, QPN and QMN under the divisor rule. The table
// carries both the "133.0.0(" flag row and the C.51.1/C.51.2 period integers, and it has no
// apparent-power pairs.
constexpr CodeRow kTable[] = {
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
    Row("C.51.1(", Shape::TwoCharInteger, {T(Field::CzuM)}),
    Row("C.51.2(", Shape::TwoCharInteger, {T(Field::CzuP)}),
    ONLINE_ENERGIES("1", Field::StatePP, kStarEnd),
    ONLINE_ENERGIES("2", Field::StatePM, kStarEnd),
    ONLINE_ENERGIES("3", Field::StateQP, kStarEnd),
    ONLINE_ENERGIES("4", Field::StateQM, kStarEnd),
};

// A single range from kAnyLow to kAnyHigh means every version selects kTable.
constexpr VersionRange kRanges[] = {{kAnyLow, kAnyHigh, kTable}};

}  // namespace

// Both type words lead to the same table. The version source is None, which fits a branch with
// only one range.
const Branch kUqhnBranch{.words = {"UQHN", "ZOHN"}, .source = VersionSource::None, .ranges = kRanges};

}  // namespace online
