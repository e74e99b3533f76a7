#pragma once
// The optical-probe test: an infrared probe on a serial port answers a light
// pulse by changing the port's CTS line. The test sends one character that
// lights the probe and one that darkens it, each between RTS off and on, and
// reads CTS after each; the port's settings are put back afterwards.
#include <cstdint>
#include <string>

#include "platform/event_loop.h"
#include "platform/memo.h"
#include "platform/port.h"

class TCustomIRDA {
 public:
  // The port and the memo are borrowed from the owner, never freed here.
  explicit TCustomIRDA(platform::Platform& platform, platform::Port* port = nullptr,
                       platform::Memo* memo = nullptr);
  virtual ~TCustomIRDA();
  TCustomIRDA(const TCustomIRDA&) = delete;
  TCustomIRDA& operator=(const TCustomIRDA&) = delete;

  platform::Port* ComPort() const { return FComPort; }
  void SetComPort(platform::Port* port);
  std::int32_t ComNumber() const { return FComPort ? FComPort->ComNumber() : 0; }
  void SetComNumber(std::int32_t n);
  bool Exists() const { return FExists; }
  void SetExists(bool);  // any write runs the test
  std::int32_t MaxTries() const { return FMaxTries; }
  void SetMaxTries(std::int32_t n) { FMaxTries = n; }
  bool Mode3_16() const { return F3Mode; }
  void SetMode3_16(bool on) { F3Mode = on; }

  void CheckIRDA() { SetExists(true); }

  std::int32_t IrdaSpeed = 0;        // the port's baud rate when the last test began
  platform::Memo* Memo = nullptr;    // optional log memo

 private:
  struct Noted;
  void RunTest();
  bool Attempt(std::uint8_t light, std::uint8_t dark, bool& b1, bool& b2);
  void Pulse(std::uint8_t c);
  void Restore(const Noted& noted);
  void IrdaLog(const std::string& text);
  void WaitMs(std::uint32_t ms);

  platform::Platform& platform_;
  platform::Port* FComPort = nullptr;
  bool FExists = false;
  std::int32_t FMaxTries = 5;
  bool F3Mode = false;
};

class TIRDA : public TCustomIRDA {
 public:
  using TCustomIRDA::TCustomIRDA;
};
