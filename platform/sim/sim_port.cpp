/*
 * Implements the simulated port. A serial open attaches to end A of the line in the platform
 * catalogue, or to its own end of a line; a socket client connects to a catalogued server after a
 * short virtual delay, and a server-mode port creates and registers its own listener. Bytes put go
 * to the line through Send, and the line hands chunks back through Deliver, which fills the
 * bounded input queue and raises the line-error and data callbacks. Delayed actions such as the
 * connect, the loss and the kept-input notice are platform events whose ids are kept, nonzero
 * while pending, so Close and the destructor can cancel them.
 */
#include <memory>

#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform_impl.h"

namespace platform::sim {

namespace {
// Code passed to OnWsError when nothing listens at the address or the server refuses.
constexpr int kConnectionRefused = 10061;
// Virtual delay before a socket client's connect is attempted: 1000 µs, one millisecond.
constexpr std::uint64_t kConnectMicros = 1000;
}  // namespace

SimPort::SimPort(SimPlatform& platform) : platform_(platform) {}

SimPort::~SimPort() {
  // Each pending event captures this, so it must be cancelled before the port is gone; the
  // listener's catalogue entries are erased too, so no ServerAt lookup returns a destroyed server.
  if (lossEvent_) platform_.Cancel(lossEvent_);
  if (serverClient_) platform_.Cancel(serverClient_);
  serverClient_ = 0;
  if (keptNotice_) platform_.Cancel(keptNotice_);
  keptNotice_ = 0;
  if (line_) line_->Detach(end_);
  line_ = nullptr;
  auto& listeners = platform_.impl_->listeners;
  auto it = listeners.find(this);
  if (it != listeners.end()) {
    for (auto s = platform_.impl_->servers.begin(); s != platform_.impl_->servers.end();)
      s = s->second == it->second.get() ? platform_.impl_->servers.erase(s) : std::next(s);
    listeners.erase(it);
  }
}

void SimPort::Open() {
  if (open_) return;
  if (line_) {  // one of a line's own ends
    SimPort* cur = line_->End(end_);
    // Another open port on this end makes AlreadyOpen; this port's own earlier attachment does
    // not.
    if (cur && cur != this && cur->IsOpen())
      throw PortOpenError(OpenErrorKind::AlreadyOpen, "port already open");
    line_->Attach(end_, this);
    open_ = true;
    // Clearing drops bytes left from an earlier open; any input the line kept while closed then
    // replaces them.
    in_.clear();
    TakeKeptInput();
    if (auto fn = OnPortOpen) fn();
    return;
  }
  // OpenFault is consulted only for catalogue and socket opens, never for a line's own ends.
  if (platform_.OpenFault)
    if (auto kind = platform_.OpenFault(*this)) throw PortOpenError(*kind, "port refused to open");

  if (layer_ == DeviceLayer::Socket) {
    if (socketMode_ == SocketMode::Server) {
      // operator[] creates an empty slot on the first open; the listener survives Close, so a
      // reopen reuses it.
      auto& listener = platform_.impl_->listeners[this];
      SimSocketServer* there = platform_.ServerAt(socketAddress_, socketPort_);
      if (there && there != listener.get())
        throw PortOpenError(OpenErrorKind::AlreadyOpen, "address already in use");
      if (!listener) listener = std::make_unique<SimSocketServer>(platform_);
      platform_.PlaceServer(socketAddress_, socketPort_, listener.get());
      open_ = true;
      in_.clear();
      return;
    }
    // The client counts as open at once; the connect is tried after kConnectMicros, and a failure
    // closes it again and reports through OnWsError.
    open_ = true;
    in_.clear();
    serverClient_ = platform_.After(kConnectMicros, [this] {
      serverClient_ = 0;
      SimSocketServer* server = platform_.ServerAt(socketAddress_, socketPort_);
      SimLine* line = server && !server->refuse ? server->Connect(*this) : nullptr;
      if (!line) {
        open_ = false;
        if (auto fn = OnWsError) fn(kConnectionRefused);
        return;
      }
      if (auto fn = OnWsConnect) fn();
    });
    return;
  }

  SimLine* line = platform_.LineAt(comNumber_);
  if (!line) throw PortOpenError(OpenErrorKind::NoSuchPort, "no such port");
  // Only end A is reachable through the catalogue; end B is left to the simulated meter.
  SimPort* cur = line->End(0);
  if (cur && cur->IsOpen()) throw PortOpenError(OpenErrorKind::AlreadyOpen, "port already open");
  line->Attach(0, this);
  open_ = true;
  in_.clear();
  TakeKeptInput();
  if (auto fn = OnPortOpen) fn();
}

// What the line kept while the end was closed is waiting at once; the driver
// announces it a moment after the open, as a read notifier would.
void SimPort::TakeKeptInput() {
  // The kept bytes replace the cleared input, and OnTriggerAvail fires 100 µs later with the full
  // count unless the port was closed or read empty meanwhile; a newer open cancels an older
  // notice.
  const std::string kept = line_ ? line_->TakeKept(end_) : std::string();
  if (kept.empty()) return;
  in_.assign(kept.begin(), kept.end());
  if (keptNotice_) platform_.Cancel(keptNotice_);
  keptNotice_ = platform_.After(100, [this] {
    keptNotice_ = 0;
    if (!open_ || in_.empty()) return;
    if (auto fn = OnTriggerAvail) fn(in_.size());
  });
}

void SimPort::Close() {
  // These are cancelled even on a port already closed; a pending loss event is left alone, since
  // it finds the port closed and does nothing.
  if (serverClient_) platform_.Cancel(serverClient_);
  serverClient_ = 0;
  if (keptNotice_) platform_.Cancel(keptNotice_);
  keptNotice_ = 0;
  if (!open_) return;
  open_ = false;
  if (layer_ == DeviceLayer::Socket && socketMode_ == SocketMode::Server) {
    // Every client is disconnected first, and the address is released only if this port's listener
    // still holds it.
    if (SimSocketServer* server = Listener()) server->CloseClients();
    auto it = platform_.impl_->listeners.find(this);
    if (it != platform_.impl_->listeners.end() &&
        platform_.ServerAt(socketAddress_, socketPort_) == it->second.get())
      platform_.RemoveServer(socketAddress_, socketPort_);
  }
  if (line_) line_->Detach(end_);
}

bool SimPort::IsOpen() const { return open_; }

void SimPort::Lose(const std::string& why) {
  // Repeated calls before the event runs collapse into one, and After(0) makes the loss happen on
  // the next pump rather than inside the caller.
  if (lossEvent_) return;
  lossEvent_ = platform_.After(0, [this, why] {
    lossEvent_ = 0;
    if (!open_) return;
    Close();
    if (auto fn = OnPortLost) fn(why);
  });
}

void SimPort::PutBlock(const std::string& bytes) {
  if (!open_) throw PortError("port not open");
  // The log records bytes even when no line is attached yet, such as a socket client still waiting
  // to connect.
  sentLog_ += bytes;
  if (line_) line_->Send(end_, bytes);
}

int SimPort::GetChar() {
  // -1 means empty; bytes come back as 0..255, so a 0xFF byte is never mistaken for it.
  if (in_.empty()) return -1;
  const auto c = static_cast<unsigned char>(in_.front());
  in_.pop_front();
  return c;
}

std::size_t SimPort::InBuffUsed() const { return in_.size(); }
void SimPort::FlushIn() { in_.clear(); }

void SimPort::FlushOut() {
  if (line_ && open_) line_->FlushOut(end_);
}

// Each reads the far end's line: CTS follows its RTS, DSR its DTR; a closed or unattached port
// reports all of them false.
bool SimPort::CTS() const { return open_ && line_ && peerRts_; }
bool SimPort::DSR() const { return open_ && line_ && peerDtr_; }
bool SimPort::DCD() const { return open_ && line_ && peerDcd_; }

std::size_t SimPort::OutPending() const { return line_ ? line_->Pending(end_) : 0; }

void SimPort::AttachTo(SimLine* line, int end) {
  line_ = line;
  end_ = end;
}

void SimPort::Detach() {
  line_ = nullptr;
  end_ = -1;
  peerRts_ = false;
  peerDtr_ = false;
  peerDcd_ = false;
}

void SimPort::Deliver(const std::string& chunk, bool lineErrorFraming, bool lineErrorParity) {
  if (!open_) return;
  // Room is the capacity left, zero when full; e.g. inSize_ 16 with 10 queued and a 10-byte chunk
  // stores 6, drops 4 and raises a Buffer error.
  const std::size_t room = inSize_ > in_.size() ? inSize_ - in_.size() : 0;
  const bool overflow = chunk.size() > room;
  in_.insert(in_.end(), chunk.begin(), chunk.begin() + std::min(room, chunk.size()));
  // The callback is copied, so a handler that reassigns OnLineError does not destroy the function
  // being called.
  auto onError = OnLineError;
  if (onError && lineErrorFraming) onError(LineError::Framing);
  if (onError && lineErrorParity) onError(LineError::Parity);
  if (onError && overflow) onError(LineError::Buffer);
  // The count passed is everything queued, not the chunk size, and the call is skipped while
  // nothing is queued.
  if (auto fn = OnTriggerAvail; fn && !in_.empty()) fn(in_.size());
}

void SimPort::PeerLines(bool dtr, bool rts, bool dcd) {
  const bool modemLines = dtr != peerDtr_ || dcd != peerDcd_;
  const bool any = modemLines || rts != peerRts_;
  peerDtr_ = dtr;
  peerRts_ = rts;
  peerDcd_ = dcd;
  if (auto fn = OnModemLines; fn && modemLines) fn();
  if (auto fn = OnPeerLines; fn && any) fn();
}

SimSocketServer* SimPort::Listener() const {
  auto it = platform_.impl_->listeners.find(this);
  return it == platform_.impl_->listeners.end() ? nullptr : it->second.get();
}

std::string SimPort::ReadClient(ClientId id) {
  SimSocketServer* server = Listener();
  return server ? server->ReadClient(id) : std::string();
}

void SimPort::PutBlockTo(ClientId id, const std::string& bytes) {
  SimSocketServer* server = Listener();
  // Unlike ReadClient, which returns an empty string without a listener, sending needs an open
  // port that has one.
  if (!open_ || !server) throw PortError("port not open");
  server->PutBlockTo(id, bytes);
}

void SimPort::CloseClient(ClientId id) {
  if (SimSocketServer* server = Listener()) server->CloseClient(id);
}

// The simulated device takes new settings at once; bytes already queued keep
// the format they were sent with, as if the output had been drained first.
void SimPort::SettingsChanged() {}

void SimPort::LinesChanged() {
  // Line changes reach the line, and through it the far end, only while attached and open.
  if (line_ && open_) line_->LinesChanged(end_);
}

}  // namespace platform::sim
