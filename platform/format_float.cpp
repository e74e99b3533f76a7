// Picture-mask number formatting on exact decimal digits.
#include <charconv>
#include <cmath>

#include "platform/text.h"

namespace platform {

namespace {

// A parsed picture: literal text around it and digit counts. ',' belongs to the picture span but
// adds nothing to the output, and '#' before the point is not counted.
struct Mask {
  std::string prefix, suffix;
  int minInt = 0;  // '0' before the point
  int minDec = 0;  // '0' after the point
  int maxDec = 0;  // '0' and '#' after the point
  bool point = false;
};

bool IsPicture(char c) { return c == '0' || c == '#' || c == '.' || c == ','; }

// The picture is the first run of '0', '#', '.' and ','. Text before it is the prefix, and
// everything after the run is the suffix. For example, "$#,##0.00#x" gives prefix "$", suffix "x",
// minInt 1, minDec 2 and maxDec 3. A second '.' stops counting but stays inside the span.
Mask ParseMask(const std::string& mask) {
  Mask m;
  std::size_t b = 0;
  while (b < mask.size() && !IsPicture(mask[b])) ++b;
  std::size_t e = b;
  while (e < mask.size() && IsPicture(mask[e])) ++e;
  m.prefix = mask.substr(0, b);
  m.suffix = mask.substr(e);
  bool afterPoint = false;
  for (std::size_t i = b; i < e; ++i) {
    const char c = mask[i];
    if (c == '.') {
      if (afterPoint) break;
      afterPoint = m.point = true;
    } else if (c == '0') {
      afterPoint ? (++m.minDec, ++m.maxDec) : ++m.minInt;
    } else if (c == '#') {
      if (afterPoint) ++m.maxDec;
    }
  }
  return m;
}

// |value| = 0.<digits> * 10^intLen, digits without sign.
std::string Render(const Mask& m, bool negative, std::string digits, int intLen) {
  // Split into integer and fraction digit strings.
  std::string ip, fp;
  // An intLen of zero or less means no integer digits: digits "5" with intLen -1 give fp "05",
  // that is 0.05.
  if (intLen <= 0) {
    fp = std::string(static_cast<std::size_t>(-intLen), '0') + digits;
  } else if (static_cast<std::size_t>(intLen) >= digits.size()) {
    ip = digits + std::string(static_cast<std::size_t>(intLen) - digits.size(), '0');
  } else {
    ip = digits.substr(0, static_cast<std::size_t>(intLen));
    fp = digits.substr(static_cast<std::size_t>(intLen));
  }
  // Round half away from zero at maxDec.
  if (fp.size() > static_cast<std::size_t>(m.maxDec)) {
    // The sign is handled separately, so looking only at the first dropped digit rounds half away
    // from zero. For 2.675 with maxDec 2, ip is "2" and fp is "675"; fp[2] is '5', so the result
    // is "2.68".
    const bool up = fp[static_cast<std::size_t>(m.maxDec)] >= '5';
    fp.resize(static_cast<std::size_t>(m.maxDec));
    if (up) {
      // The carry runs through the integer and fraction digits together. For ip "9" and fp "996"
      // with maxDec 2, all becomes "999", then "1000". Widening ip to "09" makes the split give ip
      // "10" and fp "00".
      std::string all = ip + fp;
      int i = static_cast<int>(all.size()) - 1;
      for (; i >= 0 && all[static_cast<std::size_t>(i)] == '9'; --i) all[static_cast<std::size_t>(i)] = '0';
      if (i < 0) {
        all.insert(all.begin(), '1');
        ip.insert(ip.begin(), '0');
      } else {
        ++all[static_cast<std::size_t>(i)];
      }
      ip = all.substr(0, ip.size());
      fp = all.substr(ip.size());
    }
  }
  // Leading zeros go, so minInt alone decides the padding. With mask "#.0", 0.5 prints ".5".
  const auto first = ip.find_first_not_of('0');
  ip = first == std::string::npos ? "" : ip.substr(first);
  if (static_cast<int>(ip.size()) < m.minInt)
    ip.insert(0, static_cast<std::size_t>(m.minInt) - ip.size(), '0');
  while (static_cast<int>(fp.size()) > m.minDec && fp.back() == '0') fp.pop_back();
  while (static_cast<int>(fp.size()) < m.minDec) fp.push_back('0');
  // A value that rounds to zero prints no '-': -0.004 with "0.00" ends as ip "0" and fp "00",
  // giving "0.00".
  const bool zero = ip.find_first_not_of('0') == std::string::npos &&
                    fp.find_first_not_of('0') == std::string::npos;
  std::string r = m.prefix;
  if (negative && !zero) r += '-';
  r += ip;
  // No point is printed for an empty fraction, so 3.0 with "0.##" gives "3".
  if (!fp.empty()) r += '.' + fp;
  return r + m.suffix;
}

}  // namespace

std::string FormatFloat(const std::string& mask, double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // The shortest decimal text that reads back as the same double: the number
  // a person would write, so 2.675 rounds to 2.68.
  char buf[64];
  // A mask with no '0' or '#' is used whole as a prefix before the shortest round-trip text.
  if (mask.find_first_of("0#") == std::string::npos) {  // no picture: plain shortest text
    const auto plain = std::to_chars(buf, buf + sizeof buf, value);
    return mask + std::string(buf, plain.ptr);
  }
  // The scientific shortest form gives the digits and exponent: 2.675 becomes "2.675e+00", so
  // digits are "2675" and intLen is 1. Zero becomes "0e+00".
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string sci(buf, res.ptr);
  const auto ePos = sci.find('e');
  std::string digits;
  for (std::size_t i = 0; i < ePos; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  const int exp = std::stoi(sci.substr(ePos + 1));
  return Render(ParseMask(mask), value < 0, digits, exp + 1);
}

// The value is fixed-point with `decimals` fraction digits: 12345 with decimals 2 gives intLen 3,
// that is 123.45.
std::string FormatScaled(const std::string& mask, std::int64_t value, int decimals) {
  const bool neg = value < 0;
  // Negating in unsigned arithmetic keeps the most negative int64 from overflowing.
  const std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string digits = std::to_string(mag);
  return Render(ParseMask(mask), neg, digits, static_cast<int>(digits.size()) - decimals);
}

}  // namespace platform
