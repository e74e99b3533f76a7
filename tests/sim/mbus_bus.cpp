/*
 * Joins one master line to any number of meter taps. Bytes arriving on the line are fanned out by
 * FromLine to every tap, garbled and flagged as a framing error for taps whose baud differs from
 * the line. Bytes a tap sends go through FromTap into one pending buffer: the first sender opens
 * the collision window timer, more bytes from that same tap are appended, and bytes from any other
 * tap are ANDed in and mark a collision. When the window ends, Flush puts the buffer on the line
 * and counts the collision.
 */
#include "tests/sim/mbus_bus.h"

#include <algorithm>

#include "tests/sim/peer_kit.h"

namespace corvant::sim {

namespace {

// What a receiver at the wrong speed makes of the bytes: a different number
// of characters with nothing of the original left.
std::string Garble(const std::string& bytes) {
  // Keeps every second byte, rotates it left by three bits and XORs it with A7, so four input
  // bytes become two unrelated ones.
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    out.push_back(static_cast<char>(((b << 3) | (b >> 5)) ^ 0xA7));
  }
  if (out.empty() && !bytes.empty()) out.push_back(static_cast<char>(0xFF));
  return out;
}

}  // namespace

void MBusBusTap::PutBlock(const std::string& bytes) {
  if (!open_) throw platform::PortError("bus tap closed");
  // A reply sent at a speed other than the bus speed reaches the master garbled.
  bus_.FromTap(index_, Baud() == bus_.Baud() ? bytes : Garble(bytes));
}

int MBusBusTap::GetChar() {
  // Returns -1 when nothing is buffered, otherwise the oldest byte as 0 to 255, removing it.
  if (in_.empty()) return -1;
  const int c = static_cast<unsigned char>(in_.front());
  in_.erase(0, 1);
  return c;
}

void MBusBusTap::Deliver(const std::string& bytes, bool garbled) {
  // A closed tap loses bytes sent while it is closed; they are not kept for later.
  if (!open_ || bytes.empty()) return;
  in_ += bytes;
  // The line error is raised before the data notification, so the meter sees the error before it
  // reads the garbled bytes.
  if (garbled && OnLineError) OnLineError(platform::LineError::Framing);
  if (OnTriggerAvail) OnTriggerAvail(in_.size());
}

MBusBus::MBusBus(platform::Platform& platform, platform::Port& line, std::uint32_t baud)
    : platform_(platform), line_(line) {
  line_.SetDataBits(8);
  line_.SetParity(platform::Parity::Even);
  line_.SetStopBits(1);
  line_.SetBaud(baud);
  // Every arrival on the master's line is passed on to all taps at once.
  line_.OnTriggerAvail = [this](std::size_t) { FromLine(); };
  window_ = SelfStoppingTimer(platform_, [this] { Flush(); });
}

// Unhooks the line callback so the line cannot call into a destroyed bus.
MBusBus::~MBusBus() { line_.OnTriggerAvail = nullptr; }

platform::Port& MBusBus::AddTap() {
  // The tap's index is its position in taps_, which FromTap uses to tell senders apart.
  taps_.push_back(std::make_unique<MBusBusTap>(*this, static_cast<int>(taps_.size())));
  MBusBusTap& tap = *taps_.back();
  tap.SetParity(platform::Parity::Even);
  tap.SetBaud(line_.Baud());
  return tap;
}

void MBusBus::SetBaud(std::uint32_t baud) { line_.SetBaud(baud); }

// Zero is raised to 1 ms.
void MBusBus::SetCollisionWindow(std::uint32_t ms) { windowMs_ = std::max<std::uint32_t>(1, ms); }

void MBusBus::FromLine() {
  const std::string bytes = line_.GetAll();
  for (auto& tap : taps_) {
    const bool sameSpeed = tap->Baud() == line_.Baud();
    tap->Deliver(sameSpeed ? bytes : Garble(bytes), !sameSpeed);
  }
}

void MBusBus::FromTap(int index, const std::string& bytes) {
  // No reply is pending: this tap starts one and opens the collision window.
  if (pendingFrom_ < 0) {
    pending_ = bytes;
    pendingFrom_ = index;
    pendingCollided_ = false;
    window_->SetInterval(windowMs_);
    window_->SetEnabled(true);
    return;
  }
  // More bytes from the same sender extend its reply, unless a collision has already spoiled it.
  if (index == pendingFrom_ && !pendingCollided_) {
    pending_ += bytes;
    return;
  }
  // Two senders at once: the line carries the AND of their bits.
  pendingCollided_ = true;
  // Padding with FF, the identity for AND, lets the longer reply's tail pass unchanged; pending 68
  // ANDed with 10 16 gives 00 16.
  if (pending_.size() < bytes.size()) pending_.resize(bytes.size(), static_cast<char>(0xFF));
  for (std::size_t i = 0; i < bytes.size(); ++i) pending_[i] = static_cast<char>(pending_[i] & bytes[i]);
}

void MBusBus::Flush() {
  if (pendingCollided_) ++collisions_;
  // The pending state is reset before PutBlock, so a tap that answers during PutBlock opens a new
  // window instead of joining this one.
  const std::string bytes = std::move(pending_);
  pending_.clear();
  pendingFrom_ = -1;
  pendingCollided_ = false;
  if (!bytes.empty()) line_.PutBlock(bytes);
}

}  // namespace corvant::sim
