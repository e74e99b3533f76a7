#pragma once
// Strict parsing of the numbers the user types or the INI file holds.
#include <charconv>
#include <string>

namespace mbus_cfg {

// Digits only (at least one, at most 18): no sign, no blanks.
inline bool ParseWhole(const std::string& text, long long& out) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  out = 0;
  return std::from_chars(text.data(), text.data() + text.size(), out).ec == std::errc();
}

// As ParseWhole with an optional leading "-".
inline bool ParseSigned(const std::string& text, long long& out) {
  if (!text.empty() && text[0] == '-') {
    if (!ParseWhole(text.substr(1), out)) return false;
    out = -out;
    return true;
  }
  return ParseWhole(text, out);
}

}  // namespace mbus_cfg
