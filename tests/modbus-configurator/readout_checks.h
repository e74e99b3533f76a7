#pragma once
// Checks of a saved readout file that hold for any meter in service: a real
// firmware version, a readable account, non-zero energies and line values,
// signed powers, archives with their dates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace main_cfg_test {

inline std::vector<std::string> ReadoutLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
    lines.push_back(text.substr(from, at - from));
  return lines;
}

// The value between the parentheses of the line with this code; "" if none.
inline std::string ReadoutValue(const std::vector<std::string>& lines, const std::string& code) {
  for (const auto& l : lines) {
    const std::string line = !l.empty() && l[0] == '\x02' ? l.substr(1) : l;
    if (line.rfind(code + "(", 0) == 0 && line.back() == ')')
      return line.substr(code.size() + 1, line.size() - code.size() - 2);
  }
  return "";
}

inline bool HasNonZeroDigit(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '1' && c <= '9'; });
}

inline void ExpectReadoutOfAMeterInService(const std::string& text) {
  const auto lines = ReadoutLines(text);
  ASSERT_GT(lines.size(), 80u) << text.substr(0, 200);
  const std::string& id = lines[0];
  const auto vp = id.find("-VP");
  ASSERT_NE(vp, std::string::npos) << id;
  EXPECT_NE(id.substr(vp), "-VP00.00*") << "no firmware version";
  const std::string account = ReadoutValue(lines, "0.0.0");
  EXPECT_EQ(account.size(), 10u);
  for (char c : account) EXPECT_TRUE(std::isprint(static_cast<unsigned char>(c))) << "account " << account;
  for (const char* code : {"0.8.0", "1.8.0", "2.8.0", "0.8.1", "97.6.0", "97.5.6", "97.4.4", "0.4.1", "103.2",
                           "103.3", "0.44.", "0.43."})
    EXPECT_TRUE(HasNonZeroDigit(ReadoutValue(lines, code))) << code << "(" << ReadoutValue(lines, code) << ")";
  const std::string powers = ReadoutValue(lines, "107") + ";" + ReadoutValue(lines, "109");
  EXPECT_TRUE(HasNonZeroDigit(powers)) << powers;
  EXPECT_NE(powers.find('-'), std::string::npos) << "signed powers: " << powers;
}

}  // namespace main_cfg_test
