#include "platform/qt/pty_port.h"

#include <termios.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <system_error>

namespace platform::qt {

struct PtyMasterPort::Notifier {
  explicit Notifier(int fd) : read(fd, QSocketNotifier::Read) {}
  QSocketNotifier read;
};

PtyMasterPort::PtyMasterPort() = default;

PtyMasterPort::~PtyMasterPort() { Close(); }

void PtyMasterPort::Open() {
  if (IsOpen()) return;
  try {
    pair_ = OpenPty();
  } catch (const std::system_error& e) {
    throw PortOpenError(OpenErrorKind::Hardware, std::string("cannot create a pseudo-terminal: ") + e.what());
  }
  notifier_ = std::make_unique<Notifier>(pair_.masterFd);
  QObject::connect(&notifier_->read, &QSocketNotifier::activated, [this] { ReadAvailable(); });
  in_.clear();
  inPos_ = 0;
  if (OnPortOpen) {
    auto fn = OnPortOpen;
    fn();
  }
}

void PtyMasterPort::Close() {
  notifier_.reset();
  ClosePty(pair_);
  in_.clear();
  inPos_ = 0;
}

bool PtyMasterPort::IsOpen() const { return pair_.masterFd >= 0; }

void PtyMasterPort::PutBlock(const std::string& bytes) {
  if (!IsOpen()) throw PortError("pseudo-terminal is not open");
  if (!WriteAllWithTimeout(pair_.masterFd, bytes, 2000))
    throw PortError("write to pseudo-terminal failed or timed out");
}

void PtyMasterPort::ReadAvailable() {
  char buf[4096];
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(pair_.masterFd, buf, sizeof buf);
    if (n <= 0) break;
    if (inPos_ > 0 && inPos_ == in_.size()) {
      in_.clear();
      inPos_ = 0;
    }
    in_.append(buf, static_cast<std::size_t>(n));
    got += static_cast<std::size_t>(n);
  }
  if (got > 0 && OnTriggerAvail) {
    auto fn = OnTriggerAvail;
    fn(InBuffUsed());
  }
}

int PtyMasterPort::GetChar() {
  if (inPos_ >= in_.size()) return -1;
  return static_cast<unsigned char>(in_[inPos_++]);
}

std::size_t PtyMasterPort::InBuffUsed() const { return in_.size() - inPos_; }

void PtyMasterPort::FlushIn() {
  in_.clear();
  inPos_ = 0;
  if (IsOpen()) ::tcflush(pair_.masterFd, TCIFLUSH);
}

void PtyMasterPort::FlushOut() {
  if (IsOpen()) ::tcflush(pair_.masterFd, TCOFLUSH);
}

}  // namespace platform::qt
