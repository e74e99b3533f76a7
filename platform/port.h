#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace platform {

// Order as the engines' stored settings use it.
enum class Parity { None, Odd, Even, Mark, Space };
enum class DeviceLayer { Serial, Socket };
enum class SocketMode { Client, Server };
// One accepted connection of a socket server serving several clients.
using ClientId = std::uint32_t;

// Line error kinds as the engines log them (1..4).
enum class LineError { Buffer = 1, Overrun = 2, Parity = 3, Framing = 4 };

enum class OpenErrorKind {
  AlreadyOpen,   // in use by another program or object
  NoSuchPort,    // no device behind the number, or no port selected
  BadBaudRate,   // the device refuses the baud rate
  BadByteSize,   // the device refuses the data bits
  Hardware,      // device error while opening or configuring
  Other
};

class PortOpenError : public std::runtime_error {
 public:
  PortOpenError(OpenErrorKind kind, const std::string& what)
      : std::runtime_error(what), kind_(kind) {}
  OpenErrorKind Kind() const { return kind_; }

 private:
  OpenErrorKind kind_;
};

// Thrown by output or settings calls on a port that is not open or fails.
class PortError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Character time in microseconds: start bit + data bits + parity bit + stop bits.
inline std::uint64_t CharTimeMicros(std::uint32_t baud, int dataBits, Parity parity, int stopBits) {
  if (baud == 0) return 0;
  const int bits = 1 + dataBits + (parity == Parity::None ? 0 : 1) + stopBits;
  return (static_cast<std::uint64_t>(bits) * 1000000ull + baud - 1) / baud;
}

// One port object for a serial line or a TCP socket. Settings may be changed
// while open: pending output is drained first, then the device is reconfigured.
// All events are delivered on the loop's thread, from message pumping.
class Port {
 public:
  virtual ~Port() = default;

  // --- settings -----------------------------------------------------------
  void SetComNumber(int n) { comNumber_ = n; }
  int ComNumber() const { return comNumber_; }
  void SetBaud(std::uint32_t b) { baud_ = b; SettingsChanged(); }
  std::uint32_t Baud() const { return baud_; }
  void SetDataBits(int bits) { dataBits_ = bits; SettingsChanged(); }
  int DataBits() const { return dataBits_; }
  void SetParity(Parity p) { parity_ = p; SettingsChanged(); }
  Parity GetParity() const { return parity_; }
  void SetStopBits(int s) { stopBits_ = s; SettingsChanged(); }
  int StopBits() const { return stopBits_; }
  void SetDTR(bool on) { dtr_ = on; LinesChanged(); }
  bool DTR() const { return dtr_; }
  void SetRTS(bool on) { rts_ = on; LinesChanged(); }
  bool RTS() const { return rts_; }
  // Carrier detect as this end drives it: only a modem's end of a line does.
  void SetDCD(bool on) { dcd_ = on; LinesChanged(); }
  bool DCDOut() const { return dcd_; }
  void SetRS485(bool on) { rs485_ = on; SettingsChanged(); }
  bool RS485() const { return rs485_; }
  void SetBufferSizes(std::size_t in, std::size_t out) { inSize_ = in; outSize_ = out; }
  std::size_t InSize() const { return inSize_; }
  std::size_t OutSize() const { return outSize_; }
  void SetDeviceLayer(DeviceLayer l) { layer_ = l; }
  DeviceLayer GetDeviceLayer() const { return layer_; }
  void SetSocketAddress(const std::string& a) { socketAddress_ = a; }
  const std::string& SocketAddress() const { return socketAddress_; }
  void SetSocketPort(const std::string& p) { socketPort_ = p; }
  const std::string& SocketPort() const { return socketPort_; }
  void SetSocketMode(SocketMode m) { socketMode_ = m; }
  SocketMode GetSocketMode() const { return socketMode_; }

  // --- life ---------------------------------------------------------------
  // Serial: opens the device of ComNumber exclusively, fires OnPortOpen inside.
  // Socket client: starts connecting; OnWsConnect follows (or OnWsError).
  // Socket server: listens on SocketPort; OnWsConnect per accepted client.
  // Throws PortOpenError.
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // --- data ---------------------------------------------------------------
  virtual void PutBlock(const std::string& bytes) = 0;  // throws PortError when closed
  void PutString(const std::string& s) { PutBlock(s); }
  void PutChar(std::uint8_t c) { PutBlock(std::string(1, static_cast<char>(c))); }
  // Next received byte, or -1 when none is waiting.
  virtual int GetChar() = 0;
  virtual std::size_t InBuffUsed() const = 0;
  std::string GetAll() {
    std::string s;
    for (int c; (c = GetChar()) >= 0;) s.push_back(static_cast<char>(c));
    return s;
  }
  // Appends up to `count` received bytes to `out`, as many GetChar calls
  // would; returns how many. A backend may take them in one go.
  virtual std::size_t GetBlock(std::string& out, std::size_t count) {
    std::size_t n = 0;
    for (int c; n < count && (c = GetChar()) >= 0; ++n) out.push_back(static_cast<char>(c));
    return n;
  }
  virtual void FlushIn() = 0;
  virtual void FlushOut() = 0;
  virtual bool CTS() const = 0;
  // The far end's DTR and carrier detect, where the device reports them.
  virtual bool DSR() const { return false; }
  virtual bool DCD() const { return false; }

  // --- a socket server serving several clients at once ----------------------
  // Set before Open: the server accepts every client as it comes and keeps
  // each connection apart under an id of its own (never 0, not reused while
  // the port object lives). For such a port the calls and events below take
  // the place of OnWsConnect, OnWsDisconnect, OnTriggerAvail, GetChar and
  // PutBlock. Serial ports and socket clients ignore the setting.
  void SetServeManyClients(bool on) { manyClients_ = on; }
  bool ServesManyClients() const { return manyClients_; }
  // Takes every byte waiting from the client; empty when none or it is gone.
  virtual std::string ReadClient(ClientId) { return {}; }
  // Throws PortError when the client is gone.
  virtual void PutBlockTo(ClientId, const std::string&) { throw PortError("no such client"); }
  // Ends the client's connection; fires no event.
  virtual void CloseClient(ClientId) {}
  std::function<void(ClientId)> OnClientConnect;
  std::function<void(ClientId, std::size_t count)> OnClientData;
  // The client left, or its connection failed.
  std::function<void(ClientId)> OnClientDisconnect;

  // --- events -------------------------------------------------------------
  std::function<void(std::size_t count)> OnTriggerAvail;
  std::function<void(LineError)> OnLineError;
  std::function<void()> OnPortOpen;
  std::function<void()> OnWsConnect;
  std::function<void()> OnWsDisconnect;
  // The far end changed DSR or DCD (simulated lines).
  std::function<void()> OnModemLines;
  std::function<void(int code)> OnWsError;
  // Serial: the device went away under an open port (an unplugged converter,
  // a hung-up line). The port is closed already when this fires.
  std::function<void(const std::string& why)> OnPortLost;
  // Optional diagnostic sink for backend notes (e.g. RS-485 not supported).
  std::function<void(const std::string&)> OnNote;

 protected:
  virtual void SettingsChanged() {}
  virtual void LinesChanged() {}

  int comNumber_ = 0;
  std::uint32_t baud_ = 19200;
  int dataBits_ = 8;
  Parity parity_ = Parity::None;
  int stopBits_ = 1;
  bool dtr_ = true;
  bool rts_ = true;
  bool dcd_ = false;
  bool rs485_ = false;
  std::size_t inSize_ = 8192;
  std::size_t outSize_ = 8192;
  DeviceLayer layer_ = DeviceLayer::Serial;
  std::string socketAddress_;
  std::string socketPort_ = "0";
  SocketMode socketMode_ = SocketMode::Client;
  bool manyClients_ = false;
};

}  // namespace platform
