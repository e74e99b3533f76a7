/*
 * Runs a port on the master side of a pseudo-terminal pair. Open creates the pair and a Notifier
 * whose read wake-ups fill in_, and GetChar and InBuffUsed consume it through inPos_. PutBlock
 * either writes at once or queues into out_, which DrainPaced releases in timed pieces. Close
 * destroys the notifier before the pair, and Open resets both buffers.
 */
#include "platform/qt/pty_port.h"

#include <termios.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <system_error>

namespace platform::qt {

namespace {
// Bytes a serial driver hands over at a time; paced output leaves in pieces this size.
constexpr std::size_t kPacedChunk = 16;
}  // namespace

// Created in Open only after the pair exists, so the read notifier always watches a live master
// descriptor.
struct PtyMasterPort::Notifier {
  explicit Notifier(int fd) : read(fd, QSocketNotifier::Read) {
    clock.start();
    drain.setSingleShot(true);
    drain.setTimerType(Qt::PreciseTimer);
  }
  // Pacing deadlines in lineFreeMicros_ use this clock, which restarts with each Open; that is why
  // Open resets lineFreeMicros_ to 0.
  std::int64_t NowMicros() const { return clock.nsecsElapsed() / 1000; }
  QSocketNotifier read;
  QElapsedTimer clock;
  QTimer drain;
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
  QObject::connect(&notifier_->drain, &QTimer::timeout, [this] { DrainPaced(); });
  out_.clear();
  lineFreeMicros_ = 0;
  in_.clear();
  inPos_ = 0;
  if (OnPortOpen) {
    auto fn = OnPortOpen;
    fn();
  }
}

void PtyMasterPort::Close() {
  // The notifier goes first, so no read wake-up or drain tick can reach a closed descriptor.
  notifier_.reset();
  out_.clear();
  ClosePty(pair_);
  in_.clear();
  inPos_ = 0;
}

bool PtyMasterPort::IsOpen() const { return pair_.masterFd >= 0; }

void PtyMasterPort::PutBlock(const std::string& bytes) {
  if (!IsOpen()) throw PortError("pseudo-terminal is not open");
  if (!paced_) {
    WriteNow(bytes);
    return;
  }
  const bool idle = out_.empty();
  out_ += bytes;
  // Only an idle queue starts draining; otherwise the armed timer picks up the appended bytes.
  if (idle) {
    // After idling, timing starts from now, so the first piece is not sent at once against a past
    // time.
    lineFreeMicros_ = std::max(lineFreeMicros_, notifier_->NowMicros());
    DrainPaced();
  }
}

void PtyMasterPort::WriteNow(const std::string& bytes) {
  if (!WriteAllWithTimeout(pair_.masterFd, bytes, 2000))
    throw PortError("write to pseudo-terminal failed or timed out");
}

// Sends the next piece once its last character would have left the line,
// then waits for the one after it.
void PtyMasterPort::DrainPaced() {
  if (!IsOpen() || out_.empty()) return;
  const std::size_t n = std::min(out_.size(), kPacedChunk);
  const auto charMicros = static_cast<std::int64_t>(CharTimeMicros(baud_, dataBits_, parity_, stopBits_));
  // With a character time of 1000 µs, a 16-byte piece is due 16000 µs after lineFreeMicros_.
  const std::int64_t due = lineFreeMicros_ + static_cast<std::int64_t>(n) * charMicros;
  const std::int64_t now = notifier_->NowMicros();
  if (now < due) {
    // Rounded up to whole milliseconds so the timer never fires early: 1500 µs left gives 2 ms.
    notifier_->drain.start(static_cast<int>((due - now + 999) / 1000));
    return;
  }
  // The next piece counts from this due time, not from now, so late timer ticks do not add up.
  lineFreeMicros_ = due;
  const std::string piece = out_.substr(0, n);
  out_.erase(0, n);
  try {
    WriteNow(piece);
  } catch (const PortError&) {
    out_.clear();  // the far end is gone: what was on its way is lost, as on a cut line
    return;
  }
  if (!out_.empty()) DrainPaced();
}

void PtyMasterPort::ReadAvailable() {
  char buf[4096];
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(pair_.masterFd, buf, sizeof buf);
    // The loop ends at the first read that returns nothing or fails.
    if (n <= 0) break;
    // Taken bytes are dropped only once all are taken, so unread bytes keep their offsets.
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
  // The cast makes byte 0xFF return 255, never the -1 that means empty.
  return static_cast<unsigned char>(in_[inPos_++]);
}

std::size_t PtyMasterPort::InBuffUsed() const { return in_.size() - inPos_; }

void PtyMasterPort::FlushIn() {
  in_.clear();
  inPos_ = 0;
  if (IsOpen()) ::tcflush(pair_.masterFd, TCIFLUSH);
}

void PtyMasterPort::FlushOut() {
  out_.clear();
  if (IsOpen()) ::tcflush(pair_.masterFd, TCOFLUSH);
}

}  // namespace platform::qt
