#pragma once
// Small builders for the rows of the M-Bus record table.
#include <array>
#include <string>
#include <vector>

#include "meter-engine/mbus/mbus_record_table.h"

namespace mbus::rows {

inline const char* const kLineEnd = ")\r\n";

inline OutputPiece Lit(std::string text) { return {OutputPiece::Kind::Literal, std::move(text)}; }
inline OutputPiece Val() { return {OutputPiece::Kind::Value, {}}; }
inline OutputPiece Tmp() { return {OutputPiece::Kind::Temp, {}}; }

// The three resolutions of a value, in the order 10, 1, 0.1 units.
struct Triple {
  int dataBytes;
  std::array<NumberFormat, 3> formats;
};
inline constexpr Triple kLongTriple{4, {formats::kLong10, formats::kLong1, formats::kLong01}};
inline constexpr Triple kShortTriple{2, {formats::kShort10, formats::kShort1, formats::kShort01}};

inline MBusRecordRow Row(std::string key, int dataBytes, ValueReader reader, NumberFormat format,
                         std::vector<OutputPiece> output, FamilyRule family = FamilyRule::Any,
                         TempUse temp = TempUse::None) {
  return MBusRecordRow{std::move(key), dataBytes, reader, format, std::move(output), family, temp};
}

// Three rows of one value in its three resolutions; the output pieces are
// the same for all three.
inline void AddTriple(std::vector<MBusRecordRow>& rows, const std::array<std::string, 3>& keys,
                      const Triple& triple, const std::vector<OutputPiece>& output, TempUse temp = TempUse::None) {
  for (std::size_t i = 0; i < 3; ++i) {
    rows.push_back(Row(keys[i], triple.dataBytes, ValueReader::Number, triple.formats[i], output,
                       FamilyRule::Any, temp));
  }
}

}  // namespace mbus::rows
