// The maker's zUQ (three-phase) and zOVU (single-phase) meters: the codes of
// their readout lines, as the IEC answers and the M-Bus readout text carry them.
// Energy codes C.8.T count the quantity C the maker's way: 0 active import,
// 1 active export, 2 reactive import, 3 reactive export; T 0 total, 1-4 tariffs.
#include "meter-engine/online/online_families.h"

namespace online {

namespace {

constexpr Target T(Field f, int i = 0) { return {f, i}; }

// Versions whose meters have no second phase: item 2 of their phase lists is
// still cut out and parsed, but not stored.
unsigned NoSecondPhase(int version) {
  const bool missing = version == 107 || version == 111 || version == 114 || version == 117;
  return missing ? 1u << 2 : 0u;
}

constexpr CodeRow Date() { return {.code = "29.(", .shape = Shape::DateDayFirst}; }
constexpr CodeRow Time() { return {.code = "28.(", .shape = Shape::TimeHourFirst}; }

constexpr CodeRow Energy(std::string_view code, Field f, int tariff) {
  return {.code = code, .shape = Shape::TariffEnergy, .targets = {T(f, tariff)}};
}

constexpr CodeRow kFourDemandPairs{.code = "0.4.(",
                                   .shape = Shape::DemandPair,
                                   .targets = {T(Field::PPN), T(Field::PMN), T(Field::QPN), T(Field::QMN)},
                                   .divisor = Divisor::Rule,
                                   .options = kFourPairs};

#define ENERGIES(C, F)                                                                             \
  Energy(C ".8.0(", F, 0), Energy(C ".8.1(", F, 1), Energy(C ".8.2(", F, 2), Energy(C ".8.3(", F, 3), \
      Energy(C ".8.4(", F, 4)

// Table A: zUQ versions 100 to 199.
constexpr CodeRow kTableA[] = {
    Date(),
    Time(),
    {.code = "107(", .shape = Shape::PhaseList,
     .targets = {T(Field::P, 1), T(Field::P, 2), T(Field::P, 3), T(Field::P, 0)},
     .divisor = Divisor::Rule, .unstored = &NoSecondPhase},
    {.code = "0.4.(", .shape = Shape::DemandPair, .targets = {T(Field::PPN)}, .divisor = Divisor::Rule},
    {.code = "97.5.", .shape = Shape::TripleList, .targets = {T(Field::U, 1), T(Field::U, 2), T(Field::U, 3)},
     .options = kThirdEndsAtSemicolon, .unstored = &NoSecondPhase},
    {.code = "97.4.4(", .shape = Shape::TripleList, .targets = {T(Field::I, 1), T(Field::I, 2), T(Field::I, 3)},
     .unstored = &NoSecondPhase},
    {.code = "110.0(", .shape = Shape::PeriodFlagsHex2},
    ENERGIES("0", Field::StatePP),
};

// Table B: zUQ versions 200 and above (every zUQ meter read over M-Bus).
constexpr CodeRow kTableB[] = {
    Date(),
    Time(),
    {.code = "107(", .shape = Shape::PhaseList,
     .targets = {T(Field::P, 1), T(Field::P, 2), T(Field::P, 3), T(Field::P, 0)}, .divisor = Divisor::Rule},
    {.code = "109(", .shape = Shape::PhaseList,
     .targets = {T(Field::Q, 1), T(Field::Q, 2), T(Field::Q, 3), T(Field::Q, 0)}, .divisor = Divisor::Rule},
    kFourDemandPairs,
    {.code = "97.5.", .shape = Shape::TripleList, .targets = {T(Field::U, 1), T(Field::U, 2), T(Field::U, 3)},
     .options = kThirdEndsAtSemicolon},
    {.code = "97.4.4(", .shape = Shape::TripleList, .targets = {T(Field::I, 1), T(Field::I, 2), T(Field::I, 3)}},
    {.code = "110.1(", .shape = Shape::PeriodFlagsHex2},
    ENERGIES("0", Field::StatePP),
    ENERGIES("1", Field::StatePM),
    ENERGIES("2", Field::StateQP),
    ENERGIES("3", Field::StateQM),
};

// Table C: zOVU, every version: table B for one phase.
constexpr CodeRow kTableC[] = {
    Date(),
    Time(),
    {.code = "107(", .shape = Shape::ColonValue, .targets = {T(Field::P, 1)}, .divisor = Divisor::Rule},
    {.code = "109(", .shape = Shape::ColonValue, .targets = {T(Field::Q, 1)}, .divisor = Divisor::Rule},
    kFourDemandPairs,
    {.code = "97.5.", .shape = Shape::TripleList, .targets = {T(Field::U, 1)},
     .options = kThirdEndsAtSemicolon | kFirstItemOnly},
    {.code = "97.4.4(", .shape = Shape::ParenValue, .targets = {T(Field::I, 1)}},
    {.code = "110.1(", .shape = Shape::PeriodFlagsHex2},
    ENERGIES("0", Field::StatePP),
    ENERGIES("1", Field::StatePM),
    ENERGIES("2", Field::StateQP),
    ENERGIES("3", Field::StateQM),
};

#undef ENERGIES

constexpr VersionRange kZuqRanges[] = {{100, 199, kTableA}, {200, kAnyHigh, kTableB}};
constexpr VersionRange kZovuRanges[] = {{kAnyLow, kAnyHigh, kTableC}};

}  // namespace

const Branch kZuqBranch{.words = {"zUQ", ""}, .source = VersionSource::QVNSoft, .ranges = kZuqRanges};
const Branch kZovuBranch{.words = {"zOVU", ""}, .source = VersionSource::QVNSoft, .ranges = kZovuRanges};

}  // namespace online
