#pragma once
// The record walk of an M-Bus telegram: each data record is looked up by its
// key in the record table and turned into its piece of readout text. Nothing
// here reads outside the telegram, whatever its bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "meter-engine/mbus/mbus_values.h"

namespace mbus {

// Index of the first data record: after the 12-byte data header that follows
// the C, A and CI fields.
inline constexpr std::size_t kFirstRecord = 15;

// What the rows read and write besides the telegram. The engine keeps one per
// connection, so a carried text never leaks into the next connection.
struct MBusDecodeContext {
  std::uint8_t meterType = 0;  // _mbusMeterType: 0 zUQ, 1 zOVU
  std::string mbustemp;        // _mbustemp: text carried to a later record
  std::uint16_t lvar = 0;      // length byte of the last variable-length text
};

struct RecordKey {
  std::string key;           // DIF, DIFEs, VIF, VIFEs as upper-case hex
  std::size_t lastByte = 0;  // index of the key's last byte
};

// The key of the record at `pos`, or nothing when the DIF/DIFE/VIF/VIFE chain
// runs past the end of the telegram.
std::optional<RecordKey> BuildRecordKey(TelegramView telegram, std::size_t pos);

enum class RecordStatus : std::uint8_t {
  Decoded,      // text holds the record's piece (possibly "")
  MeterNumber,  // the meter-number record: meterNumber holds it
  UnknownKey,   // no row for the key (or none for this meter family)
  Truncated,    // the key or the data would run past the end of the telegram
};

struct RecordResult {
  RecordStatus status = RecordStatus::Decoded;
  // Index just after the record. For UnknownKey the record's own position;
  // for Truncated an index past the last byte (nothing there was read).
  std::size_t newPos = 0;
  std::string text;
  std::string key;
  std::string meterNumber;
};

// Decodes the one record that starts at `pos`.
RecordResult GetData(TelegramView telegram, std::size_t pos, MBusDecodeContext& context);

struct WalkResult {
  std::size_t nextPos = kFirstRecord;
  // The walk consumed every byte (or a record ran past the end): no further
  // telegram of this readout is expected.
  bool lastTelegram = false;
  // The walk stopped at a record it could not decode (unknown key, or a
  // record that runs past the end).
  bool bad = false;
  std::string text;  // the texts of all records decoded, in order
};

// Walks the records from index 15 while at least three bytes remain. Each
// decoded record is handed to `onRecord` (when given) before the next one is
// read. The walk stops at the first record it cannot decode.
WalkResult WalkRecords(TelegramView telegram, MBusDecodeContext& context,
                       const std::function<void(const RecordResult&)>& onRecord = {});

// STX, the text, ETX and the block check (XOR of the text and the ETX).
std::string MakeSTXFrame(const std::string& text);

}  // namespace mbus
