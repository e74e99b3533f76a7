#pragma once
// The record table of the maker's M-Bus meters: one row per record key (two
// for the keys whose action differs between the zUQ and zOVU families). A row
// says how many data bytes follow the key, how the value is read and
// formatted, and which pieces of readout text the record writes.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "meter-engine/mbus/mbus_values.h"

namespace mbus {

// Data bytes of a variable-length text row: one length byte, then the text.
inline constexpr int kLvar = -1;

enum class ValueReader : std::uint8_t {
  Skip,         // the data bytes are read and dropped
  Number,       // ReadLEValue of the row's size, then the row's NumberFormat
  Decimal,      // ReadLEValue, plain decimal digits
  Hex,          // ReadLEValue of one byte, two upper-case hexadecimal digits
  TypeF,        // date-time, 4 bytes
  TypeG,        // date, 2 bytes
  Time24,       // time of day, 3 bytes
  Text,         // LVAR text, stored reversed on the wire
  MeterNumber,  // LVAR text: the meter number, identifies the meter
  Status,       // the meter status byte, turned into the status text
};

// Meter families as the version byte gives them.
enum class FamilyRule : std::uint8_t { Any, ZUQ /* family 0 */, ZOVU /* family 1 */ };

enum class TempUse : std::uint8_t {
  None,
  Store,  // the value text goes to _mbustemp; the record writes nothing
  Read,   // the output quotes _mbustemp
};

struct OutputPiece {
  enum class Kind : std::uint8_t { Literal, Value, Temp } kind;
  std::string text;  // for Literal
};

struct MBusRecordRow {
  std::string key;     // DIF, DIFEs, VIF, VIFEs as upper-case hex
  int dataBytes = 0;   // fixed count, or kLvar
  ValueReader reader = ValueReader::Skip;
  NumberFormat format{};
  std::vector<OutputPiece> output;  // empty: the record writes nothing
  FamilyRule family = FamilyRule::Any;
  TempUse temp = TempUse::None;
};

class MBusRecordTable {
 public:
  // The whole table: current data, then the energy groups of storages 1 to
  // 12, then their demand groups.
  static const MBusRecordTable& Instance();

  const std::vector<MBusRecordRow>& Rows() const { return rows_; }
  // The row that applies to `key` for a meter of `family` (the version byte's
  // bits 6-7), or nullptr when the key has no row or none for that family.
  const MBusRecordRow* Find(const std::string& key, std::uint8_t family) const;

 private:
  MBusRecordTable();
  std::vector<MBusRecordRow> rows_;
  std::unordered_map<std::string, std::vector<std::size_t>> byKey_;
};

// The rows of the billing history, built from the storage, tariff, subunit,
// function and resolution of each record.
std::vector<MBusRecordRow> MakeBillingRows();
// The rows of the current data.
std::vector<MBusRecordRow> MakeCurrentDataRows();

}  // namespace mbus
