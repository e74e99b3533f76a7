// Block checks of received IEC answers and of the adapter's data packets.
#include "meter-engine/custom_lzqj.h"
#include "platform/text.h"

namespace {

constexpr char SOH = '\x01', STX = '\x02', ETX = '\x03';

struct CheckWalk {
  bool found = false;    // an ETX with a character behind it
  std::uint8_t meter = 0;  // the character behind that ETX
  std::uint8_t xored = 0;  // XOR from behind the first SOH/STX through the ETX
};

// Walks from the character after the first SOH or STX up to the first ETX that
// is not the last character; with `blanksAsZero` a blank adds nothing.
CheckWalk Walk(const std::string& S, bool blanksAsZero) {
  CheckWalk w;
  bool started = false;
  for (std::size_t i = 0; i < S.size(); ++i) {
    const char c = S[i];
    if (!started) {
      started = c == SOH || c == STX;
      continue;
    }
    if (!(blanksAsZero && c == ' ')) w.xored ^= static_cast<std::uint8_t>(c);
    if (c == ETX && i + 1 < S.size()) {
      w.found = true;
      w.meter = static_cast<std::uint8_t>(S[i + 1]);
      if (w.meter == 0x20 && w.xored == 0) w.xored = 0x20;  // a blank check stands for 0
      return w;
    }
  }
  return w;
}

}  // namespace

bool TCustomLZQJ::CheckCRC(const std::string& S) {
  if (FWithGTu && S.find(std::string(1, ETX) + "endm") != std::string::npos) return true;
  const CheckWalk w = Walk(S, false);
  if (!w.found) return false;
  DebugLog("Status: CRC z licznika    : " + platform::IntToStr(w.meter) + " [CheckCRC]");
  DebugLog("Status: CRC wyliczone  [1]: " + platform::IntToStr(w.xored) + " [CheckCRC]");
  return w.meter == w.xored || CheckCRCLZM(S);
}

bool TCustomLZQJ::CheckCRCLZM(const std::string& S) {
  const CheckWalk w = Walk(S, true);
  if (!w.found) return false;
  DebugLog("Status: CRC wyliczone  [2]: " + platform::IntToStr(w.xored) + " [CheckCRCLZM]");
  return w.meter == w.xored;
}

bool TCustomLZQJ::CheckPacketCRC(std::string& S) {
  std::int32_t N = 0;
  const auto stx = S.find(STX);
  if (stx != std::string::npos) {
    if (const auto n = platform::TryStrToInt(S.substr(stx + 1, 4))) {
      N = *n;
      DebugLog("Status: FrameLength:" + platform::IntToStr(N) + " [CheckPacketCRC]");
    }
  }
  if (S.find(SOH) == std::string::npos || S.find(ETX) == std::string::npos) {
    DebugLog("Status: Niepełna ramka [CheckPacketCRC]");
    return false;
  }
  DebugLog("Status: Data1:" + S + " [CheckPacketCRC]");
  std::string t = S.substr(S.find(SOH) + 1);
  const auto innerStx = t.find(STX);
  if (innerStx != std::string::npos && static_cast<std::int64_t>(innerStx) + 1 > std::int64_t(N) + 2) {
    t.erase(innerStx);
    DebugLog("Status: Data2:" + t + " [CheckPacketCRC]");
  }
  DebugLog("Status: Length(data):" + platform::IntToStr(static_cast<std::int64_t>(t.size())) +
           " [CheckPacketCRC]");
  // A length field below 0 can never describe a packet with its end mark and check.
  if (N < 0 || static_cast<std::int64_t>(t.size()) != std::int64_t(N) + 2) {
    DebugLog("Status: Niezgodna długość ramki [CheckPacketCRC]");
    return false;
  }
  const std::uint8_t M = static_cast<std::uint8_t>(t.back());
  std::uint8_t X = 0;
  for (std::size_t i = 0; i + 2 < t.size(); ++i) X ^= static_cast<std::uint8_t>(t[i]);
  DebugLog("Status: MeterCRC:=" + platform::IntToStr(M) + " [CheckPacketCRC]");
  DebugLog("Status: WyliczCRC:=" + platform::IntToStr(X) + " [CheckPacketCRC]");
  S = t.substr(0, t.size() - 2);
  return M == X;
}
