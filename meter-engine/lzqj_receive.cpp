// The port's data-available handler: gathers each received chunk, writes it to
// the port log and the buffer log, keeps the counters, and hands the chunk to
// the M-Bus or the text-dialogue recogniser.
#include "meter-engine/custom_lzqj.h"
#include "platform/datetime.h"

void TCustomLZQJ::ApdComPortTriggerAvail(std::size_t Count) {
  if (!FComPort) return;
  std::string S;
  for (std::size_t i = 0; i < Count; ++i) {
    try {
      const int c = FComPort->GetChar();
      if (c < 0) break;  // fewer bytes waiting than announced
      S.push_back(static_cast<char>(c));
      if (FWithMBus) t_ansiBuf.push_back(static_cast<char>(c));
    } catch (...) {
    }
  }
  if (PortDebugOn) {
    if (AddDTToPort)
      AppendPortLog(platform::FormatDateTime("hh:nn:ss", platform_.Now()) + "\r\n" + S);
    else
      AppendPortLog(S);
  }
  bool hadBang = false, hadSTX = false, hadETX = false;
  if (!FWithMBus) {
    for (char c : S) {
      SBuffer.push_back(c);
      hadBang = hadBang || c == '!';
      hadSTX = hadSTX || c == '\x02';
      hadETX = hadETX || c == '\x03';
      if (IsBuffLogging && IsDeviceLogging) BuffLog.push_back(c);
    }
  }
  if (!S.empty()) DataArrived = true;
  RecievedCounter += static_cast<std::int32_t>(S.size());
  PartialCounter += static_cast<std::int32_t>(S.size());
  if (FWithMBus)
    ReceiveMBusChunk(S);
  else
    ReceiveTextChunk(S, hadBang, hadSTX, hadETX);
}
