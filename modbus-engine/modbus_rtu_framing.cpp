#include "modbus-engine/modbus_rtu_framing.h"

#include <cstdint>

#include "modbus-engine/modbus_frames.h"

namespace modbus {
namespace {

// The tick count has a resolution of one millisecond; a silence is only taken
// as one when it is longer than 3.5 characters by that much.
constexpr std::int64_t kTickMicros = 1000;
constexpr std::uint32_t kFixedSilenceAbove19200 = 1750;
constexpr std::size_t kNoLength = SIZE_MAX;  // not enough bytes to know yet

std::uint8_t At(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Length of a whole request by its function code; 0 for a function whose
// length this slave does not know (the silence alone ends those).
std::size_t RequestLength(const std::string& frame) {
  switch (At(frame, 1)) {
    case fcReadCoils:
    case fcReadDiscreteInputs:
    case fcReadHoldingRegs:
    case fcReadInputRegs:
    case fcWriteSingleCoil:
    case fcWriteSingleReg:
    case fcWriteSingleSpecialReg:
      return 8;
    case fcWriteMultiCoils:
    case fcWriteMultiRegs:
      return frame.size() < 7 ? kNoLength : 9u + At(frame, 6);
    default:
      return 0;
  }
}

}  // namespace

void RtuRequestFramer::SetLine(std::uint32_t baud, int dataBits, platform::Parity parity, int stopBits) {
  charMicros_ = static_cast<std::uint32_t>(platform::CharTimeMicros(baud, dataBits, parity, stopBits));
  silenceMicros_ = baud > 19200 ? kFixedSilenceAbove19200 : (charMicros_ * 7 + 1) / 2;
}

void RtuRequestFramer::Feed(platform::Tick tick, const std::string& chunk) {
  if (chunk.empty()) return;
  if (!frame_.empty() || overrun_) {
    const std::int64_t sinceLast = std::int64_t{platform::TicksSince(tick, lastChunk_)} * kTickMicros;
    const std::int64_t silence = sinceLast - static_cast<std::int64_t>(chunk.size()) * charMicros_;
    if (silence >= std::int64_t{silenceMicros_} + kTickMicros) Clear();  // a new frame begins
  }
  lastChunk_ = tick;
  if (overrun_) return;
  if (frame_.size() + chunk.size() > kMaxFrame) {
    frame_.clear();
    overrun_ = true;
    return;
  }
  frame_ += chunk;
}

std::optional<std::string> RtuRequestFramer::TakeRequest() {
  if (overrun_ || frame_.size() < 4) return std::nullopt;
  const std::size_t length = RequestLength(frame_);
  if (length != 0 && length != frame_.size()) return std::nullopt;
  const std::size_t n = frame_.size() - 2;
  if (CalcCRC16(frame_, n) != (At(frame_, n) | At(frame_, n + 1) << 8)) return std::nullopt;
  std::string request = frame_.substr(0, n);
  frame_.clear();
  return request;
}

void RtuRequestFramer::Clear() {
  frame_.clear();
  overrun_ = false;
}

}  // namespace modbus
