/*
 * Helpers for simulated peers: a write that reports failure instead of throwing, two timers that
 * disable themselves, and PortPipe, two Port ends joined in memory. A put on one end is posted to
 * the platform loop and delivered to the other end later, where it is buffered and OnTriggerAvail
 * fires with the buffered count. The pipe's shared alive flag makes deliveries that run after the
 * pipe is destroyed do nothing.
 */
#include "tests/sim/peer_kit.h"

#include <algorithm>

namespace corvant::sim {

bool Put(platform::Port& port, const std::string& bytes) {
  if (!port.IsOpen()) return false;
  try {
    port.PutBlock(bytes);
    return true;
  } catch (const platform::PortError&) {
    return false;
  }
}

std::unique_ptr<platform::Timer> SelfStoppingTimer(platform::Platform& platform, std::function<void()> fn) {
  auto timer = platform.CreateTimer();
  platform::Timer* self = timer.get();
  // Disabling before fn runs lets fn re-enable the timer for another single run.
  timer->OnTimer = [self, fn = std::move(fn)] {
    self->SetEnabled(false);
    fn();
  };
  return timer;
}

OneShot::OneShot(platform::Platform& platform) : timer_(platform.CreateTimer()) {
  timer_->OnTimer = [this] {
    timer_->SetEnabled(false);
    // fn_ is moved out and cleared before the call, so a Start from inside fn installs its
    // function without it being erased afterwards.
    auto fn = std::move(fn_);
    fn_ = nullptr;
    if (fn) fn();
  };
}

void OneShot::Start(std::uint32_t ms, std::function<void()> fn) {
  timer_->SetEnabled(false);
  fn_ = std::move(fn);
  // An interval of 0 is raised to 1 ms.
  timer_->SetInterval(std::max<std::uint32_t>(1, ms));
  timer_->SetEnabled(true);
}

void OneShot::Stop() {
  timer_->SetEnabled(false);
  fn_ = nullptr;
}

class PortPipe::End : public platform::Port {
 public:
  End(platform::Platform& platform, std::shared_ptr<bool> alive) : platform_(platform), alive_(std::move(alive)) {}
  void Join(End* other) { other_ = other; }

  void Open() override { open_ = true; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  void PutBlock(const std::string& bytes) override {
    if (!open_) throw platform::PortError("port not open");
    End* to = other_;
    // The flag is captured by shared pointer, so a delivery still queued when the pipe is
    // destroyed checks it and skips the dead end.
    platform_.Post([alive = alive_, to, bytes] {
      if (*alive) to->Receive(bytes);
    });
  }
  int GetChar() override {
    if (in_.empty()) return -1;
    const auto c = static_cast<unsigned char>(in_.front());
    in_.pop_front();
    return c;
  }
  std::size_t InBuffUsed() const override { return in_.size(); }
  void FlushIn() override { in_.clear(); }
  void FlushOut() override {}
  bool CTS() const override { return other_->RTS(); }
  bool DSR() const override { return other_->DTR(); }
  bool DCD() const override { return other_->DCDOut(); }

 protected:
  void LinesChanged() override {
    if (DTR() == lastDtr_ && DCDOut() == lastDcd_) return;  // RTS alone is no modem-line change
    lastDtr_ = DTR();
    lastDcd_ = DCDOut();
    if (auto fn = other_->OnModemLines) fn();
  }

 private:
  void Receive(const std::string& bytes) {
    // Bytes that arrive at a closed end are discarded, not buffered.
    if (!open_) return;
    in_.insert(in_.end(), bytes.begin(), bytes.end());
    if (auto fn = OnTriggerAvail) fn(in_.size());
  }

  platform::Platform& platform_;
  std::shared_ptr<bool> alive_;
  End* other_ = nullptr;
  bool open_ = true;
  bool lastDtr_ = true, lastDcd_ = false;
  std::deque<char> in_;
};

PortPipe::PortPipe(platform::Platform& platform) : alive_(std::make_shared<bool>(true)) {
  a_ = std::make_unique<End>(platform, alive_);
  b_ = std::make_unique<End>(platform, alive_);
  a_->Join(b_.get());
  b_->Join(a_.get());
}

PortPipe::~PortPipe() { *alive_ = false; }

platform::Port& PortPipe::A() { return *a_; }
platform::Port& PortPipe::B() { return *b_; }

}  // namespace corvant::sim
