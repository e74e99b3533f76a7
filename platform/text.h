#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace platform {

// 1-based position of `sub` in `s`, 0 when absent (also for empty `sub`).
int Pos(const std::string& sub, const std::string& s);
// 1-based substring that clamps: index < 1 counts from 1, count past the end
// stops at the end, count <= 0 gives an empty text.
std::string Copy(const std::string& s, int index, int count);
// `x` occurs in `s` (an empty `x` always does).
inline bool Holds(const std::string& s, const std::string& x) { return s.find(x) != std::string::npos; }
// `s` equals one of the texts of `list`.
inline bool OneOf(const std::string& s, std::initializer_list<const char*> list) {
  for (const char* x : list)
    if (s == x) return true;
  return false;
}
std::string Trim(const std::string& s);
std::string UpperCase(const std::string& s);  // ASCII only
std::string LowerCase(const std::string& s);  // ASCII only

// Whole-text decimal integer conversion with an optional sign and "$" hex;
// surrounding blanks are not accepted. Reports failure instead of throwing.
std::optional<std::int64_t> TryStrToInt64(const std::string& s);
std::optional<int> TryStrToInt(const std::string& s);
int StrToIntDef(const std::string& s, int def);
std::string IntToStr(std::int64_t v);
std::string IntToHex(std::uint64_t v, int digits);  // upper case, zero padded
// Zero-padded decimal with at least `digits` digits ("00" form); sign first.
std::string ZeroPad(std::int64_t v, int digits);

// Decimal text of a floating number with "." whatever the locale.
std::optional<double> TryStrToFloat(const std::string& s, char decimalSeparator = '.');

// Picture-mask formatting: "0" forces a digit, "#" an optional one, "." the
// decimal point (always written as "."), "," thousands grouping is not used.
// Rounds half away from zero at the mask's decimals. Negative values get "-".
std::string FormatFloat(const std::string& mask, double value);
// The same for an integer scaled by 10^-decimals, exact (no floating point).
std::string FormatScaled(const std::string& mask, std::int64_t value, int decimals);

}  // namespace platform
