// Seams for the parts of the component that are built separately: the
// optical-probe test, the IEC command framing, the socket events and the answer
// recognisers of the receive handler. Each later part
// replaces its function here with the real one.
#include "meter-engine/custom_lzqj.h"

// No probe tester yet: a probe is never found.
bool TCustomLZQJ::CheckOpticalProbe() { return false; }

// IEC framing: SOH, the two command letters, STX, the data, ETX and the XOR
// block check over everything after SOH.
std::string TCustomLZQJ::MakeIECCommand(const std::string& S) {
  std::string frame = "\x01" + S.substr(0, 2) + "\x02" + (S.size() > 2 ? S.substr(2) : "") + "\x03";
  std::uint8_t bcc = 0;
  for (std::size_t i = 1; i < frame.size(); ++i) bcc ^= static_cast<std::uint8_t>(frame[i]);
  frame.push_back(static_cast<char>(bcc));
  return frame;
}

void TCustomLZQJ::ApdComPortWsConnect() {}
void TCustomLZQJ::ApdComPortWsDisconnect() {}
