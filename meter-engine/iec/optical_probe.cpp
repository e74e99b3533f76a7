#include "meter-engine/iec/optical_probe.h"

namespace {

// The probe's test characters; the light one carries more ones in its low
// bits, the dark one fewer.
constexpr std::uint8_t kLight = 0x36, kDark = 0x96;
constexpr std::uint8_t kLight3 = 0x26, kDark3 = 0x86;

}  // namespace

// The port's settings before the test, put back after it.
struct TCustomIRDA::Noted {
  bool open;
  std::uint32_t baud;
  int dataBits;
  platform::Parity parity;
  int stopBits;
  bool dtr, rts;
};

TCustomIRDA::TCustomIRDA(platform::Platform& platform, platform::Port* port, platform::Memo* memo)
    : Memo(memo), platform_(platform), FComPort(port) {}

TCustomIRDA::~TCustomIRDA() { FExists = false; }

void TCustomIRDA::SetComPort(platform::Port* port) {
  if (port == FComPort) return;
  FExists = false;
  FComPort = port;
}

void TCustomIRDA::SetComNumber(std::int32_t n) {
  if (!FComPort || FComPort->ComNumber() == n) return;
  FExists = false;
  try {
    FComPort->SetComNumber(n);
  } catch (...) {
  }
}

void TCustomIRDA::SetExists(bool) { RunTest(); }

void TCustomIRDA::IrdaLog(const std::string& text) {
  if (Memo) Memo->Add(text);
}

// Pumps messages for `ms`, so timers and port events go on meanwhile.
void TCustomIRDA::WaitMs(std::uint32_t ms) { platform_.DelayWithMessages(ms); }

// One light pulse: the character goes out while RTS is off.
void TCustomIRDA::Pulse(std::uint8_t c) {
  WaitMs(250);
  FComPort->SetRTS(false);
  WaitMs(80);
  // The port may have been closed after a failed attempt: it opens again at
  // its next use (an unopenable port fails here and ends the attempts).
  if (!FComPort->IsOpen()) FComPort->Open();
  FComPort->PutChar(c);
  WaitMs(80);
  FComPort->SetRTS(true);
  WaitMs(80);
}

// One attempt; false when a step failed (b1 and b2 hold what was measured).
bool TCustomIRDA::Attempt(std::uint8_t light, std::uint8_t dark, bool& b1, bool& b2) {
  try {
    Pulse(light);
    b1 = FComPort->CTS();
    Pulse(dark);
    b2 = !FComPort->CTS();
    WaitMs(80);
    return true;
  } catch (...) {
    return false;
  }
}

void TCustomIRDA::RunTest() {
  FExists = false;
  if (!FComPort) return;
  platform::Port& port = *FComPort;
  const Noted noted{port.IsOpen(), port.Baud(),  port.DataBits(), port.GetParity(),
                    port.StopBits(), port.DTR(), port.RTS()};
  IrdaSpeed = static_cast<std::int32_t>(noted.baud);
  try {
    port.SetBaud(9600);
    port.SetDataBits(8);
    port.SetParity(platform::Parity::None);
    port.SetStopBits(1);
  } catch (...) {
  }
  try {
    if (!port.IsOpen()) port.Open();
  } catch (...) {
  }
  try {
    port.SetDTR(true);
    port.SetRTS(true);
  } catch (...) {
  }
  F3Mode = false;
  const std::uint8_t light = F3Mode ? kLight3 : kLight;
  const std::uint8_t dark = F3Mode ? kDark3 : kDark;
  for (std::int32_t attempt = 0; attempt < FMaxTries; ++attempt) {
    bool b1 = false, b2 = false;
    FExists = false;
    const bool whole = Attempt(light, dark, b1, b2);
    FExists = b1 && b2;
    IrdaLog(b1 ? "B1" : "NOT B1");
    IrdaLog(b2 ? "B2" : "NOT B2");
    IrdaLog(FExists ? "IRDA: Exists" : "IRDA: Not found !!!");
    if (!whole || FExists) break;
    try {
      port.Close();
    } catch (...) {
    }
  }
  Restore(noted);
}

void TCustomIRDA::Restore(const Noted& noted) {
  platform::Port& port = *FComPort;
  try {
    port.SetBaud(noted.baud);
    port.SetDataBits(noted.dataBits);
    port.SetParity(noted.parity);
    port.SetStopBits(noted.stopBits);
    port.SetDTR(noted.dtr);
    port.SetRTS(noted.rts);
    try {
      if (noted.open && !port.IsOpen()) port.Open();
      if (!noted.open && port.IsOpen()) port.Close();
    } catch (...) {
    }
  } catch (...) {
    IrdaLog("IRDA: Except in restore com parameters");
  }
}
