/*
 * Turns the data records of an M-Bus telegram into readout text. BuildRecordKey collects the
 * DIF/DIFE and VIF/VIFE chains as hex into a key. GetData looks that key up in the record table
 * for the meter family, reads the value bytes that the row describes, and builds the row's output
 * from literal, value and carried-text pieces. WalkRecords calls GetData repeatedly from index 15
 * and stops at the first record it cannot decode. The shared context carries text and the length
 * byte from record to record, so records must be decoded in telegram order.
 */
#include "meter-engine/mbus/mbus_record_decoder.h"

#include "meter-engine/mbus/mbus_record_table.h"
#include "platform/text.h"

namespace mbus {
namespace {

constexpr char kSTX = '\x02';
constexpr char kETX = '\x03';

unsigned Byte(TelegramView telegram, std::size_t i) { return static_cast<unsigned char>(telegram[i]); }

// Advances over one byte and its extension bytes (bit 7 set = another
// follows). Returns the index of the chain's last byte, or nothing when the
// chain runs past the end.
std::optional<std::size_t> ChainEnd(TelegramView telegram, std::size_t i, std::string& key) {
  while (i < telegram.size()) {
    key += platform::IntToHex(Byte(telegram, i), 2);
    if ((Byte(telegram, i) & 0x80u) == 0) return i;
    ++i;
  }
  return std::nullopt;
}

// The meter status text carried to the voltage line. zUQ: "1;" or "0;" for
// bits 0, 1 and 2, then one character for bits 3 and 4: "0" both clear, "x"
// both set, "1" one of them set. zOVU: "1" or "0" for bit 0.
std::string StatusText(unsigned s, std::uint8_t family) {
  // Only families 0 and 1 have a status text; any other family gives an empty piece.
  if (family == 1) return (s & 0x01u) ? "1" : "0";
  if (family != 0) return "";
  std::string text;
  for (unsigned bit = 0; bit < 3; ++bit) text += (s >> bit) & 1u ? "1;" : "0;";
  // For example, s = 0x0D sets bits 0, 2 and 3, which gives "1;0;1;" and then "1" for the single
  // high bit.
  const unsigned high = s & 0x18u;
  text += high == 0 ? "0" : high == 0x18u ? "x" : "1";
  return text;
}

// Reads and formats the value of `row` whose data start at `at` and are
// `count` bytes long (all inside the telegram).
std::string ReadValue(const MBusRecordRow& row, TelegramView telegram, std::size_t at, std::size_t count,
                      std::uint8_t family) {
  switch (row.reader) {
    case ValueReader::Skip: return "";
    case ValueReader::Number: return FormatNumber(row.format, *ReadLEValue(telegram, at, count));
    case ValueReader::Decimal: return platform::IntToStr(*ReadLEValue(telegram, at, count));
    case ValueReader::Hex: return FormatHexByte(*ReadLEValue(telegram, at, 1));
    case ValueReader::TypeF: return *FormatTypeF(telegram, at);
    case ValueReader::TypeG: return *FormatTypeG(telegram, at);
    case ValueReader::Time24: return *FormatTime24(telegram, at);
    case ValueReader::Text:
    case ValueReader::MeterNumber: return *ReadReversedText(telegram, at, count);
    case ValueReader::Status: return StatusText(Byte(telegram, at), family);
  }
  return "";
}

std::string Compose(const MBusRecordRow& row, const std::string& value, const std::string& temp) {
  std::string s;
  for (const OutputPiece& piece : row.output) {
    switch (piece.kind) {
      case OutputPiece::Kind::Literal: s += piece.text; break;
      case OutputPiece::Kind::Value: s += value; break;
      case OutputPiece::Kind::Temp: s += temp; break;
    }
  }
  return s;
}

}  // namespace

std::optional<RecordKey> BuildRecordKey(TelegramView telegram, std::size_t pos) {
  RecordKey k;
  const auto difEnd = ChainEnd(telegram, pos, k.key);
  if (!difEnd) return std::nullopt;
  const auto vifEnd = ChainEnd(telegram, *difEnd + 1, k.key);
  if (!vifEnd) return std::nullopt;
  k.lastByte = *vifEnd;
  return k;
}

RecordResult GetData(TelegramView telegram, std::size_t pos, MBusDecodeContext& context) {
  RecordResult r;
  r.newPos = pos;
  const auto key = BuildRecordKey(telegram, pos);
  if (!key) {
    r.status = RecordStatus::Truncated;
    // Placing newPos past the end makes WalkRecords report the last telegram as well as a bad one.
    r.newPos = telegram.size() + 1;
    return r;
  }
  r.key = key->key;
  const MBusRecordRow* row = MBusRecordTable::Instance().Find(key->key, context.meterType);
  if (!row) {
    r.status = RecordStatus::UnknownKey;
    return r;
  }
  std::size_t at = key->lastByte + 1;
  std::size_t count = static_cast<std::size_t>(row->dataBytes);
  // A variable-length record has one length byte before its data. For example, a length byte of 5
  // at index 40 means data at 41..45 and newPos 46.
  if (row->dataBytes == kLvar) {
    if (at >= telegram.size()) {
      r.status = RecordStatus::Truncated;
      r.newPos = at + 1;
      return r;
    }
    context.lvar = static_cast<std::uint16_t>(Byte(telegram, at));
    count = context.lvar;
    ++at;
  }
  r.newPos = at + count;
  // This check runs before any value is read, so ReadValue only sees ranges inside the telegram.
  if (r.newPos > telegram.size()) {
    r.status = RecordStatus::Truncated;
    return r;
  }
  const std::string value = ReadValue(*row, telegram, at, count, context.meterType);
  if (row->reader == ValueReader::MeterNumber) {
    r.status = RecordStatus::MeterNumber;
    r.meterNumber = value;
    return r;
  }
  // A Store row adds no text. Its value replaces the carried text, which a later row's Temp piece
  // then uses.
  if (row->temp == TempUse::Store) {
    context.mbustemp = value;
    return r;
  }
  r.text = Compose(*row, value, context.mbustemp);
  return r;
}

WalkResult WalkRecords(TelegramView telegram, MBusDecodeContext& context,
                       const std::function<void(const RecordResult&)>& onRecord) {
  WalkResult w;
  std::size_t pos = kFirstRecord;
  // The loop runs while at least three bytes remain after nextPos. For example, a 20-byte telegram
  // is walked while nextPos is below 18.
  while (w.nextPos + 2 < telegram.size()) {
    RecordResult r = GetData(telegram, pos, context);
    // onRecord is not called for the failing record. An unknown key keeps its own position, so the
    // walk is not marked as the last telegram.
    if (r.status == RecordStatus::UnknownKey || r.status == RecordStatus::Truncated) {
      w.bad = true;
      w.nextPos = r.newPos;
      break;
    }
    w.text += r.text;
    w.nextPos = r.newPos;
    pos = r.newPos;
    if (onRecord) onRecord(r);
  }
  // If the loop stops with one or two bytes left over, this stays false.
  w.lastTelegram = w.nextPos >= telegram.size();
  return w;
}

std::string MakeSTXFrame(const std::string& text) {
  std::string body = text + kETX;
  unsigned char bcc = 0;
  // For example, the text "A" (0x41) followed by ETX 0x03 gives a block check of 0x42.
  for (const char c : body) bcc ^= static_cast<unsigned char>(c);
  return kSTX + body + static_cast<char>(bcc);
}

}  // namespace mbus
