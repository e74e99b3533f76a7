#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/port.h"
#include "platform/ticks.h"

namespace modbus {

// Frames the requests a slave receives over a serial line. As the Modbus
// serial line standard has it, a request ends where the line falls silent
// for 3.5 character times, and one whose CRC fails is not a request.
//
// Ports hand bytes over in different ways: a UART a few at a time as they
// arrive, so the pieces of one frame may come many character times apart; a
// pseudo-terminal or a USB converter a whole burst at once, some time after
// its bytes crossed the line, so bytes from before and after a silence may
// come together, and a silence may look shorter or longer than it was. The
// time between hand-overs is therefore no measure of the silences on the
// wire, and the framer cuts nothing by it alone.
//
// It keeps the bytes gathered since the last request (never more than the
// longest frame). When the line has been silent 3.5 character times by the
// clock since the last hand-over (the owner's timer, SilenceMs after it), it
// looks for the request that ends with the last byte gathered: one whose
// length by the rule of its function code ends there and whose CRC is good,
// starting at the first byte gathered or, when that start fails, at any
// later one. A function of unknown length can only start a frame at the first
// byte gathered or where a hand-over began after a silence by the clock, and
// then runs to the last byte. What came before the request (noise, a frame cut
// off, other units' traffic) is dropped with it; when none is found, the
// bytes wait for more, so a frame handed over in pieces is whole once its last
// piece came.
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
  // The line has been silent since the last chunk: returns the request that
  // ends with the last byte (unit address and PDU, without the CRC) and
  // starts afresh. Otherwise nothing, and what was gathered waits.
  std::optional<std::string> TakeRequest();
  void Clear();
  bool Empty() const { return frame_.empty(); }

 private:
  bool MayStartUnknownLength(std::size_t at) const;

  std::string frame_;
  // Where a hand-over began after a silence by the clock: offsets in frame_.
  std::vector<std::size_t> afterSilence_;
  platform::Tick lastChunk_ = 0;
  std::uint32_t charMicros_ = 1042;
  std::uint32_t silenceMicros_ = 3646;
};

}  // namespace modbus
