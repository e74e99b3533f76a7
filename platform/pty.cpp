/*
 * Creates and drives a pseudo-terminal pair. OpenPty opens the master non-blocking, unlocks it,
 * opens the slave by name and makes it raw; if any later step fails, it closes what was opened.
 * ClosePty returns the pair to its default state. WriteAllWithTimeout and ReadWithTimeout work on
 * any descriptor under one overall deadline, waiting in poll between non-blocking attempts, and
 * RemainingMs turns that deadline into poll's millisecond timeout.
 */
#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

namespace platform {
namespace {

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

bool MakeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  // CLOCAL ignores modem status lines and CREAD enables the receiver. VMIN 1 with VTIME 0 makes a
  // blocking read return once one byte is there.
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The value is clamped at 0 because poll treats a negative timeout as waiting forever.
  return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  // A hang-up or error also makes poll return positive. The caller's next read or write then
  // reports it.
  return r > 0;
}

}  // namespace

PtyPair OpenPty() {
  PtyPair pair;
  pair.masterFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (pair.masterFd < 0) Fail("posix_openpt");
  if (::grantpt(pair.masterFd) != 0 || ::unlockpt(pair.masterFd) != 0) {
    // errno is saved first because the closes in ClosePty may change it.
    const int e = errno;
    ClosePty(pair);
    throw std::system_error(e, std::generic_category(), "unlockpt");
  }
  char name[128];
  if (::ptsname_r(pair.masterFd, name, sizeof name) != 0) {
    const int e = errno;
    ClosePty(pair);
    throw std::system_error(e, std::generic_category(), "ptsname_r");
  }
  pair.slavePath = name;
  pair.slaveKeepFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pair.slaveKeepFd < 0 || !MakeRaw(pair.slaveKeepFd)) {
    const int e = errno;
    ClosePty(pair);
    throw std::system_error(e, std::generic_category(), "open pty slave");
  }
  return pair;
}

void ClosePty(PtyPair& pair) {
  if (pair.slaveKeepFd >= 0) ::close(pair.slaveKeepFd);
  if (pair.masterFd >= 0) ::close(pair.masterFd);
  // Resetting to -1 makes a second ClosePty close nothing.
  pair.slaveKeepFd = -1;
  pair.masterFd = -1;
  pair.slavePath.clear();
}

bool WriteAllWithTimeout(int fd, const std::string& data, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // A zero-byte write, or one that would block or was interrupted, waits for room; any other
    // error fails at once.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    const int left = RemainingMs(deadline);
    // Every wait counts against the single deadline set on entry, not a fresh timeoutMs.
    if (left == 0 || !WaitFor(fd, POLLOUT, left)) return false;
  }
  return true;
}

std::string ReadWithTimeout(int fd, std::size_t count, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string out;
  char buf[512];
  while (out.size() < count) {
    // When no time is left, poll still checks once without waiting, so a timeout of 0 still
    // returns bytes already waiting.
    if (!WaitFor(fd, POLLIN, RemainingMs(deadline))) break;
    // Each read takes at most 512 bytes and never more than count still needs.
    const std::size_t want = std::min(sizeof buf, count - out.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      break;
    }
  }
  return out;
}

}  // namespace platform
