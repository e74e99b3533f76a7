/*
 * Parses the number texts of an online reading, trying "." and then "," as the float separator,
 * and throws DecodeFailure when a text fits neither rule.
 */
#include "meter-engine/online/online_number.h"

#include "platform/text.h"

namespace online {

namespace {

std::string TrimBlanks(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

double RuleDivisor(const std::string& text) {
  // "1234" has no separator and yields 1000.0, while "12.34" or "12,34" yields 1.0.
  return text.find('.') == std::string::npos && text.find(',') == std::string::npos ? 1000.0 : 1.0;
}

double ParseOnlineFloat(const std::string& text) {
  // Only the float rule strips blanks first, so " 42" fails ParseOnlineInt.
  const std::string t = TrimBlanks(text);
  if (auto v = platform::TryStrToFloat(t, '.')) return *v;
  if (auto v = platform::TryStrToFloat(t, ',')) return *v;
  throw DecodeFailure("not a number: '" + text + "'");
}

int ParseOnlineInt(const std::string& text) {
  if (auto v = platform::TryStrToInt(text)) return *v;
  throw DecodeFailure("not an integer: '" + text + "'");
}

}  // namespace online
