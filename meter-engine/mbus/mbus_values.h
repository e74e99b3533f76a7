#pragma once
// Value readers and number formats of M-Bus data records. Every reader works
// on the telegram bytes (C field to the last data byte) and refuses to read
// outside them: a read that would pass the end gives no value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mbus {

// Bytes of one telegram, indexed from the C field (index 0) to L - 1.
using TelegramView = std::string_view;

// Little-endian integer of `size` bytes at `index`: sizes 1, 2 and 3 are
// unsigned, size 4 is the 32 bits read as a signed number.
std::optional<std::int64_t> ReadLEValue(TelegramView telegram, std::size_t index, std::size_t size);

// `count` bytes from the last (index + count - 1) down to the first, each byte
// kept as it is. A count of 0 gives "".
std::optional<std::string> ReadReversedText(TelegramView telegram, std::size_t index, std::size_t count);

// Date-time type F (4 bytes): "hh:mm dd-MM-yy", "00:00 00-00-00" when the
// invalid bit (bit 7 of the first byte) is set.
std::optional<std::string> FormatTypeF(TelegramView telegram, std::size_t index);
// Date type G (2 bytes): "dd-MM-yy".
std::optional<std::string> FormatTypeG(TelegramView telegram, std::size_t index);
// Time of day type J (3 bytes): "hh:mm:ss".
std::optional<std::string> FormatTime24(TelegramView telegram, std::size_t index);

// A number picture and the power of ten by which the raw integer is divided:
// {"000000.00", 2} writes the raw value 12345 as 000123.45. Raw values are
// integers and every scale divides by a power of ten, so the text is exact.
struct NumberFormat {
  const char* mask = "0";
  int decimals = 0;
};

// Formats the raw integer with the picture: integer part padded with zeros to
// the mask's digits, exactly the mask's decimals, "-" first when negative,
// "." as the separator.
std::string FormatNumber(const NumberFormat& format, std::int64_t raw);

// Two upper-case hexadecimal digits of a byte value.
std::string FormatHexByte(std::int64_t value);

// Value formats of the meters' records, by the resolution of the raw value.
namespace formats {
// 4-byte energies and demands in kWh/kW (kvarh/kvar): 10, 1 and 0.1 units.
inline constexpr NumberFormat kLong10{"000000.00", 2};
inline constexpr NumberFormat kLong1{"00000.000", 3};
inline constexpr NumberFormat kLong01{"0000.0000", 4};
// 2-byte powers: 10, 1, 0.1 and 100 units.
inline constexpr NumberFormat kShort10{"000.00", 2};
inline constexpr NumberFormat kShort1{"00.000", 3};
inline constexpr NumberFormat kShort01{"0.0000", 4};
inline constexpr NumberFormat kShort100{"000.0", 1};
// Unscaled counts and codes.
inline constexpr NumberFormat kRaw2{"00", 0};
inline constexpr NumberFormat kRaw4{"0000", 0};
inline constexpr NumberFormat kRaw5{"00000", 0};
// Hundredths (voltages, currents, ratios).
inline constexpr NumberFormat kHundredths3{"000.00", 2};
inline constexpr NumberFormat kHundredths2{"00.00", 2};
inline constexpr NumberFormat kHundredths1{"0.00", 2};
}  // namespace formats

}  // namespace mbus
