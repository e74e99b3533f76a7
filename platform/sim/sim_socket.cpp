#include <map>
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

  // Clients of a listening port that serves several at once: the server
  // side of each is the line's own end B.
  std::map<ClientId, SimLine*> clients;
  ClientId nextClient = 1;

  // Forgets the client and closes its server side, without events.
  void Drop(ClientId id) {
    auto it = clients.find(id);
    if (it == clients.end()) return;
    SimPort& side = it->second->B();
    clients.erase(it);
    side.OnTriggerAvail = nullptr;
    side.OnWsDisconnect = nullptr;
    side.Close();
  }

  SimLine* Accept(SimPort& listener, SimPort& client) {
    SimLine& line = NewListenerLine();
    line.Attach(0, &client);
    const ClientId id = nextClient++;
    clients[id] = &line;
    SimPort& side = line.B();
    side.OnTriggerAvail = [&listener, id](std::size_t n) {
      if (auto fn = listener.OnClientData) fn(id, n);
    };
    side.OnWsDisconnect = [this, &listener, id] {
      Drop(id);
      if (auto fn = listener.OnClientDisconnect) fn(id);
    };
    if (auto fn = listener.OnClientConnect) fn(id);
    return &line;
  }

  static SimLine& Prepare(SimLine& line) {
    line.A().SetDeviceLayer(DeviceLayer::Socket);
    line.B().SetDeviceLayer(DeviceLayer::Socket);
    line.B().SetSocketMode(SocketMode::Server);
    return line;
  }
};

SimSocketServer::SimSocketServer(SimPlatform& platform)
    : impl_(std::make_unique<Impl>(Impl{platform, {}, {}, {}, 1})) {}

SimSocketServer::~SimSocketServer() {
  auto& servers = impl_->platform.impl_->servers;
  for (auto it = servers.begin(); it != servers.end();)
    it = it->second == this ? servers.erase(it) : std::next(it);
}

SimLine* SimSocketServer::Connect(SimPort& client) {
  if (refuse) return nullptr;
  if (SimPort* listener = impl_->ListeningPort(this)) {
    if (listener->IsOpen() && listener->ServesManyClients()) return impl_->Accept(*listener, client);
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

std::string SimSocketServer::ReadClient(ClientId id) {
  auto it = impl_->clients.find(id);
  return it == impl_->clients.end() ? std::string() : it->second->B().GetAll();
}

void SimSocketServer::PutBlockTo(ClientId id, const std::string& bytes) {
  auto it = impl_->clients.find(id);
  if (it == impl_->clients.end()) throw PortError("no such client");
  it->second->B().PutBlock(bytes);
}

void SimSocketServer::CloseClient(ClientId id) { impl_->Drop(id); }

void SimSocketServer::CloseClients() {
  while (!impl_->clients.empty()) impl_->Drop(impl_->clients.begin()->first);
}

SimSocketPair::SimSocketPair(SimPlatform& platform) : line(platform) {
  line.A().SetDeviceLayer(DeviceLayer::Socket);
  line.B().SetDeviceLayer(DeviceLayer::Socket);
  line.B().SetSocketMode(SocketMode::Server);
  line.A().Open();
}

}  // namespace platform::sim
