#pragma once
#include <cstdint>

namespace platform {

// Millisecond tick count as the meters' hosts know it: unsigned 32 bits that wrap
// after about 49.7 days. Every time limit is a difference against a stamp.
using Tick = std::uint32_t;

// True when at least `limit` ms have passed since `stamp`; correct across the wrap.
inline bool TimeUp(Tick now, Tick stamp, std::uint32_t limit) {
  return static_cast<std::uint32_t>(now - stamp) >= limit;
}

inline std::uint32_t TicksSince(Tick now, Tick stamp) {
  return static_cast<std::uint32_t>(now - stamp);
}

}  // namespace platform
