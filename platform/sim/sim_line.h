#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/port.h"
#include "platform/sim/sim_platform.h"

namespace platform::sim {

// A port object of the simulation backend. Engines get one from
// SimPlatform::CreatePort; simulated meters use SimLine::B() directly.
class SimPort : public Port {
 public:
  explicit SimPort(SimPlatform& platform);
  ~SimPort() override;
  void Open() override;
  void Close() override;
  bool IsOpen() const override;
  void PutBlock(const std::string& bytes) override;
  int GetChar() override;
  std::size_t InBuffUsed() const override;
  void FlushIn() override;
  void FlushOut() override;
  bool CTS() const override;
  bool DSR() const override;
  bool DCD() const override;
  std::string ReadClient(ClientId id) override;
  void PutBlockTo(ClientId id, const std::string& bytes) override;
  void CloseClient(ClientId id) override;

  // The device goes away under the open port (an unplugged converter): from
  // the next message pumping on, the port is closed and OnPortLost fires.
  void Lose(const std::string& why = "device unplugged");
  // Bytes put so far that are still on their way (not yet on the wire).
  std::size_t OutPending() const;
  // Everything this port ever sent, for assertions.
  const std::string& SentLog() const { return sentLog_; }
  void ClearSentLog() { sentLog_.clear(); }
  // Called when the far end's DTR, RTS or DCD changes, or the far end goes
  // away (RTS, unlike the others, shows only as CTS and fires no OnModemLines).
  std::function<void()> OnPeerLines;

  // Used by SimLine.
  void AttachTo(SimLine* line, int end);
  void Detach();
  void Deliver(const std::string& chunk, bool lineErrorFraming, bool lineErrorParity);
  void PeerLines(bool dtr, bool rts, bool dcd);
  SimLine* Line() const { return line_; }

 protected:
  void SettingsChanged() override;
  void LinesChanged() override;

 private:
  SimPlatform& platform_;
  SimLine* line_ = nullptr;
  int end_ = -1;
  bool open_ = false;
  bool peerRts_ = false;
  bool peerDtr_ = false;
  bool peerDcd_ = false;
  std::deque<char> in_;
  std::string sentLog_;
  std::uint64_t serverClient_ = 0;
  std::uint64_t lossEvent_ = 0;
  std::uint64_t keptNotice_ = 0;
  void TakeKeptInput();
  SimSocketServer* Listener() const;
  friend class SimSocketServer;
};

// Fault injection on one direction of a line: a function that sees each byte
// as it reaches the far end and may drop, change, delay or split the stream.
struct LineFault {
  // Return false to drop the byte; may change it in place.
  std::function<bool(std::uint8_t& byte)> filter;
  // Extra delay before the next byte arrives (microseconds), e.g. a pause
  // in the middle of an answer; called per byte, 0 = none.
  std::function<std::uint64_t(std::size_t index)> gapBefore;
  bool silence = false;  // nothing arrives at all
};

// A two-ended serial line. Each byte arrives at the other end after its
// character time at the sender's baud rate and format; consecutive bytes queue
// behind each other (a UART sends one at a time). Bytes arriving within one
// character time of each other are delivered together, at most
// kDefaultDeliveryChunk bytes at a time, as a serial driver does.
// When the two ends' baud rate, data bits or parity differ, the receiver gets
// what a real UART would: garbled bytes with framing errors for a baud or size
// mismatch, parity errors where the parity bit disagrees.
class SimLine {
 public:
  // What a serial driver typically hands over at a time (a UART's FIFO).
  static constexpr std::size_t kDefaultDeliveryChunk = 16;
  explicit SimLine(SimPlatform& platform);
  ~SimLine();

  SimPort& A();  // end A: the one a catalogue number is placed on
  SimPort& B();  // end B: the simulated meter's side (already usable, open)
  // Faults from end `from` (0 = A, 1 = B) to the other end.
  void SetFault(int from, LineFault fault);
  void ClearFaults();
  // The receiving driver hands bytes from `from` over in chunks of at most
  // `bytes` (a UART FIFO's trigger level), so a long burst arrives piece by
  // piece while it is still coming. The default is kDefaultDeliveryChunk;
  // 0 hands a whole burst over as one chunk.
  void SetDeliveryChunk(int from, std::size_t bytes);
  // The receiving end gets the bytes from `from` as a pseudo-terminal hands
  // them over: without wire time, each block put arriving at once and whole,
  // whatever the two ends' settings (a pty applies none of them).
  void SetPtyDelivery(int from, bool on);
  // The receiving end gets the bytes from `from` as a USB converter hands
  // them over: they cross the line at their character time, and the
  // converter holds what came until `micros` after the first byte it holds
  // (its latency timer), then hands it over at once. 0: off.
  void SetHandOverDelay(int from, std::uint64_t micros);
  // Bytes that reach end `end` while no port is open there are kept, as a
  // serial driver or adapter keeps what it received, and are waiting in the
  // next port opened on that end (up to 4096 bytes). Off by default: they
  // are lost.
  void SetKeepWhileClosed(int end, bool on);

  // Used by SimPort.
  void Send(int fromEnd, const std::string& bytes);
  void Attach(int end, SimPort* port);
  void Detach(int end);
  SimPort* End(int end) const;
  std::uint64_t BusyUntil(int fromEnd) const;
  void LinesChanged(int fromEnd);
  // Bytes from `fromEnd` not yet arrived at the other end.
  std::size_t Pending(int fromEnd) const;
  // Drops the bytes from `fromEnd` that have not started on the wire.
  void FlushOut(int fromEnd);
  // Takes the bytes kept for end `end` while it was closed.
  std::string TakeKept(int end);
  // True for the two ports the line itself owns (A() before an engine's port
  // is attached, and B()).
  bool Owns(const SimPort* port) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A listening TCP endpoint for simulated peers (e.g. a Modbus TCP meter) or
// for an engine's server-mode port. Each accepted client gets its own SimLine
// with zero wire time; the server side sees it through OnAccept.
class SimSocketServer {
 public:
  explicit SimSocketServer(SimPlatform& platform);
  ~SimSocketServer();
  // Called with the server-side port of a new client connection.
  std::function<void(SimPort& serverSide)> OnAccept;
  // Refuse connections (connection refused => OnWsError at the client).
  bool refuse = false;

  // Used by SimPort (client side). Returns the line joining the two.
  SimLine* Connect(SimPort& client);
  void Disconnect(SimPort& client);
  // Used by a server-mode SimPort that serves several clients.
  std::string ReadClient(ClientId id);
  void PutBlockTo(ClientId id, const std::string& bytes);
  void CloseClient(ClientId id);
  void CloseClients();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Test helper: a connected pair of socket-layer ports with no wire time.
struct SimSocketPair {
  explicit SimSocketPair(SimPlatform& platform);
  SimLine line;
  SimPort& client() { return line.A(); }
  SimPort& server() { return line.B(); }
};

}  // namespace platform::sim
