/*
 * Joins a simulated socket to an optional far serial port, passing bytes both ways and logging
 * them. In GPRS mode, OnSocket swallows runs of NUL bytes and counts each run of syncPacketSize as
 * one synchronising packet.
 */
#include "tests/sim/tcp_gateway.h"

#include "tests/sim/peer_kit.h"

namespace corvant::sim {

TcpGateway::TcpGateway(platform::Platform&, platform::Port& socket, platform::Port* far, TcpGatewayConfig config)
    : socket_(socket), far_(far), config_(config) {
  socket_.OnTriggerAvail = [this](std::size_t) { OnSocket(); };
  if (far_) far_->OnTriggerAvail = [this](std::size_t) { OnFar(); };
}

TcpGateway::~TcpGateway() {
  socket_.OnTriggerAvail = nullptr;
  if (far_) far_->OnTriggerAvail = nullptr;
}

void TcpGateway::Close() { socket_.Close(); }

void TcpGateway::OnSocket() {
  const std::string bytes = socket_.GetAll();
  std::string pass;
  for (char c : bytes) {
    if (config_.gprs && c == '\0') {
      // nulRun_ persists between reads, so a packet split across TCP chunks still counts once it
      // completes.
      if (++nulRun_ == config_.syncPacketSize) {
        ++syncPackets_;
        nulRun_ = 0;
      }
      continue;
    }
    // A short run of NULs was data after all.
    if (nulRun_ > 0) pass.append(nulRun_, '\0');
    nulRun_ = 0;
    pass.push_back(c);
  }
  // Nothing is forwarded while all bytes read so far are NULs still counting toward a packet.
  if (pass.empty()) return;
  toFar_ += pass;
  if (far_) Put(*far_, pass);
}

void TcpGateway::OnFar() {
  const std::string bytes = far_->GetAll();
    // fromFar_ logs bytes only when Put reports that they reached the socket.
    if (Put(socket_, bytes)) fromFar_ += bytes;
}

}  // namespace corvant::sim
