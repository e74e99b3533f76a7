#include <gtest/gtest.h>

#include "platform/sim/sim_line.h"

using namespace platform;
using namespace platform::sim;

namespace {

struct Events {
  int connects = 0, disconnects = 0;
  std::vector<int> errors;
  std::string data;
  void Watch(Port& port) {
    port.OnWsConnect = [this] { ++connects; };
    port.OnWsDisconnect = [this] { ++disconnects; };
    port.OnWsError = [this](int code) { errors.push_back(code); };
    port.OnTriggerAvail = [this, &port](std::size_t) { data += port.GetAll(); };
  }
};

std::unique_ptr<Port> Client(SimPlatform& p, const std::string& port) {
  auto c = p.CreatePort();
  c->SetDeviceLayer(DeviceLayer::Socket);
  c->SetSocketMode(SocketMode::Client);
  c->SetSocketAddress("127.0.0.1");
  c->SetSocketPort(port);
  return c;
}

}  // namespace

TEST(SimSocket, ClientConnectsExchangesAndDisconnects) {
  SimPlatform p;
  SimSocketServer server(p);
  p.PlaceServer("127.0.0.1", "502", &server);
  SimPort* peer = nullptr;
  Events peerEvents, clientEvents;
  server.OnAccept = [&](SimPort& side) {
    peer = &side;
    peerEvents.Watch(side);
  };
  auto client = Client(p, "502");
  clientEvents.Watch(*client);
  client->Open();
  EXPECT_EQ(clientEvents.connects, 0);  // connecting takes a moment
  p.RunFor(2);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(clientEvents.connects, 1);

  client->PutString("ask");
  p.RunFor(1);
  EXPECT_EQ(peerEvents.data, "ask");
  peer->PutString("answer");
  p.RunFor(1);
  EXPECT_EQ(clientEvents.data, "answer");

  client->Close();
  p.RunFor(1);
  EXPECT_EQ(peerEvents.disconnects, 1);

  client->Open();  // and again
  p.RunFor(2);
  EXPECT_EQ(clientEvents.connects, 2);
  peer->Close();  // the peer hangs up
  p.RunFor(1);
  EXPECT_EQ(clientEvents.disconnects, 1);
  EXPECT_FALSE(client->IsOpen());
}

TEST(SimSocket, RefusedOrMissingServerReportsAnErrorNotAnException) {
  SimPlatform p;
  SimSocketServer server(p);
  server.refuse = true;
  p.PlaceServer("127.0.0.1", "502", &server);
  for (const char* port : {"502", "503"}) {
    Events ev;
    auto client = Client(p, port);
    ev.Watch(*client);
    EXPECT_NO_THROW(client->Open());
    p.RunFor(5);
    EXPECT_EQ(ev.errors, std::vector<int>{10061}) << port;
    EXPECT_EQ(ev.connects, 0);
    EXPECT_FALSE(client->IsOpen());
  }
}

TEST(SimSocket, ServerModePortAcceptsOneClientAfterAnother) {
  SimPlatform p;
  auto listener = p.CreatePort();
  listener->SetDeviceLayer(DeviceLayer::Socket);
  listener->SetSocketMode(SocketMode::Server);
  listener->SetSocketAddress("127.0.0.1");
  listener->SetSocketPort("4059");
  Events serverEvents;
  serverEvents.Watch(*listener);
  listener->Open();

  auto second = p.CreatePort();
  second->SetDeviceLayer(DeviceLayer::Socket);
  second->SetSocketMode(SocketMode::Server);
  second->SetSocketAddress("127.0.0.1");
  second->SetSocketPort("4059");
  EXPECT_THROW(second->Open(), PortOpenError);

  for (int round = 1; round <= 2; ++round) {
    Events clientEvents;
    auto client = Client(p, "4059");
    clientEvents.Watch(*client);
    client->Open();
    p.RunFor(2);
    EXPECT_EQ(serverEvents.connects, round);
    EXPECT_EQ(clientEvents.connects, 1);
    listener->PutString("hi");
    p.RunFor(1);
    EXPECT_EQ(clientEvents.data, "hi");
    client->Close();
    p.RunFor(1);
    EXPECT_EQ(serverEvents.disconnects, round);
    EXPECT_TRUE(listener->IsOpen());
  }

  listener->Close();
  auto late = Client(p, "4059");
  Events lateEvents;
  lateEvents.Watch(*late);
  late->Open();
  p.RunFor(2);
  EXPECT_EQ(lateEvents.errors, std::vector<int>{10061});
}

TEST(SimSocket, PairIsConnectedWithoutWireTime) {
  SimPlatform p;
  SimSocketPair pair(p);
  Events a, b;
  a.Watch(pair.client());
  b.Watch(pair.server());
  pair.client().PutString(std::string(1000, 'x'));
  p.RunFor(1);
  EXPECT_EQ(b.data.size(), 1000u);
  pair.server().PutString("ok");
  p.RunFor(1);
  EXPECT_EQ(a.data, "ok");
}
