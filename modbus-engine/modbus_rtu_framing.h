#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/port.h"
#include "platform/ticks.h"

namespace modbus {

// Frames the requests a slave receives over a serial line as the Modbus
// serial line standard does: a silence of 3.5 character times ends a frame,
// a frame whose CRC fails is dropped, and the next byte after a silence
// starts a new frame.
//
// The port hands bytes over in chunks (a UART's FIFO, a USB adapter), so a
// frame on the wire without a pause may come as several chunks several
// character times apart. The silence before a chunk is therefore judged from
// the wire: the time since the last chunk less the time the new chunk's own
// bytes took on the line. A silence after the last chunk is noticed by a
// timer of the owner (SilenceMs after the chunk), which then asks for the
// frame: a whole request with a good CRC is taken; anything else waits for
// the next chunk, which drops it when a silence came before.
class RtuRequestFramer {
 public:
  // The longest frame the request length rule allows: unit, function,
  // address, quantity, byte count, 255 data bytes, CRC.
  static constexpr std::size_t kMaxFrame = 9 + 255;

  // Timing of the line: baud rate and character format.
  void SetLine(std::uint32_t baud, int dataBits, platform::Parity parity, int stopBits);
  std::uint32_t CharMicros() const { return charMicros_; }
  // 3.5 character times; the standard's fixed 1.75 ms above 19200 baud.
  std::uint32_t SilenceMicros() const { return silenceMicros_; }
  // The owner's timer interval: the silence in whole milliseconds, rounded up.
  std::uint32_t SilenceMs() const { return (silenceMicros_ + 999) / 1000; }

  // A chunk of bytes handed over by the port at `tick`.
  void Feed(platform::Tick tick, const std::string& chunk);
  // The line has been silent since the last chunk: returns the request
  // (unit address and PDU, without the CRC) when what was gathered is one
  // whole request with a good CRC, and starts a new frame. Otherwise nothing,
  // and what was gathered waits.
  std::optional<std::string> TakeRequest();
  void Clear();
  bool Empty() const { return frame_.empty(); }

 private:
  std::string frame_;
  bool overrun_ = false;  // more than kMaxFrame bytes without a silence: dropped
  platform::Tick lastChunk_ = 0;
  std::uint32_t charMicros_ = 1042;
  std::uint32_t silenceMicros_ = 3646;
};

}  // namespace modbus
