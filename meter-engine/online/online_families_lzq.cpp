// LZQM and LZQJ(s) meters, and LZQJ meters: their own register codes, powers
// and demands in watts or kilowatts as the registers give them (a fixed
// divisor of 1000 where the meter counts in thousandths).
//  - LZQM and LZQJ(s): the minor software number decides whether "0.43.("
//    sets both period fields (up to 29) or the first alone.
//  - LZQJ: one answer carries no register code: STX "(" value ")", one digit of
//    which gives the second period; it may close the text without CR LF, so
//    the line loop closes it itself.
#include "meter-engine/online/online_families.h"
#include "meter-engine/online/online_rows.h"
#include "platform/text.h"

namespace online {

namespace {

using namespace rows;

constexpr CodeRow ListRow(std::string_view code, Field f) {
  return Row(code, Shape::PhaseList, {T(f, 1), T(f, 2), T(f, 3), T(f, 0)}, Divisor::Fixed1000, kNoColonSkip);
}

constexpr CodeRow Demand(std::string_view code, Field f) {
  return Row(code, Shape::DemandPair, {T(f)}, Divisor::None, kStarEnd);
}

// A "0.43.(" line sets the second period too only up to minor version 29.
unsigned SecondPeriodFrom44(int softByte) { return softByte > 29 ? 1u << 2 : 0u; }

constexpr CodeRow kLzqmTable[] = {
    Row("29.(", Shape::DateDayFirst),
    Row("28.(", Shape::TimeHourFirst),
    ListRow("97.1.4(", Field::P),
    Row("97.2.0(", Shape::ParenValue, {T(Field::Q, 0)}, Divisor::Fixed1000),
    Row("97.2.1(", Shape::ParenValue, {T(Field::Q, 1)}, Divisor::Fixed1000),
    Row("97.2.2(", Shape::ParenValue, {T(Field::Q, 2)}, Divisor::Fixed1000),
    Row("97.2.3(", Shape::ParenValue, {T(Field::Q, 3)}, Divisor::Fixed1000),
    Row("97.3.0(", Shape::ParenValue, {T(Field::S, 0)}, Divisor::Fixed1000),
    Row("97.3.1(", Shape::ParenValue, {T(Field::S, 1)}, Divisor::Fixed1000),
    Row("97.3.2(", Shape::ParenValue, {T(Field::S, 2)}, Divisor::Fixed1000),
    Row("97.3.3(", Shape::ParenValue, {T(Field::S, 3)}, Divisor::Fixed1000),
    Demand("0.4.(", Field::PPN),
    Demand("1.4.(", Field::PMN),
    Demand("2.4.(", Field::QPN),
    Demand("3.4.(", Field::QMN),
    Row("97.5.4(", Shape::TripleList, {T(Field::U, 1), T(Field::U, 2), T(Field::U, 3)}),
    Row("97.4.4(", Shape::TripleList, {T(Field::I, 1), T(Field::I, 2), T(Field::I, 3)}),
    {.code = "0.43.(", .shape = Shape::IntegerValue, .targets = {T(Field::CzuM), T(Field::CzuP)},
     .unstored = &SecondPeriodFrom44},
    Row("0.44.(", Shape::IntegerValue, {T(Field::CzuP)}),
    ONLINE_ENERGIES("0", Field::StatePP, kStarEnd),
    ONLINE_ENERGIES("1", Field::StatePM, kStarEnd),
    ONLINE_ENERGIES("2", Field::StateQP, kStarEnd),
    ONLINE_ENERGIES("3", Field::StateQM, kStarEnd),
};

// STX "(": the character two places before the first ")" behind it gives the
// second period (the line's first character when no ")" follows). The ")" is
// looked for behind the code only: the line begins with the block check of the
// answer before, which may itself be a ")".
void PeriodDigit(const CodeRow& row, std::string& line, LineState& st) {
  const int valueAt = platform::Pos(std::string(row.code), line) + static_cast<int>(row.code.size());
  const int close = platform::Pos(")", AfterCode(line, row.code));
  line = platform::Copy(line, close > 0 ? valueAt + close - 3 : 1, 1);
  static constexpr struct { char digit; int minutes; } kPeriods[] = {{'0', 15}, {'1', 30}, {'2', 60}, {'3', 1}};
  st.rec.CzuP = 15;
  for (const auto& p : kPeriods)
    if (line == std::string(1, p.digit)) st.rec.CzuP = p.minutes;
}

constexpr CodeRow kLzqjTable[] = {
    Row("29.(", Shape::DateDayFirst),
    Row("28.(", Shape::TimeHourFirst),
    ListRow("97.1.4(", Field::P),
    ListRow("97.2.4(", Field::Q),
    ListRow("97.3.4(", Field::S),
    Row("0.4.(", Shape::DemandPair, {T(Field::PPN)}, Divisor::None, kStarEnd),
    Row("1.4.(", Shape::DemandPair, {T(Field::PMN)}, Divisor::None, kStarEnd),
    Row("2.4.(", Shape::DemandPair, {T(Field::QPN)}, Divisor::None, kStarEnd),
    Row("3.4.(", Shape::DemandPair, {T(Field::QMN)}, Divisor::None, kStarEnd),
    Row("97.5.4(", Shape::TripleList, {T(Field::U, 1), T(Field::U, 2), T(Field::U, 3)}),
    Row("97.4.4(", Shape::TripleList, {T(Field::I, 1), T(Field::I, 2), T(Field::I, 3)}),
    Row("0.43.(", Shape::IntegerValue, {T(Field::CzuM)}),
    {.code = "\x02(", .shape = Shape::Own, .own = &PeriodDigit},
    ONLINE_ENERGIES("0", Field::StatePP, kStarEnd),
    ONLINE_ENERGIES("1", Field::StatePM, kStarEnd),
    ONLINE_ENERGIES("2", Field::StateQP, kStarEnd),
    ONLINE_ENERGIES("3", Field::StateQM, kStarEnd),
};

// The closing rule: a last answer STX "(" ... with no CR LF behind it still
// gets its pass.
void CloseLastAnswer(std::string& rest) {
  if (!HoldsCrLf(rest) && platform::Pos("\x02(", rest) > 0) rest += "\r\n";
}

constexpr VersionRange kLzqmRanges[] = {{kAnyLow, kAnyHigh, kLzqmTable}};
constexpr VersionRange kLzqjRanges[] = {{kAnyLow, kAnyHigh, kLzqjTable}};

}  // namespace

const Branch kLzqmBranch{.words = {"LZQM", "LZQJ(s)"}, .source = VersionSource::SoftByte, .ranges = kLzqmRanges};
const Branch kLzqjBranch{.words = {"LZQJ", ""},
                         .source = VersionSource::None,
                         .ranges = kLzqjRanges,
                         .loop = {&CutAtCrLf, &HoldsCrLf, &CloseLastAnswer}};

}  // namespace online
