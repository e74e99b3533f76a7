#pragma once
// A simulated zUQ meter: Modbus RTU on a serial port and Modbus TCP on
// accepted sockets, answering from its register map as the meter does.
//
// It needs only the host's timers and port objects, so the same meter runs on
// the simulation backend (SimLine::B(), SimSocketServer) and on a real
// pseudo-terminal with the Qt backend.
//
//  - function 4: input registers of the identification, device information,
//    online, energy, maxima, period, configuration, tariff-zone, factor and
//    archive blocks, and the recent profile at 5001 + 8k (k = 0 newest);
//  - function 20: the profile ring, file i div 10000 + 1, record i mod 10000,
//    8 registers a record, served contiguously up to ring index 33599;
//  - function 16: the guarded command blocks in holding registers 1..8
//    (clock, unit address, frame and baud rate), applied after the echo.
// Reads outside the map get exception 2, bad counts or values exception 3,
// other functions exception 1. Frames for other units are ignored; a frame
// with a wrong CRC is dropped as a meter drops line noise.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/port.h"
#include "tests/sim/modbus_crc.h"

namespace sim {

class ZuqMeter {
 public:
  static constexpr int kRingSize = 33600;

  explicit ZuqMeter(platform::Platform& platform, std::uint8_t unit = 1);
  ~ZuqMeter();
  ZuqMeter(const ZuqMeter&) = delete;
  ZuqMeter& operator=(const ZuqMeter&) = delete;

  // --- wiring ---------------------------------------------------------------
  // Serves Modbus RTU on a serial port (the meter sets the port to its own
  // baud rate and frame, 8 data bits, 1 stop bit).
  void AttachRtu(platform::Port& port);
  // Serves Modbus TCP on a connected socket port (e.g. from a server's accept).
  void AttachTcp(platform::Port& port);
  // Stops serving a port. A port must outlive the meter or be detached first.
  void Detach(platform::Port& port);

  // --- identity and line settings --------------------------------------------
  std::uint8_t Unit() const { return unit_; }
  void SetUnit(std::uint8_t unit) { unit_ = unit; }
  std::uint32_t Baud() const { return baud_; }
  platform::Parity GetParity() const { return parity_; }
  // Changes the meter's own line settings (and of its RTU ports) at once.
  void SetLine(std::uint32_t baud, platform::Parity parity);
  void SetIdentification(std::uint16_t typeCode, std::uint32_t serial);

  // --- register contents ------------------------------------------------------
  // Input registers from `first` (1-based), word by word; marks them present.
  void SetInputRegisters(std::uint16_t first, const std::vector<std::uint16_t>& words);
  // The same from big-endian bytes (an odd last byte is padded with 0).
  void SetInputBytes(std::uint16_t first, const std::vector<std::uint8_t>& bytes);
  std::uint16_t InputRegister(std::uint16_t number) const;
  // Meter clock, seconds after 2000-01-01 (device information bytes 50..53).
  void SetClock(std::uint32_t seconds);
  std::uint32_t Clock() const;
  // Ring index of the newest profile record (device information bytes 58..59).
  void SetProfileIndex(std::uint16_t index);
  std::uint16_t ProfileIndex() const;
  struct ProfileRecord {
    std::uint32_t stamp = 0;
    std::array<std::uint16_t, 5> channels{};
  };
  void SetProfileRecord(int ringIndex, const ProfileRecord& record);
  const ProfileRecord& GetProfileRecord(int ringIndex) const;
  std::uint16_t HoldingRegister(std::uint16_t number) const;  // 1..8, as last written

  // --- behaviour on demand ------------------------------------------------------
  struct Faults {
    bool silent = false;        // answers nothing
    int answersBeforeSilence = -1;  // >= 0: goes silent after that many answers
    bool corruptCrc = false;    // every answer with a wrong CRC
    bool corruptData = false;   // every answer with one data byte changed (CRC made over it)
    std::size_t truncateBy = 0;  // drops this many bytes from the end of each answer
  };
  Faults faults;
  std::uint32_t answerDelayMs = 0;

  // --- observation ------------------------------------------------------------------
  // Complete request frames received (any unit), as they came (RTU with CRC,
  // TCP with the MBAP header).
  const std::vector<std::string>& Requests() const { return requests_; }
  std::size_t AnswersSent() const { return answers_; }
  std::size_t CommandsApplied() const { return commands_; }
  // Called after a command was applied (the echo already sent).
  std::function<void(std::uint16_t firstRegister)> OnCommand;
  // Called with the PDU (function and data) of each request to this meter's
  // unit just before the meter serves it: what it changes (its clock closing
  // a profile period, say) is already in the answer.
  std::function<void(const std::string& pdu)> OnRequest;

 private:
  struct Channel;
  struct Reply {
    std::string bytes;
    std::function<void()> after;  // runs once the answer is handed to the port
  };

  void Received(Channel& ch);
  bool TakeRtuFrame(Channel& ch, std::string& frame);
  bool TakeTcpFrame(Channel& ch, std::string& frame);
  // PDU in (function and data), PDU out; `after` gets a deferred command.
  std::string Serve(const std::string& pdu, std::function<void()>& after);
  std::string ReadInput(std::uint16_t address, std::uint16_t count);
  std::string ReadFile(const std::string& pdu);
  std::string WriteMulti(const std::string& pdu, std::function<void()>& after);
  void Answer(Channel& ch, Reply reply);
  void SendNow(Channel& ch, Reply reply);
  std::string Damage(std::string frame, bool rtu) const;
  bool InputPresent(std::uint16_t number) const;
  std::uint16_t InputValue(std::uint16_t number) const;
  void ApplyLine(platform::Port& port) const;

  platform::Platform& platform_;
  std::uint8_t unit_;
  std::uint32_t baud_ = 9600;
  platform::Parity parity_ = platform::Parity::Even;
  std::vector<std::uint16_t> input_;
  std::vector<bool> present_;
  std::vector<ProfileRecord> ring_;
  std::array<std::uint16_t, 9> holding_{};
  std::vector<std::unique_ptr<Channel>> channels_;
  std::vector<std::string> requests_;
  std::size_t answers_ = 0;
  std::size_t commands_ = 0;
};

}  // namespace sim
