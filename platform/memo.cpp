#include "platform/memo.h"

namespace platform {

namespace {
// Characters of a UTF-8 text (continuation bytes are not counted).
std::size_t CodePoints(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0u) != 0x80u) ++n;
  return n;
}
constexpr std::size_t kDotRowLength = 30;
}  // namespace

void AppendLogLine(Memo& memo, const std::string& text) {
  if (text != ".") {
    memo.Add(text);
    return;
  }
  const int n = memo.LineCount();
  if (n == 0) {
    memo.Add("*");
    return;
  }
  const std::string last = memo.Line(n - 1);
  if (CodePoints(last) >= kDotRowLength)
    memo.Add("*");
  else
    memo.SetLine(n - 1, last + "*");
}

}  // namespace platform
