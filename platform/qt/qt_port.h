#pragma once
#include <memory>

#include "platform/port.h"

class QObject;

namespace platform::qt {

// Port on QSerialPort (exclusive open, every parity, DTR/RTS/CTS, RS-485 via
// the kernel's ioctl where the driver has it) or on QTcpSocket/QTcpServer,
// chosen by the device layer at Open().
//
// Events: OnPortOpen fires inside Open() on every layer (serial: the device is
// open; socket client: the connection attempt has started; server: it
// listens). Client: OnWsConnect when connected, OnWsDisconnect when the link
// ends (the port is then closed), OnWsError(QAbstractSocket::SocketError) on
// errors other than the peer closing. Server: one client at a time is the
// data peer, OnWsConnect/OnWsDisconnect per client; the port stays open and
// accepts the next client. A server set to serve many clients accepts each
// as it comes and reports them by id (OnClientConnect, OnClientData,
// OnClientDisconnect). Serial: OnLineError for characters the kernel marks
// as received with a parity error (parity on) or framing error (parity off);
// an unplugged device closes the port and says so through OnNote and
// OnPortLost.
//
// A pseudo-terminal keeps 8 data bits without parity whatever is set; a
// character format it does not take is reported through OnNote and the port
// opens all the same (bytes pass unchanged). DTR/RTS/CTS do not exist there.
class QtPort : public Port {
 public:
  QtPort();
  ~QtPort() override;
  void Open() override;
  void Close() override;
  bool IsOpen() const override;
  void PutBlock(const std::string& bytes) override;
  int GetChar() override;
  std::size_t GetBlock(std::string& out, std::size_t count) override;
  std::size_t InBuffUsed() const override;
  void FlushIn() override;
  void FlushOut() override;
  bool CTS() const override;
  std::string ReadClient(ClientId id) override;
  void PutBlockTo(ClientId id, const std::string& bytes) override;
  void CloseClient(ClientId id) override;

  // Opens a device path directly (bypassing the catalogue), for tests.
  void OpenDevice(const std::string& path);
  // Device path of the open serial port (empty otherwise).
  std::string DevicePath() const;
  // Socket server: the port it listens on (useful after SocketPort "0"); 0
  // when not listening.
  std::uint16_t ListeningPort() const;

 protected:
  void SettingsChanged() override;
  void LinesChanged() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::qt
