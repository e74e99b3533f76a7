/*
 * Simulates a serial or socket link between two SimPort ends on SimPlatform's scheduled clock.
 * Each byte sent is queued per direction with start and arrival times taken from bit-exact frame
 * timing, and each arrival is a scheduled event. On arrival the byte passes the direction's fault,
 * is read again with the receiver's format to yield framing or parity errors, and is staged until
 * no byte follows within one character time, a chunk limit is reached, or a converter's hand-over
 * timer ends; then it goes to the receiving port in one delivery. The line builds two ports of its
 * own, which attached ports replace.
 */
#include "platform/sim/sim_line.h"

#include <algorithm>
#include <bit>
#include <set>

#include "platform/sim/sim_platform_impl.h"

namespace platform::sim {

namespace {

// A port's character format captured when a byte is sent; socket means no wire time and no frame
// errors.
struct Format {
  std::uint32_t baud = 0;
  int bits = 8;
  Parity parity = Parity::None;
  int stop = 1;
  bool socket = false;
};

Format FormatOf(const SimPort& p) {
  return {p.Baud(), p.DataBits(), p.GetParity(), p.StopBits(),
          p.GetDeviceLayer() == DeviceLayer::Socket};
}

// Start bit, data bits, optional parity bit and stop bits: 8N1 gives 10, 7E2 gives 11.
int FrameBits(const Format& f) { return 1 + f.bits + (f.parity == Parity::None ? 0 : 1) + f.stop; }

// Zero for sockets, so only socket bytes arriving at the same instant share a delivery.
std::uint64_t CharTime(const Format& f) {
  return f.socket ? 0 : CharTimeMicros(f.baud, f.bits, f.parity, f.stop);
}

// 5 bits gives 0x1F; 8 or more gives 0xFF.
unsigned DataMask(int bits) { return bits >= 8 ? 0xFFu : (1u << bits) - 1u; }

// Data 0x07 has three ones: Even gives 1, Odd gives 0.
int ParityBit(unsigned data, int bits, Parity p) {
  const int ones = std::popcount(data & DataMask(bits)) & 1;
  switch (p) {
    case Parity::Even: return ones;
    case Parity::Odd: return ones ^ 1;
    case Parity::Mark: return 1;
    case Parity::Space: return 0;
    case Parity::None: break;
  }
  return 0;
}

// The difference is scaled by 100 in 64 bits: 9600 against 9900 gives 30000 > 28800, a mismatch;
// 9600 against 9800 gives 20000, no mismatch.
bool BaudMismatch(std::uint32_t sent, std::uint32_t got) {
  const std::uint64_t diff = sent > got ? sent - got : got - sent;
  return diff * 100 > std::uint64_t(sent) * 3;
}

struct Received {
  std::uint8_t byte;
  bool framing = false;
  bool parity = false;
};

// What the receiving UART reads from one frame of the sender: the sender's
// bits followed by an idle (mark) line, read with the receiver's format.
Received ReadFrame(std::uint8_t b, const Format& tx, const Format& rx) {
  if (tx.socket || rx.socket) return {b};
  // At mismatched rates the byte is garbled by a fixed XOR, cut to the receiver's data bits, and
  // always flagged as a framing error.
  if (BaudMismatch(tx.baud, rx.baud))
    return {static_cast<std::uint8_t>((b ^ 0xA5u) & DataMask(rx.bits)), true, false};
  int line[24];
  int n = 0;
  const unsigned data = b & DataMask(tx.bits);
  for (int i = 0; i < tx.bits; ++i) line[n++] = (data >> i) & 1;
  if (tx.parity != Parity::None) line[n++] = ParityBit(data, tx.bits, tx.parity);
  while (n < 24) line[n++] = 1;  // stop bits and idle line

  Received r{0};
  int i = 0;
  unsigned got = 0;
  // The receiver takes the sender's levels in order, so formats can disagree: 0x43 sent as 7E1 has
  // parity bit 1, and an 8N1 receiver reads it as its eighth data bit, getting 0xC3.
  for (int k = 0; k < rx.bits; ++k) got |= unsigned(line[i++]) << k;
  r.byte = static_cast<std::uint8_t>(got);
  if (rx.parity != Parity::None) r.parity = line[i++] != ParityBit(got, rx.bits, rx.parity);
  // The first stop slot must be a mark; it is 0 only when the sender's frame is longer, e.g. 0x00
  // sent as 8N1 and read as 7N1.
  r.framing = line[i] == 0;
  return r;
}

}  // namespace

struct SimLine::Impl {
  // Times are simulated microseconds; event is kept so FlushOut can cancel the arrival.
  struct WireByte {
    std::uint8_t byte;
    Format fmt;
    std::uint64_t start;
    std::uint64_t arrive;
    std::uint64_t event;
  };
  // One direction, indexed by the sending end.
  struct Direction {
    std::deque<WireByte> queue;
    std::uint64_t busyUntil = 0;
    // Bits of back-to-back characters are summed from burstStart, so per-byte rounding does not
    // add up over a burst.
    std::uint64_t burstStart = 0;
    std::uint64_t burstBits = 0;
    Format burstFmt;
    std::string staged;
    bool framing = false;
    bool parity = false;
    // Counts bytes sent since the fault was set; passed to the fault's gap function.
    std::size_t index = 0;
    LineFault fault;
    std::size_t maxChunk = SimLine::kDefaultDeliveryChunk;  // 0: a whole burst is one chunk
    bool pty = false;                // no wire time, each block put is one hand-over
    std::uint64_t handOverDelay = 0;  // a converter's latency timer; 0: none
    bool handOverDue = false;        // a held hand-over is scheduled
  };

  SimLine* self;
  SimPlatform& platform;
  SimPlatform::Impl& p;
  std::unique_ptr<SimPort> own[2];
  // ends holds the ports currently attached, own or external; own keeps the two built with the
  // line.
  SimPort* ends[2] = {nullptr, nullptr};
  Direction dir[2];
  static constexpr std::size_t kKeptLimit = 4096;
  bool keepWhileClosed[2] = {false, false};
  std::string kept[2];  // bytes that reached a closed end, by end
  // Ids of pending Later events, so the destructor can cancel them.
  std::set<std::uint64_t> misc;  // notifications not tied to a byte

  Impl(SimLine* s, SimPlatform& pl, SimPlatform::Impl& pi) : self(s), platform(pl), p(pi) {}

  // The id is shared because the lambda exists before Schedule returns it; on running, the lambda
  // drops its id from misc.
  std::uint64_t Later(std::uint64_t at, std::function<void()> fn) {
    auto id = std::make_shared<std::uint64_t>(0);
    *id = p.Schedule(at, [this, id, fn = std::move(fn)] {
      misc.erase(*id);
      fn();
    });
    misc.insert(*id);
    return *id;
  }

  std::uint64_t ArrivalTime(Direction& d, const Format& f, std::uint64_t start) {
    // Sockets add 100 µs latency and no wire time.
    if (f.socket) return std::max(start, p.now + 100);
    const bool sameFormat = d.burstFmt.baud == f.baud && d.burstFmt.bits == f.bits &&
                            d.burstFmt.parity == f.parity && d.burstFmt.stop == f.stop;
    // A gap before start, a change of format or a reset by FlushOut starts a new burst.
    if (start > d.busyUntil || !sameFormat || d.burstBits == 0) {
      d.burstStart = start;
      d.burstBits = 0;
      d.burstFmt = f;
    }
    d.burstBits += FrameBits(f);
    // Exact bit timing across a burst, rounded up to the microsecond.
    return d.burstStart + (d.burstBits * 1000000ull + f.baud - 1) / f.baud;
  }

  // Nothing is sent without a sending end or at 0 baud on serial; pseudo-terminal directions skip
  // wire timing.
  void Send(int from, const std::string& bytes) {
    SimPort* tx = ends[from];
    if (!tx) return;
    Direction& d = dir[from];
    const Format f = FormatOf(*tx);
    if (d.pty) {
      SendAtOnce(from, bytes);
      return;
    }
    if (!f.socket && f.baud == 0) return;  // a line at 0 baud carries nothing
    for (unsigned char c : bytes) {
      std::uint64_t start = std::max(p.now, d.busyUntil);
      // A gap makes start exceed busyUntil, which also begins a new burst.
      auto gapFn = d.fault.gapBefore;
      if (gapFn) start += gapFn(d.index);
      ++d.index;
      const std::uint64_t arrive = ArrivalTime(d, f, start);
      d.busyUntil = arrive;
      WireByte w{c, f, start, arrive, 0};
      w.event = p.Schedule(arrive, [this, from] { Arrive(from); });
      d.queue.push_back(w);
    }
  }

  // A byte the fault lets through to the far end (a filter may change it).
  static bool Heard(const Direction& d, std::uint8_t& b) {
    // Silence drops everything; the filter may change b or reject it.
    return !d.fault.silence && (!d.fault.filter || d.fault.filter(b));
  }

  // A byte for an end with no open port: kept when that end keeps them.
  void KeepWhileClosed(int from, std::uint8_t b) {
    if (keepWhileClosed[1 - from] && kept[1 - from].size() < kKeptLimit) kept[1 - from].push_back(static_cast<char>(b));
  }

  // A pseudo-terminal: the block is there as soon as it is written.
  void SendAtOnce(int from, const std::string& bytes) {
    // Scheduled at the current time rather than run inline, so delivery never happens inside
    // Send's caller.
    Later(p.now, [this, from, bytes] {
      Direction& d = dir[from];
      SimPort* rx = ends[1 - from];
      for (char c : bytes) {
        auto b = static_cast<std::uint8_t>(c);
        if (!Heard(d, b)) continue;
        if (rx && rx->IsOpen())
          d.staged.push_back(static_cast<char>(b));
        else
          KeepWhileClosed(from, b);
      }
      DeliverStaged(from);
    });
  }

  // A converter holds what came until its latency timer runs out.
  void HoldForHandOver(int from, std::uint64_t firstArrived) {
    Direction& d = dir[from];
    // Only the first byte of a batch sets the timer; bytes arriving later join the delivery when
    // it fires.
    if (d.handOverDue) return;
    d.handOverDue = true;
    Later(firstArrived + d.handOverDelay, [this, from] {
      dir[from].handOverDue = false;
      DeliverStaged(from);
    });
  }

  // Takes the queue front, so arrival events must fire in queue order.
  void Arrive(int from) {
    Direction& d = dir[from];
    const WireByte w = d.queue.front();
    d.queue.pop_front();
    std::uint8_t b = w.byte;
    const bool keep = Heard(d, b);
    SimPort* rx = ends[1 - from];
    if (keep && rx && rx->IsOpen()) {
      const Received r = ReadFrame(b, w.fmt, FormatOf(*rx));
      // A spoilt character is reported where it stands: the good bytes
      // before it go out as a delivery of their own.
      if ((r.framing || r.parity) && !d.framing && !d.parity) DeliverStaged(from);
      d.staged.push_back(static_cast<char>(r.byte));
      d.framing |= r.framing;
      d.parity |= r.parity;
    } else if (keep) {
      KeepWhileClosed(from, b);
    }
    // With a hand-over delay, chunk limits and character gaps are ignored: everything staged waits
    // for the timer.
    if (d.handOverDelay != 0) {
      if (!d.staged.empty()) HoldForHandOver(from, w.arrive);
      return;
    }
    // Bytes following within one character time join the same delivery,
    // up to the driver's chunk size.
    if (d.maxChunk != 0 && d.staged.size() >= d.maxChunk) {
      DeliverStaged(from);
      return;
    }
    // A next byte due no later than one character time after this one keeps the delivery open.
    if (!d.queue.empty() && d.queue.front().arrive - w.arrive <= CharTime(w.fmt)) return;
    DeliverStaged(from);
  }

  // The flags are reset with the chunk. A receiver that closed in the meantime loses the chunk; it
  // is not kept.
  void DeliverStaged(int from) {
    Direction& d = dir[from];
    if (d.staged.empty()) return;
    std::string chunk;
    chunk.swap(d.staged);
    const bool framing = d.framing, parity = d.parity;
    d.framing = d.parity = false;
    SimPort* rx = ends[1 - from];
    if (rx && rx->IsOpen()) rx->Deliver(chunk, framing, parity);
  }

  // Cancels from the back only bytes not yet started; a byte already on the wire still arrives.
  void FlushOut(int from) {
    Direction& d = dir[from];
    while (!d.queue.empty() && d.queue.back().start > p.now) {
      p.Cancel(d.queue.back().event);
      d.queue.pop_back();
    }
    d.busyUntil = d.queue.empty() ? std::min(d.busyUntil, p.now) : d.queue.back().arrive;
    // The next byte sent starts a new burst.
    d.burstBits = 0;
    // No arrival is left to deliver staged bytes, so a scheduled event does it.
    if (d.queue.empty() && !d.staged.empty()) Later(p.now, [this, from] { DeliverStaged(from); });
  }

  bool Owns(const SimPort* port) const { return port == own[0].get() || port == own[1].get(); }
};

// Only end 1 is opened here; end 0 stays closed until opened.
SimLine::SimLine(SimPlatform& platform) : impl_(std::make_unique<Impl>(this, platform, *platform.impl_)) {
  impl_->own[0] = std::make_unique<SimPort>(platform);
  impl_->own[1] = std::make_unique<SimPort>(platform);
  impl_->own[0]->AttachTo(this, 0);
  impl_->own[1]->AttachTo(this, 1);
  impl_->own[1]->Open();
}

// Every pending event is cancelled so none runs against the freed Impl.
SimLine::~SimLine() {
  for (auto& d : impl_->dir)
    for (auto& w : d.queue) impl_->p.Cancel(w.event);
  for (auto id : impl_->misc) impl_->p.Cancel(id);
  for (SimPort* e : impl_->ends)
    if (e && !impl_->Owns(e)) e->Detach();
  for (auto& o : impl_->own) o->Detach();
}

// The attached port, or the line's own one when none is attached.
SimPort& SimLine::A() { return impl_->ends[0] ? *impl_->ends[0] : *impl_->own[0]; }
SimPort& SimLine::B() { return impl_->ends[1] ? *impl_->ends[1] : *impl_->own[1]; }

// from & 1 folds any value onto 0 or 1; index resets so gapBefore counts from the next byte.
void SimLine::SetFault(int from, LineFault fault) {
  impl_->dir[from & 1].fault = std::move(fault);
  impl_->dir[from & 1].index = 0;
}

void SimLine::SetDeliveryChunk(int from, std::size_t bytes) { impl_->dir[from & 1].maxChunk = bytes; }
void SimLine::SetPtyDelivery(int from, bool on) { impl_->dir[from & 1].pty = on; }
void SimLine::SetHandOverDelay(int from, std::uint64_t micros) { impl_->dir[from & 1].handOverDelay = micros; }

// Turning keeping off discards what was kept.
void SimLine::SetKeepWhileClosed(int end, bool on) {
  impl_->keepWhileClosed[end & 1] = on;
  if (!on) impl_->kept[end & 1].clear();
}

std::string SimLine::TakeKept(int end) {
  std::string out;
  out.swap(impl_->kept[end & 1]);
  return out;
}

void SimLine::ClearFaults() {
  for (auto& d : impl_->dir) {
    d.fault = LineFault{};
    d.index = 0;
  }
}

void SimLine::Send(int fromEnd, const std::string& bytes) { impl_->Send(fromEnd & 1, bytes); }

// end is not masked here, so it must be 0 or 1. With both ends present, each learns the other's
// DTR, RTS and DCD.
void SimLine::Attach(int end, SimPort* port) {
  impl_->ends[end] = port;
  port->AttachTo(this, end);
  if (SimPort* other = impl_->ends[1 - end]) {
    port->PeerLines(other->DTR(), other->RTS(), other->DCDOut());
    other->PeerLines(port->DTR(), port->RTS(), port->DCDOut());
  }
}

// The remaining peer sees its modem lines drop; a socket peer is also told of the disconnection
// 100 µs later.
void SimLine::Detach(int end) {
  SimPort* port = impl_->ends[end];
  if (!port) return;
  impl_->ends[end] = nullptr;
  const bool socket = port->GetDeviceLayer() == DeviceLayer::Socket;
  if (!impl_->Owns(port)) port->Detach();
  SimPort* other = impl_->ends[1 - end];
  if (!other) return;
  other->PeerLines(false, false, false);
  if (!socket) return;
  // The peer of a closed connection learns it a moment later.
  impl_->Later(impl_->p.now + 100, [this, other, end] {
    // Nothing happens if another port took that end in between.
    if (impl_->ends[1 - end] != other) return;
    const bool own = impl_->Owns(other);
    // An external peer is detached, and closed when it is a client; the line's own port stays
    // attached.
    if (!own) impl_->ends[1 - end] = nullptr;
    if (!own) other->Detach();
    if (!own && other->GetSocketMode() == SocketMode::Client) other->Close();
    auto fn = other->OnWsDisconnect;
    if (fn) fn();
  });
}

SimPort* SimLine::End(int end) const { return impl_->ends[end & 1]; }
std::uint64_t SimLine::BusyUntil(int fromEnd) const { return impl_->dir[fromEnd & 1].busyUntil; }

void SimLine::LinesChanged(int fromEnd) {
  SimPort* from = impl_->ends[fromEnd & 1];
  SimPort* other = impl_->ends[1 - (fromEnd & 1)];
  if (from && other) other->PeerLines(from->DTR(), from->RTS(), from->DCDOut());
}

// Bytes sent from this end that have not arrived yet.
std::size_t SimLine::Pending(int fromEnd) const { return impl_->dir[fromEnd & 1].queue.size(); }
void SimLine::FlushOut(int fromEnd) { impl_->FlushOut(fromEnd & 1); }
bool SimLine::Owns(const SimPort* port) const { return impl_->Owns(port); }

}  // namespace platform::sim
