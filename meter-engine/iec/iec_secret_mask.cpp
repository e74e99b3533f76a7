#include "meter-engine/iec/iec_secret_mask.h"

namespace iec {

namespace {

constexpr char STX = '\x02';

// The index of "(" that opens the data of a password command starting at i,
// or npos.
std::size_t DataOpen(const std::string& t, std::size_t i) {
  auto at = [&](std::size_t k, char c) { return k < t.size() && t[k] == c; };
  std::size_t k = i + 2;
  if (at(i, 'P') && (at(i + 1, '1') || at(i + 1, '2'))) {
    if (at(k, STX)) ++k;
    return at(k, '(') ? k : std::string::npos;
  }
  if (at(i, 'W') && at(i + 1, '1')) {
    if (at(k, STX)) ++k;
    return at(k, 'U') && at(k + 1, '(') ? k + 1 : std::string::npos;
  }
  return std::string::npos;
}

}  // namespace

std::string MaskPasswordCommands(const std::string& text) {
  std::string out = text;
  for (std::size_t i = 0; i + 2 < out.size(); ++i) {
    const std::size_t open = DataOpen(out, i);
    if (open == std::string::npos) continue;
    std::size_t j = open + 1;
    for (; j < out.size() && out[j] != ')'; ++j) out[j] = '*';
    i = j;
  }
  return out;
}

}  // namespace iec
