/*
 * Turns raw telegram bytes into integers and text: each reader first checks with Fits that its
 * bytes lie inside the view, then assembles them little-endian with RawLE before splitting out bit
 * fields or formatting.
 */
#include "meter-engine/mbus/mbus_values.h"

#include "platform/text.h"

namespace mbus {
namespace {

bool Fits(TelegramView telegram, std::size_t index, std::size_t count) {
  // Written as a subtraction so that index + count cannot overflow; an index past the end fails
  // even when count is 0.
  return index <= telegram.size() && count <= telegram.size() - index;
}

std::uint32_t RawLE(TelegramView telegram, std::size_t index, std::size_t size) {
  std::uint32_t v = 0;
  // Walks from the highest byte down, so the bytes 34 12 give 0x1234.
  for (std::size_t i = size; i-- > 0;) {
    v = (v << 8) | static_cast<unsigned char>(telegram[index + i]);
  }
  return v;
}

std::string Two(std::uint32_t v) { return platform::ZeroPad(v, 2); }

}  // namespace

std::optional<std::int64_t> ReadLEValue(TelegramView telegram, std::size_t index, std::size_t size) {
  if (size < 1 || size > 4 || !Fits(telegram, index, size)) return std::nullopt;
  const std::uint32_t v = RawLE(telegram, index, size);
  // Going through int32_t makes the bytes FF FF FF FF read as -1 rather than 4294967295.
  if (size == 4) return static_cast<std::int64_t>(static_cast<std::int32_t>(v));
  return static_cast<std::int64_t>(v);
}

std::optional<std::string> ReadReversedText(TelegramView telegram, std::size_t index, std::size_t count) {
  if (!Fits(telegram, index, count)) return std::nullopt;
  std::string s(telegram.substr(index, count));
  return std::string(s.rbegin(), s.rend());
}

std::optional<std::string> FormatTypeF(TelegramView telegram, std::size_t index) {
  if (!Fits(telegram, index, 4)) return std::nullopt;
  const std::uint32_t v = RawLE(telegram, index, 4);
  if (v & 0x80u) return std::string("00:00 00-00-00");
  const std::uint32_t minute = v & 0x3F;
  const std::uint32_t hour = (v >> 8) & 0x1F;
  const std::uint32_t day = (v >> 16) & 0x1F;
  const std::uint32_t month = (v >> 24) & 0x0F;
  // The year's low three bits sit in bits 21-23 and its high bits in bits 28-30, so year 23 is
  // stored as 7 there and 2 here: 7 + 8 * 2.
  const std::uint32_t year = ((v >> 21) & 0x07) + 8 * ((v >> 28) & 0x07);
  return Two(hour) + ":" + Two(minute) + " " + Two(day) + "-" + Two(month) + "-" + Two(year);
}

std::optional<std::string> FormatTypeG(TelegramView telegram, std::size_t index) {
  if (!Fits(telegram, index, 2)) return std::nullopt;
  const std::uint32_t v = RawLE(telegram, index, 2);
  const std::uint32_t day = v & 0x1F;
  const std::uint32_t month = (v >> 8) & 0x0F;
  const std::uint32_t year = ((v >> 5) & 0x07) + 8 * ((v >> 12) & 0x07);
  return Two(day) + "-" + Two(month) + "-" + Two(year);
}

std::optional<std::string> FormatTime24(TelegramView telegram, std::size_t index) {
  if (!Fits(telegram, index, 3)) return std::nullopt;
  const std::uint32_t v = RawLE(telegram, index, 3);
  // The first byte holds the seconds, the second the minutes and the third the hours, so the bytes
  // 1E 2D 0C give 12:45:30.
  return Two((v >> 16) & 0x1F) + ":" + Two((v >> 8) & 0x3F) + ":" + Two(v & 0x3F);
}

std::string FormatNumber(const NumberFormat& format, std::int64_t raw) {
  return platform::FormatScaled(format.mask, raw, format.decimals);
}

std::string FormatHexByte(std::int64_t value) {
  // Only the low byte is kept, so 255 and -1 give the same digits.
  return platform::IntToHex(static_cast<std::uint64_t>(value) & 0xFFu, 2);
}

}  // namespace mbus
