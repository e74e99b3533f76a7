#include "modbus-engine/modbus_rtu_framing.h"

#include <algorithm>
#include <cstdint>

#include "modbus-engine/modbus_frames.h"

namespace modbus {
namespace {

constexpr std::uint32_t kFixedSilenceAbove19200 = 1750;
constexpr std::size_t kShortestFrame = 4;  // unit, function, CRC

std::uint8_t At(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// The request length rule: a fixed length, or a fixed part plus the byte
// count found at an offset in the frame.
struct LengthRule {
  std::uint8_t function;
  std::size_t fixed;
  std::size_t byteCountAt;  // 0: no byte count
};
constexpr LengthRule kLengthRules[] = {
    {fcReadCoils, 8, 0},       {fcReadDiscreteInputs, 8, 0}, {fcReadHoldingRegs, 8, 0},
    {fcReadInputRegs, 8, 0},   {fcWriteSingleCoil, 8, 0},    {fcWriteSingleReg, 8, 0},
    {fcWriteSingleSpecialReg, 8, 0}, {fcWriteMultiCoils, 9, 6},   {fcWriteMultiRegs, 9, 6},
};

constexpr std::size_t kUnknown = 0;   // a function without a rule: the silence ends it
constexpr std::size_t kNotYet = SIZE_MAX;  // the byte count has not come yet

// Length of the request starting at `at`.
std::size_t RequestLength(const std::string& frame, std::size_t at) {
  if (frame.size() - at < 2) return kNotYet;
  const std::uint8_t function = At(frame, at + 1);
  for (const auto& rule : kLengthRules) {
    if (rule.function != function) continue;
    if (rule.byteCountAt == 0) return rule.fixed;
    if (frame.size() - at <= rule.byteCountAt) return kNotYet;
    return rule.fixed + At(frame, at + rule.byteCountAt);
  }
  return kUnknown;
}

bool CrcGood(const std::string& frame, std::size_t at, std::size_t length) {
  const std::size_t n = at + length - 2;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.data());
  return CalcCRC16(bytes + at, length - 2) == (At(frame, n) | At(frame, n + 1) << 8);
}

}  // namespace

void RtuRequestFramer::SetLine(std::uint32_t baud, int dataBits, platform::Parity parity, int stopBits) {
  charMicros_ = static_cast<std::uint32_t>(platform::CharTimeMicros(baud, dataBits, parity, stopBits));
  silenceMicros_ = baud > 19200 ? kFixedSilenceAbove19200 : (charMicros_ * 7 + 1) / 2;
}

void RtuRequestFramer::Feed(platform::Tick tick, const std::string& chunk) {
  if (chunk.empty()) return;
  const std::uint64_t sinceLast = std::uint64_t{platform::TicksSince(tick, lastChunk_)} * 1000;
  if (!frame_.empty() && sinceLast >= silenceMicros_) afterSilence_.push_back(frame_.size());
  lastChunk_ = tick;
  frame_ += chunk;
  // Nothing older than the longest frame can belong to a request still to end.
  if (frame_.size() <= kMaxFrame) return;
  const std::size_t cut = frame_.size() - kMaxFrame;
  frame_.erase(0, cut);
  std::erase_if(afterSilence_, [cut](std::size_t at) { return at <= cut; });
  for (auto& at : afterSilence_) at -= cut;
}

bool RtuRequestFramer::MayStartUnknownLength(std::size_t at) const {
  return at == 0 || std::find(afterSilence_.begin(), afterSilence_.end(), at) != afterSilence_.end();
}

std::optional<std::string> RtuRequestFramer::TakeRequest() {
  const std::size_t n = frame_.size();
  for (std::size_t at = 0; at + kShortestFrame <= n; ++at) {
    std::size_t length = RequestLength(frame_, at);
    if (length == kUnknown && MayStartUnknownLength(at)) length = n - at;
    if (length != n - at || !CrcGood(frame_, at, length)) continue;
    std::string request = frame_.substr(at, length - 2);
    Clear();
    return request;
  }
  return std::nullopt;
}

void RtuRequestFramer::Clear() {
  frame_.clear();
  afterSilence_.clear();
}

}  // namespace modbus
