#pragma once
#include <memory>

#include "platform/port.h"

class QObject;

namespace platform::qt {

// Port on QSerialPort (exclusive open, every parity, DTR/RTS/CTS, RS-485 via
// the kernel's ioctl where the driver has it) or on QTcpSocket/QTcpServer,
// chosen by the device layer at Open().
class QtPort : public Port {
 public:
  QtPort();
  ~QtPort() override;
  void Open() override;
  void Close() override;
  bool IsOpen() const override;
  void PutBlock(const std::string& bytes) override;
  int GetChar() override;
  std::size_t InBuffUsed() const override;
  void FlushIn() override;
  void FlushOut() override;
  bool CTS() const override;

  // Opens a device path directly (bypassing the catalogue), for tests.
  void OpenDevice(const std::string& path);

 protected:
  void SettingsChanged() override;
  void LinesChanged() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::qt
