#pragma once
// Hides the passwords inside IEC password and password-write commands before a
// text is logged: the bracketed data of "P1(...)", "P2(...)" and "W1U(...)",
// plain or framed (STX behind the command letters), whatever its length, and
// the block check of a framed one (the byte after its ETX), which is computed
// over the password and would give much of it away.
#include <string>

namespace iec {

// The same over a stream that arrives in pieces (the bytes a port receives):
// a command cut anywhere between two pieces is hidden all the same.
class PasswordMask {
 public:
  std::string Feed(const std::string& piece);

 private:
  enum class Step { Scan, P, PDigit, PStx, W, W1, W1Stx, WU, Secret, Closed, BlockCheck };
  Step Next(char c) const;

  Step step_ = Step::Scan;
};

std::string MaskPasswordCommands(const std::string& text);

}  // namespace iec
