// IEC command framing: a plain command text ("R1T()", "W1Z(...)", "P2(...)")
// becomes SOH (STX for the simple "/R" request), the command letters, STX, the
// data, ETX and the XOR block check; "==" texts go out raw.
#include <initializer_list>

#include "meter-engine/custom_lzqj.h"
#include "platform/text.h"
#include "meter-engine/iec/iec_secret_mask.h"

namespace {

constexpr char SOH = '\x01', STX = '\x02', ETX = '\x03', EOT = '\x04';


// 1-based position of the first occurrence, 0 when absent.
std::size_t PosOf(const std::string& s, const char* x) {
  const auto p = s.find(x);
  return p == std::string::npos ? 0 : p + 1;
}

// Where the command letters stand (1-based; 0: none), first match wins.
std::size_t CommandLetters(const std::string& S, bool maker, bool abb) {
  std::size_t P = PosOf(S, "W1");
  const bool anyRead = platform::Holds(S, "REG") || platform::Holds(S, "R1") || platform::Holds(S, "R3") || platform::Holds(S, "R5");
  if ((P == 0 && !anyRead) || (platform::Holds(S, "R1") && platform::Holds(S, "CLR1"))) P = PosOf(S, "E2");
  if (!maker && P == 0) P = PosOf(S, "W2");
  for (const char* x : {"W5", "R1", "R3", "R5"})
    if (P == 0) P = PosOf(S, x);
  if (!maker && P == 0) P = PosOf(S, "R2");
  if (maker || abb)
    for (const char* x : {"P2", "P1"})
      if (P == 0) P = PosOf(S, x);
  return P;
}

}  // namespace

std::string TCustomLZQJ::MakeIECCommand(const std::string& S) {
  if (platform::Holds(S, "==")) {
    const std::string t = S.size() > 2 ? S.substr(2) : std::string();
    return std::string(1, SOH) + t.substr(0, 3) + STX + (t.size() > 3 ? t.substr(3) : "") + EOT;
  }
  const bool maker = IsMakerType();
  std::string text = S;
  const std::size_t P = CommandLetters(S, maker, ABB);
  if (P > 0) text.insert(P + 1, 1, STX);
  std::string frame = (text.rfind("/R", 0) == 0 ? std::string(1, STX) : std::string(1, SOH)) + text + ETX;
  std::uint8_t bcc = 0;
  for (std::size_t i = 1; i < frame.size(); ++i) bcc ^= static_cast<std::uint8_t>(frame[i]);
  const bool unchecked = maker && !IsMeterOBIS &&
                         (platform::Holds(frame, std::string(1, SOH) + "R1" + STX) ||
                          platform::Holds(frame, std::string(1, SOH) + "R3" + STX));
  if (unchecked) {
    CLOCommand = frame;
  } else {
    frame.push_back(static_cast<char>(bcc));
    if (FWithCLO || FWith485 || IsEcho) CLOCommand = frame;
  }
  DebugLog(MaskedCommand(frame));
  return frame;
}

std::string TCustomLZQJ::MaskedCommand(const std::string& text) const {
  return iec::MaskPasswordCommands(text);
}

void TCustomLZQJ::SendIECText(const std::string& text) { WriteToPort(WrapForTransport(text)); }

void TCustomLZQJ::SendIECCommand(const std::string& cmd) { SendIECText(MakeIECCommand(cmd)); }
