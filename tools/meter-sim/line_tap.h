#pragma once
// One meter's end of a terminal shared by several meters: it hears what the
// line hands it and puts its answers onto the terminal.
#include <cstddef>
#include <deque>
#include <string>

#include "platform/port.h"

namespace meter_sim {

class LineTap : public platform::Port {
 public:
  explicit LineTap(platform::Port& master) : master_(master) {}
  void Open() override { open_ = true; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  void PutBlock(const std::string& bytes) override { master_.PutBlock(bytes); }
  int GetChar() override {
    if (in_.empty()) return -1;
    const int c = static_cast<unsigned char>(in_.front());
    in_.pop_front();
    return c;
  }
  std::size_t InBuffUsed() const override { return in_.size(); }
  void FlushIn() override { in_.clear(); }
  void FlushOut() override {}
  bool CTS() const override { return false; }
  // Bytes from the terminal for this meter.
  void Hear(const std::string& bytes) {
    in_.insert(in_.end(), bytes.begin(), bytes.end());
    if (OnTriggerAvail) OnTriggerAvail(in_.size());
  }

 protected:
  platform::Port& master_;

 private:
  std::deque<char> in_;
  bool open_ = true;
};

}  // namespace meter_sim
