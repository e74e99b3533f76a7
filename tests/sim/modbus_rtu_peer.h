#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/port.h"

namespace sim {

// A plain Modbus slave as the Modbus application protocol and the serial-line
// (RTU) and TCP (MBAP) standards describe it: functions 1 to 6, 15 and
// 16 on four data tables of 65536 entries each. It sits on a port (the far
// end of a simulated line, or the server side of a simulated socket) and
// answers each whole request in the same event. Faults can be switched on
// for tests of the master's error paths.
class ModbusPeer {
 public:
  enum class Framing { RTU, TCP };

  ModbusPeer(platform::Port& port, Framing framing, std::uint8_t unit = 1);
  ~ModbusPeer();
  ModbusPeer(const ModbusPeer&) = delete;
  ModbusPeer& operator=(const ModbusPeer&) = delete;

  std::vector<std::uint16_t> holding = std::vector<std::uint16_t>(65536, 0);
  std::vector<std::uint16_t> input = std::vector<std::uint16_t>(65536, 0);
  std::vector<bool> coils = std::vector<bool>(65536, false);
  std::vector<bool> discrete = std::vector<bool>(65536, false);

  // Faults.
  bool silent = false;                          // receives, never answers
  bool corruptCrc = false;                      // RTU: last CRC byte inverted
  std::optional<std::uint8_t> answerAsUnit;     // answers with another unit address
  std::optional<std::uint8_t> answerFunction;   // answers with another function code
  std::optional<std::uint8_t> forcedException;  // answers every request with this exception
  int extraRegisters = 0;                       // read answers carry this many extra registers
  std::uint8_t unit;

  int requestsSeen() const { return requests_; }
  const std::vector<std::string>& requests() const { return log_; }  // request PDUs as received

  // Builds the answer PDU (function code onwards) to a request PDU.
  std::string Serve(const std::string& pdu);

  static std::uint16_t Crc16(const std::string& bytes);

 private:
  void OnBytes();
  void Reply(const std::string& requestHeader, std::string pdu);
  std::string Exception(std::uint8_t function, std::uint8_t code) const;

  platform::Port& port_;
  Framing framing_;
  std::string in_;
  int requests_ = 0;
  std::vector<std::string> log_;
};

}  // namespace sim
