/*
 * Masks each byte of IEC command text with a small state machine. Feed decides from the current
 * step whether a byte is starred, then advances the step through Next. Because the step is kept in
 * step_ between calls, a command split across pieces is masked the same way as a whole one.
 */
#include "meter-engine/iec/iec_secret_mask.h"

namespace iec {

namespace {

constexpr char STX = '\x02', ETX = '\x03';

}  // namespace

// Where byte c leads from the current step. Outside a command every byte is
// looked at afresh, so "PP1(" or "W1W1U(" still open one.
PasswordMask::Step PasswordMask::Next(char c) const {
  auto scan = [](char b) { return b == 'P' ? Step::P : b == 'W' ? Step::W : Step::Scan; };
  switch (step_) {
    case Step::P: return c == '1' || c == '2' ? Step::PDigit : scan(c);
    case Step::PDigit: return c == STX ? Step::PStx : c == '(' ? Step::Secret : scan(c);
    case Step::PStx: return c == '(' ? Step::Secret : scan(c);
    case Step::W: return c == '1' ? Step::W1 : scan(c);
    case Step::W1: return c == STX ? Step::W1Stx : c == 'U' ? Step::WU : scan(c);
    case Step::W1Stx: return c == 'U' ? Step::WU : scan(c);
    case Step::WU: return c == '(' ? Step::Secret : scan(c);
    case Step::Secret: return c == ')' ? Step::Closed : Step::Secret;
    case Step::Closed: return c == ETX ? Step::BlockCheck : scan(c);
    case Step::BlockCheck: return Step::Scan;
    case Step::Scan: break;
  }
  return scan(c);
}

std::string PasswordMask::Feed(const std::string& piece) {
  std::string out = piece;
  for (char& c : out) {
    // The test uses the step before the byte, so the closing ')' stays visible and only the one
    // byte after ETX counts as the block check. For example, "P1(ab)" goes P, PDigit, Secret, and
    // comes out as "P1(**)".
    const bool hidden = (step_ == Step::Secret && c != ')') || step_ == Step::BlockCheck;
    step_ = Next(c);
    if (hidden) c = '*';
  }
  return out;
}

std::string MaskPasswordCommands(const std::string& text) { return PasswordMask().Feed(text); }

}  // namespace iec
