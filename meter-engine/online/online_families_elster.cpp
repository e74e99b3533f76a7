// ELSTER meters (identified by "ABB" in their header): full OBIS identifiers
// such as "1-1:1.7.0(...)", or the code right behind the STX of an answer.
// Pairs are anchored by that ":" or STX; a demand carries its period number in
// the code's own bracket and the value in a second one; an energy counts only
// with its "*" unit.
#include "meter-engine/online/online_families.h"
#include "meter-engine/online/online_number.h"
#include "meter-engine/online/online_rows.h"
#include "platform/text.h"

namespace online {

namespace {

using namespace rows;

// code(NN)(value): acts only on more than ten characters behind the code; the
// value (no unit looked for) is parsed first, then the period number.
void PeriodFirstDemand(const CodeRow& row, std::string& line, LineState& st) {
  const std::string rest = AfterCode(line, row.code);
  line = rest;
  if (rest.size() <= 10) return;
  const std::string periodText = UpTo(rest, ")");
  const int open = platform::Pos("(", rest);
  const std::string valueText = open > 0 ? UpTo(platform::Copy(rest, open + 1, static_cast<int>(rest.size())), ")")
                                         : std::string();
  const double value = ParseOnlineFloat(valueText);
  const int period = ParseOnlineInt(periodText);
  if (row.targets[0].field == Field::PPN) st.rec.PPNMin = period, st.rec.PPNVal = value;
  if (row.targets[0].field == Field::PMN) st.rec.PMNMin = period, st.rec.PMNVal = value;
  line = valueText;
}

constexpr CodeRow Pr(std::string_view i, std::string_view e, Target t) { return Pair(i, e, t, kColonOrStxAnchor); }

constexpr CodeRow kTable[] = {
    Row("0.9.2(", Shape::DateYearFirst),
    Row("0.9.1(", Shape::TimeHourFirst),
    Pr("1.7.0(", "2.7.0(", T(Field::P, 0)),
    Pr("21.7.0(", "22.7.0(", T(Field::P, 1)),
    Pr("41.7.0(", "42.7.0(", T(Field::P, 2)),
    Pr("61.7.0(", "62.7.0(", T(Field::P, 3)),
    Pr("3.7.0(", "4.7.0(", T(Field::Q, 0)),
    Pr("23.7.0(", "24.7.0(", T(Field::Q, 1)),
    Pr("43.7.0(", "44.7.0(", T(Field::Q, 2)),
    Pr("63.7.0(", "64.7.0(", T(Field::Q, 3)),
    Pr("9.7.0(", "10.7.0(", T(Field::S, 0)),
    Pr("29.7.0(", "30.7.0(", T(Field::S, 1)),
    Pr("49.7.0(", "50.7.0(", T(Field::S, 2)),
    Pr("69.7.0(", "70.7.0(", T(Field::S, 3)),
    {.code = "1.4.0(", .shape = Shape::Own, .targets = {T(Field::PPN)}, .own = &PeriodFirstDemand},
    {.code = "2.4.0(", .shape = Shape::Own, .targets = {T(Field::PMN)}, .own = &PeriodFirstDemand},
    Row("32.7.0(", Shape::StarValue, {T(Field::U, 1)}),
    Row("52.7.0(", Shape::StarValue, {T(Field::U, 2)}),
    Row("72.7.0(", Shape::StarValue, {T(Field::U, 3)}),
    Row("31.7.0(", Shape::StarValue, {T(Field::I, 1)}),
    Row("51.7.0(", Shape::StarValue, {T(Field::I, 2)}),
    Row("71.7.0(", Shape::StarValue, {T(Field::I, 3)}),
    Row("133.0.0(", Shape::PeriodFlagsHex2, {}, Divisor::None, kFourFlagChars),
    ONLINE_ENERGIES("1", Field::StatePP, kStarEnd | kOnlyWithStar),
    ONLINE_ENERGIES("2", Field::StatePM, kStarEnd | kOnlyWithStar),
    ONLINE_ENERGIES("3", Field::StateQP, kStarEnd | kOnlyWithStar),
    ONLINE_ENERGIES("4", Field::StateQM, kStarEnd | kOnlyWithStar),
};

constexpr VersionRange kRanges[] = {{kAnyLow, kAnyHigh, kTable}};

}  // namespace

const Branch kElsterBranch{.words = {"ELSTER", ""}, .source = VersionSource::None, .ranges = kRanges};

}  // namespace online
