#pragma once
// Bytes as readable hex text and back, for test expectations and failures.
#include <cstddef>
#include <initializer_list>
#include <string>

namespace corvant::sim {

// Hex dump "01 52 31" of bytes, upper case, one space between bytes.
inline std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The bytes written as hex pairs ("01 52 31" or "015231"); spaces are skipped.
inline std::string Bytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Bytes given one by one as numbers ({0x10, 0x5B, 0xFE}).
inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace corvant::sim
