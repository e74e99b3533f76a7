#pragma once
// The text of a complete IEC answer as the data waits check and keep it.
#include <string>

namespace iec {

// The answer from its first STX on, with exactly one STX in front: what came
// before the STX (an echo, line noise) is dropped; an answer without one gets
// it put in front.
inline std::string FromFirstStx(const std::string& received, bool gotStx) {
  std::string S = received;
  const auto stx = S.find('\x02');
  if (gotStx && stx != std::string::npos) S.erase(0, stx + 1);
  S.insert(S.begin(), '\x02');
  return S;
}

}  // namespace iec
