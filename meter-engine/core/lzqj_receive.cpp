// The port's data-available handler: gathers each received chunk, writes it to
// the port log, unpacks radio-link frames, keeps the counters and hands the
// chunk to the M-Bus or the text-dialogue recogniser. On the M-Bus path it
// sees the acknowledgement E5 and, while a telegram is awaited, finds, checks
// and decodes one long frame.
#include <algorithm>

#include "meter-engine/custom_lzqj.h"
#include "platform/datetime.h"

std::uint8_t TCustomLZQJ::ArraySum(const std::string& Data) { return MBusChecksum(Data); }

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
  // What the port log sees of the chunk: a password command that the line
  // echoes is starred (no IEC command travels an M-Bus line).
  const std::string logged = FWithMBus ? S : PortLogEchoMask.Feed(S);
  if (PortDebugOn) {
    if (AddDTToPort)
      AppendPortLog(platform::FormatDateTime("hh:nn:ss", platform_.Now()) + "\r\n" + logged);
    else
      AppendPortLog(logged);
  }
  // The radio link: frames gathered across chunks; the meter's bytes go on.
  if (FWithELESTER) S = ReceiveRadioChunk(S);
  bool hadBang = false, hadSTX = false, hadETX = false;
  if (!FWithMBus) {
    if (IsBuffLogging && IsDeviceLogging) BuffLog += BuffLogEchoMask.Feed(S);
    for (char c : S) {
      SBuffer.push_back(c);
      hadBang = hadBang || c == '!';
      hadSTX = hadSTX || c == '\x02';
      hadETX = hadETX || c == '\x03';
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

void TCustomLZQJ::ReceiveMBusChunk(const std::string& S) {
  for (char c : S) {
    if (static_cast<std::uint8_t>(c) == 0xE5) GotACK = true;
    if (IsBuffLogging && IsDeviceLogging) BuffLog.push_back(c);
  }
  if (MachineState == 135) CheckMBusLongFrame();
}

void TCustomLZQJ::ClearMBusBuffer() {
  t_ansiBuf.clear();
  MBusFrameTaken = false;
}

// The long frame at the first 0x68 of the buffer: 68 L L 68, L bytes from the
// C field, checksum, stop byte. Only that first 0x68 is looked at; a frame
// already decoded is not decoded again while it stays in the buffer.
void TCustomLZQJ::CheckMBusLongFrame() {
  if (MBusFrameTaken) return;
  const std::string& b = t_ansiBuf;
  const std::size_t n = b.size();
  if (n < 3) return;
  const std::size_t p = b.find('\x68');
  if (p == std::string::npos || n - p - 1 < 3 || static_cast<std::uint8_t>(b[p + 3]) != 0x68) return;
  if (b[p + 1] != b[p + 2]) {
    GotGoodTelegram = false;
    GotBadTelegram = true;
    return;
  }
  const std::size_t L = static_cast<std::uint8_t>(b[p + 1]);
  if (n - p - 1 < L + 5) return;
  const std::string data = b.substr(p + 4, L);
  if (ArraySum(data) == static_cast<std::uint8_t>(b[p + 4 + L])) {
    GotBadTelegram = false;
    GotGoodTelegram = true;
    MBusFrameTaken = true;
    WasLastTelegram = DecodeMBusTelegram(data);
  } else {
    DebugLog("Status: MBus: bład CRC telegramu [ApdComPortTriggerAvail]");
    GotGoodTelegram = false;
    GotBadTelegram = true;
  }
}
