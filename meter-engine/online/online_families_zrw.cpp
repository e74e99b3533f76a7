// ZRW meters (single phase): two generations of the maker's codes, OBIS codes
// from version 500. Only active import energies are read.
#include "meter-engine/online/online_families.h"
#include "meter-engine/online/online_rows.h"

namespace online {

namespace {

using namespace rows;

// Table A: below version 120.
constexpr CodeRow kTableA[] = {
    Row("29.(", Shape::DateDayFirst, {}, Divisor::None, kFourCharYear),
    Row("28.(", Shape::TimeHourFirst),
    Row("107(", Shape::StarValue, {T(Field::P, 0)}, Divisor::Rule),
    Row("111.1(", Shape::PeriodFlagsHex4),
    ONLINE_ENERGIES("0", Field::StatePP, kStarEnd),
};

// Table B: versions 120 to 499.
constexpr CodeRow kTableB[] = {
    Row("29.(", Shape::DateDayFirst),
    Row("28.(", Shape::TimeHourFirst),
    Row("107(", Shape::ParenValue, {T(Field::P, 0)}, Divisor::Rule, kAfterSemicolon),
    Row("0.4.(", Shape::DemandPair, {T(Field::PPN)}, Divisor::Rule),
    Row("110.0(", Shape::PeriodFlagsHex2),
    ONLINE_ENERGIES("0", Field::StatePP, kNoOption),
};

// Table C: version 500 and above; the one power is the total and phase 1.
constexpr CodeRow kTableC[] = {
    Row("0.9.2(", Shape::DateYearFirst),
    Row("0.9.1(", Shape::TimeHourFirst),
    Row("15.7.0(", Shape::StarValue, {T(Field::P, 0), T(Field::P, 1)}),
    Row("12.7.0(", Shape::StarValue, {T(Field::U, 1)}),
    Row("11.7.0(", Shape::StarValue, {T(Field::I, 1)}),
    ONLINE_ENERGIES("15", Field::StatePP, kStarEnd),
};

constexpr VersionRange kRanges[] = {{kAnyLow, 119, kTableA}, {120, 499, kTableB}, {500, kAnyHigh, kTableC}};

}  // namespace

const Branch kZrwBranch{.words = {"ZRW", ""}, .source = VersionSource::QVNSoft, .ranges = kRanges};

}  // namespace online
