#pragma once
// Small builders for the code tables of the meter families: targets, the date
// and time rows, and the twenty tariff energy codes C.8.T.
#include "meter-engine/online/online_shapes.h"

namespace online::rows {

constexpr Target T(Field f, int i = 0) { return {f, i}; }
constexpr Target kSkip{Field::Skip, 0};

constexpr CodeRow Row(std::string_view code, Shape shape, std::array<Target, 4> targets = {},
                      Divisor divisor = Divisor::None, unsigned options = kNoOption) {
  return {.code = code, .shape = shape, .targets = targets, .divisor = divisor, .options = options};
}

// One import/export line pair into one target.
constexpr CodeRow Pair(std::string_view importCode, std::string_view exportCode, Target target,
                       unsigned options = kNoOption) {
  return {.code = importCode, .shape = Shape::SignedPair, .targets = {target}, .options = options,
          .exportCode = exportCode};
}

constexpr CodeRow Energy(std::string_view code, Field f, int tariff, unsigned options = kNoOption) {
  return {.code = code, .shape = Shape::TariffEnergy, .targets = {T(f, tariff)}, .options = options};
}

}  // namespace online::rows

// The five tariff places (total, tariffs 1-4) of the energy register C.
#define ONLINE_ENERGIES(C, F, OPTIONS)                                                                  \
  ::online::rows::Energy(C ".8.0(", F, 0, OPTIONS), ::online::rows::Energy(C ".8.1(", F, 1, OPTIONS),   \
      ::online::rows::Energy(C ".8.2(", F, 2, OPTIONS), ::online::rows::Energy(C ".8.3(", F, 3, OPTIONS), \
      ::online::rows::Energy(C ".8.4(", F, 4, OPTIONS)
