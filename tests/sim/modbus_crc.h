#pragma once
// The Modbus RTU check as a simulated device computes it, apart from the
// engine's table.
#include <cstdint>
#include <string>

namespace sim {

// Standard Modbus CRC-16 (reflected 0xA001, start 0xFFFF).
std::uint16_t ModbusCrc16(const std::string& bytes);
// Appends the CRC, low byte first.
std::string WithModbusCrc(const std::string& frame);

}  // namespace sim
