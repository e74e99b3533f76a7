#pragma once
// Helpers for the M-Bus record tests: hex to bytes, and telegrams held in
// buffers of their exact size so that the sanitizer build sees any read past
// their end.
#include <cctype>
#include <memory>
#include <string>
#include <string_view>

namespace mbus_test {

inline std::string Bytes(std::string_view hex) {
  std::string out;
  int nibbles = 0;
  unsigned v = 0;
  for (const char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10));
    if (++nibbles == 2) {
      out += static_cast<char>(v);
      nibbles = 0;
      v = 0;
    }
  }
  return out;
}

// A copy of `bytes` on the heap with no spare room after the last byte.
class ExactBuffer {
 public:
  explicit ExactBuffer(const std::string& bytes)
      : size_(bytes.size()), data_(std::make_unique<char[]>(bytes.empty() ? 1 : bytes.size())) {
    bytes.copy(data_.get(), size_);
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

}  // namespace mbus_test
