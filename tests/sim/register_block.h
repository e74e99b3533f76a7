#pragma once
// A block of Modbus registers as the meter holds it: big-endian bytes, filled
// field by field at byte offsets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct RegisterBlock {
  explicit RegisterBlock(std::size_t registers) : bytes(2 * registers, 0) {}
  void U8(std::size_t at, std::uint8_t v) { bytes[at] = v; }
  void U16(std::size_t at, std::uint32_t v) {
    bytes[at] = static_cast<std::uint8_t>(v >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(v);
  }
  void U32(std::size_t at, std::uint32_t v) {
    U16(at, v >> 16);
    U16(at + 2, v & 0xFFFF);
  }
  void S32(std::size_t at, std::int32_t v) { U32(at, static_cast<std::uint32_t>(v)); }
  // Characters without their terminator.
  void Text(std::size_t at, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) bytes[at + i] = static_cast<std::uint8_t>(s[i]);
  }
  std::vector<std::uint8_t> bytes;
};

}  // namespace sim
