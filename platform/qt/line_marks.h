#pragma once
#include <cstddef>
#include <cstring>
#include <string>

namespace platform::qt {

// Undoes the kernel's marking of bad characters on a serial line opened with
// PARMRK and INPCK: "\377\377" is a received 0xFF, "\377\0" X is the character
// X received with a parity or framing error. The marked character is kept in
// the data (as a Windows port would deliver it) and counted. A sequence split
// across two reads is completed on the next Feed.
class LineMarkDecoder {
 public:
  // Appends the received bytes of data[0..n) to `out`; returns the number of
  // characters that came with an error mark.
  int Feed(const char* data, std::size_t n, std::string& out) {
    int marks = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(data[i]);
      switch (state_) {
        case State::Plain: {
          // Everything up to the next 0xFF is plain data: taken in one piece.
          const void* ff = std::memchr(data + i, 0xFF, n - i);
          const std::size_t end = ff ? static_cast<std::size_t>(static_cast<const char*>(ff) - data) : n;
          out.append(data + i, end - i);
          i = end;
          if (end < n) state_ = State::AfterFF;
          break;
        }
        case State::AfterFF:
          if (c == 0x00) {
            state_ = State::AfterMark;
          } else {
            out.push_back('\xFF');
            if (c != 0xFF) out.push_back(static_cast<char>(c));  // not a mark: keep both
            state_ = State::Plain;
          }
          break;
        case State::AfterMark:
          out.push_back(static_cast<char>(c));
          ++marks;
          state_ = State::Plain;
          break;
      }
    }
    return marks;
  }
  void Reset() { state_ = State::Plain; }

 private:
  enum class State { Plain, AfterFF, AfterMark };
  State state_ = State::Plain;
};

}  // namespace platform::qt
