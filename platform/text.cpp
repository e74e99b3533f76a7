/*
 * Pascal-style helpers over std::string: 1-based search and substring, blank trimming, ASCII case
 * mapping, integer and float parsing that reports failure through std::optional, and hex and
 * zero-padded formatting. TryStrToInt and StrToIntDef narrow the 64-bit parser's result to int.
 * TryStrToFloat rewrites its input into the form std::from_chars reads, so the chosen decimal
 * separator works whatever the locale.
 */
#include "platform/text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace platform {

int Pos(const std::string& sub, const std::string& s) {
  if (sub.empty()) return 0;
  const auto at = s.find(sub);
  // Converts find's 0-based offset to 1-based: Pos("lo", "hello") finds offset 3 and returns 4.
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

std::string Copy(const std::string& s, int index, int count) {
  if (count <= 0) return {};
  if (index < 1) index = 1;
  const auto start = static_cast<std::size_t>(index - 1);
  if (start >= s.size()) return {};
  // substr stops at the end itself: Copy("hello", 4, 10) starts at offset 3 and gives "lo".
  return s.substr(start, static_cast<std::size_t>(count));
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string UpperCase(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

std::string LowerCase(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::optional<std::int64_t> TryStrToInt64(const std::string& s) {
  std::size_t i = 0;
  bool neg = false;
  // The sign comes before any hex prefix, so "-$FF" gives -255.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or prefix with no digits after it, or an empty text, fails.
  if (i >= s.size()) return std::nullopt;
  // Magnitude up to 2^63 so that the most negative value converts too.
  constexpr std::uint64_t kLimit = std::uint64_t(1) << 63;
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    // Refuses a digit that would take the magnitude past 2^63. Exactly 2^63
    // ("9223372036854775808") passes here and is kept only with a minus sign.
    if (v > (kLimit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
      return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  if (neg) return v == kLimit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
  if (v == kLimit) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::optional<int> TryStrToInt(const std::string& s) {
  auto v = TryStrToInt64(s);
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(*v);
}

int StrToIntDef(const std::string& s, int def) { return TryStrToInt(s).value_or(def); }

std::string IntToStr(std::int64_t v) { return std::to_string(v); }

std::string IntToHex(std::uint64_t v, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string r;
  // The do-while writes one digit even for 0, giving "0".
  do {
    r.insert(r.begin(), kHex[v & 0xF]);
    v >>= 4;
  } while (v);
  // digits is only a minimum: IntToHex(255, 1) still gives "FF".
  if (static_cast<int>(r.size()) < digits) r.insert(0, static_cast<std::size_t>(digits) - r.size(), '0');
  return r;
}

std::string ZeroPad(std::int64_t v, int digits) {
  const bool neg = v < 0;
  // Unsigned negation gives the magnitude even for the most negative value; the sign is not
  // counted in digits, so ZeroPad(-5, 3) is "-005".
  const std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::string r = std::to_string(mag);
  if (static_cast<int>(r.size()) < digits) r.insert(0, static_cast<std::size_t>(digits) - r.size(), '0');
  return neg ? "-" + r : r;
}

std::optional<double> TryStrToFloat(const std::string& s, char decimalSeparator) {
  std::string t;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    // A '+' is dropped because from_chars does not accept one.
    if (s[i] == '-') t.push_back('-');
    ++i;
  }
  int digits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) t.push_back(s[i]);
  if (i < s.size() && s[i] == decimalSeparator) {
    // The separator becomes '.', the only one from_chars reads.
    t.push_back('.');
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) t.push_back(s[i]);
  }
  // Integer and fraction digits count together, so ".5" and "5." parse but "." alone fails.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    t.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) t.push_back(s[i++]);
    int expDigits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++expDigits) t.push_back(s[i]);
    if (expDigits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double v = 0;
  const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

}  // namespace platform
