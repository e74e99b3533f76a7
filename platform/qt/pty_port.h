#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/port.h"
#include "platform/pty.h"

namespace platform::qt {

// A port on the MASTER side of a pseudo-terminal pair: whatever is written
// here is read by the program that opened the slave, and the reverse. It lets
// a simulated meter written against platform::Port sit at the far end of a
// line while a program opens the slave through the port catalogue.
//
// Open() creates the pair (and fires OnPortOpen), Close() destroys it; the
// slave path is valid while open. Settings are stored only: the kernel does
// not apply baud rate, character format or parity to a pty, so bytes pass
// whatever either side sets. CTS is always false; there are no line errors.
class PtyMasterPort : public Port {
 public:
  PtyMasterPort();
  ~PtyMasterPort() override;
  void Open() override;
  void Close() override;
  bool IsOpen() const override;
  void PutBlock(const std::string& bytes) override;
  int GetChar() override;
  std::size_t InBuffUsed() const override;
  void FlushIn() override;
  void FlushOut() override;
  bool CTS() const override { return false; }

  const std::string& SlavePath() const { return pair_.slavePath; }

  // Paced output: bytes put here leave at the character time of this port's
  // baud rate and format, a few at a time, as they would cross a real line
  // (a pty alone passes them at once). Off by default.
  void SetPaced(bool on) { paced_ = on; }
  bool Paced() const { return paced_; }

 private:
  void ReadAvailable();
  void WriteNow(const std::string& bytes);
  void DrainPaced();

  struct Notifier;
  std::unique_ptr<Notifier> notifier_;
  PtyPair pair_;
  std::string in_;
  std::size_t inPos_ = 0;
  bool paced_ = false;
  std::string out_;                 // paced bytes not yet on the line
  std::int64_t lineFreeMicros_ = 0;  // when the line has sent what it was given
};

}  // namespace platform::qt
