#pragma once
#include <cstddef>
#include <string>

namespace platform {

// A pseudo-terminal pair for tests, the meter simulator and benchmarks.
//
// The master side is non-blocking and belongs to whoever plays the far end of
// the line; the slave path is what a program opens as its serial port (place
// it on a port number with the port catalogue). The helper keeps one slave
// descriptor of its own open for the life of the pair, so the master never
// sees a hang-up while a program closes and reopens the slave.
//
// The line is raw (no echo, no line editing, no translation). Note that the
// kernel does not enforce baud rate, data bits, stop bits or parity on a pty:
// bytes pass whatever settings either side applies, so a pty cannot show a
// wrong-speed or wrong-parity line the way a real cable does.
struct PtyPair {
  int masterFd = -1;
  std::string slavePath;  // e.g. /dev/pts/7
  int slaveKeepFd = -1;   // the helper's own slave descriptor (see above)
};

// Opens a new pair. Throws std::system_error on failure.
PtyPair OpenPty();
// Closes both descriptors; safe on a closed or default pair.
void ClosePty(PtyPair& pair);

// Writes all of `data` to `fd`, waiting up to `timeoutMs` in total for room.
// Returns false on timeout or error.
bool WriteAllWithTimeout(int fd, const std::string& data, int timeoutMs);
// Reads from `fd` until `count` bytes arrived or `timeoutMs` passed; returns
// what arrived (possibly fewer bytes).
std::string ReadWithTimeout(int fd, std::size_t count, int timeoutMs);

}  // namespace platform
