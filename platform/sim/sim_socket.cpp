#include <memory>
#include <vector>

#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform_impl.h"

namespace platform::sim {

struct SimSocketServer::Impl {
  SimPlatform& platform;
  std::vector<std::unique_ptr<SimLine>> lines;
  // Connections to a listening port; one whose two ends have both left is
  // freed when the next client comes, so a long run does not keep them all.
  std::vector<std::unique_ptr<SimLine>> listenerLines;

  // The server-mode SimPort this server listens for, if any.
  SimPort* ListeningPort(const SimSocketServer* self) const {
    for (auto& [port, server] : platform.impl_->listeners)
      if (server.get() == self) return const_cast<SimPort*>(port);
    return nullptr;
  }

  SimLine& NewLine() { return Prepare(*lines.emplace_back(std::make_unique<SimLine>(platform))); }

  SimLine& NewListenerLine() {
    std::erase_if(listenerLines, [](const std::unique_ptr<SimLine>& l) { return !l->End(0) && !l->End(1); });
    return Prepare(*listenerLines.emplace_back(std::make_unique<SimLine>(platform)));
  }

  static SimLine& Prepare(SimLine& line) {
    line.A().SetDeviceLayer(DeviceLayer::Socket);
    line.B().SetDeviceLayer(DeviceLayer::Socket);
    line.B().SetSocketMode(SocketMode::Server);
    return line;
  }
};

SimSocketServer::SimSocketServer(SimPlatform& platform)
    : impl_(std::make_unique<Impl>(Impl{platform, {}, {}})) {}

SimSocketServer::~SimSocketServer() {
  auto& servers = impl_->platform.impl_->servers;
  for (auto it = servers.begin(); it != servers.end();)
    it = it->second == this ? servers.erase(it) : std::next(it);
}

SimLine* SimSocketServer::Connect(SimPort& client) {
  if (refuse) return nullptr;
  if (SimPort* listener = impl_->ListeningPort(this)) {
    if (!listener->IsOpen() || listener->Line()) return nullptr;  // one client at a time
    SimLine& line = impl_->NewListenerLine();
    line.B().Close();
    line.Attach(1, listener);
    line.Attach(0, &client);
    if (auto fn = listener->OnWsConnect) fn();
    return &line;
  }
  SimLine& line = impl_->NewLine();
  line.Attach(0, &client);
  if (auto fn = OnAccept) fn(line.B());
  return &line;
}

void SimSocketServer::Disconnect(SimPort& client) { client.Close(); }

SimSocketPair::SimSocketPair(SimPlatform& platform) : line(platform) {
  line.A().SetDeviceLayer(DeviceLayer::Socket);
  line.B().SetDeviceLayer(DeviceLayer::Socket);
  line.B().SetSocketMode(SocketMode::Server);
  line.A().Open();
}

}  // namespace platform::sim
