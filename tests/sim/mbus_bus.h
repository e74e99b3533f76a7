#pragma once
// Several simulated M-Bus meters on one line end. Every meter hears every
// byte the master sends; replies that start within the same moment collide
// and reach the master garbled (the bus draws current when any meter sends a
// space bit, so the master reads the AND of the colliding bytes). The line
// runs at the bus speed; a meter set to another speed hears garbage and its
// replies reach the master as garbage.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/port.h"

namespace corvant::sim {

class MBusBus;

// The port a meter on the bus uses.
class MBusBusTap : public platform::Port {
 public:
  MBusBusTap(MBusBus& bus, int index) : bus_(bus), index_(index) {}
  void Open() override { open_ = true; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  void PutBlock(const std::string& bytes) override;
  int GetChar() override;
  std::size_t InBuffUsed() const override { return in_.size(); }
  void FlushIn() override { in_.clear(); }
  void FlushOut() override {}
  bool CTS() const override { return true; }

  void Deliver(const std::string& bytes, bool garbled);

 private:
  MBusBus& bus_;
  int index_;
  bool open_ = true;
  std::string in_;
};

class MBusBus {
 public:
  // line: the bus end of the master's line (SimLine::B() or a real port).
  MBusBus(platform::Platform& platform, platform::Port& line, std::uint32_t baud);
  ~MBusBus();

  // A new port for one more meter, set to the bus speed; owned by the bus.
  platform::Port& AddTap();
  void SetBaud(std::uint32_t baud);
  std::uint32_t Baud() const { return line_.Baud(); }
  // Replies that started this close together collide (ms, at least 1).
  void SetCollisionWindow(std::uint32_t ms);
  int Collisions() const { return collisions_; }

  // Used by the taps.
  void FromTap(int index, const std::string& bytes);

 private:
  void FromLine();
  void Flush();

  platform::Platform& platform_;
  platform::Port& line_;
  std::vector<std::unique_ptr<MBusBusTap>> taps_;
  std::unique_ptr<platform::Timer> window_;
  std::uint32_t windowMs_ = 1;
  std::string pending_;
  int pendingFrom_ = -1;
  bool pendingCollided_ = false;
  int collisions_ = 0;
};

}  // namespace corvant::sim
