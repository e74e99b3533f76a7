/*
 * Computes the Modbus RTU check bit by bit, without a table, and appends it to a frame low byte
 * first, as the wire carries it.
 */
#include "tests/sim/modbus_crc.h"

namespace sim {

std::uint16_t ModbusCrc16(const std::string& bytes) {
  std::uint16_t crc = 0xFFFF;
  for (char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

std::string WithModbusCrc(const std::string& frame) {
  const std::uint16_t crc = ModbusCrc16(frame);
  return frame + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
}

}  // namespace sim
