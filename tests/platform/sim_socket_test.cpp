/*
 * Drives simulated TCP ports on a SimPlatform: a client-mode port dials a SimSocketServer or a
 * server-mode port placed at an address and port string, and connecting, data and hang-ups arrive
 * as events only once the clock is pumped. A client that cannot connect learns it through
 * OnWsError, while a second listener on a taken address throws from Open. A server serving many
 * clients reports each by ClientId through its own hooks, and SimSocketPair gives two ends
 * connected from the start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/sim/sim_line.h"

using namespace platform;
using namespace platform::sim;

namespace {

// Collects one port's single-connection events; data gathers everything the port held at each
// trigger.
struct Events {
  int connects = 0, disconnects = 0;
  std::vector<int> errors;
  std::string data;
  void Watch(Port& port) {
    port.OnWsConnect = [this] { ++connects; };
    port.OnWsDisconnect = [this] { ++disconnects; };
    port.OnWsError = [this](int code) { errors.push_back(code); };
    // The handler keeps a reference to the port, so the port must outlive any event it can still
    // raise.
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
  // Open returns before the connection is made; the two pumped milliseconds let it complete.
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
  // Port 502 has a refusing server and 503 has none; both give the same single error code and
  // leave the port closed.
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
  // A second listener on the same address fails at Open with an exception, unlike a client that
  // cannot connect.
  EXPECT_THROW(second->Open(), PortOpenError);

  for (int round = 1; round <= 2; ++round) {
    Events clientEvents;
    auto client = Client(p, "4059");
    clientEvents.Watch(*client);
    client->Open();
    p.RunFor(2);
    EXPECT_EQ(serverEvents.connects, round);
    EXPECT_EQ(clientEvents.connects, 1);
    // The listener writes to whichever client is connected this round, and stays open when that
    // client leaves.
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
  // Once the listener is closed nothing accepts on 4059, and the late client gets the same error
  // as a refused one.
  EXPECT_EQ(lateEvents.errors, std::vector<int>{10061});
}

// What a server serving several clients sees of them, by client id.
struct ClientEvents {
  std::vector<ClientId> connected, left;
  std::map<ClientId, std::string> data;
  void Watch(Port& server) {
    server.OnClientConnect = [this](ClientId id) { connected.push_back(id); };
    server.OnClientDisconnect = [this](ClientId id) { left.push_back(id); };
    server.OnClientData = [this, &server](ClientId id, std::size_t) { data[id] += server.ReadClient(id); };
    // With many clients served these single-client hooks must stay silent, so firing one fails the
    // test.
    server.OnWsConnect = [] { ADD_FAILURE() << "single-client event"; };
    server.OnTriggerAvail = [](std::size_t) { ADD_FAILURE() << "single-client event"; };
  }
};

TEST(SimSocket, ServerServingManyClientsKeepsEachApart) {
  SimPlatform p;
  auto server = p.CreatePort();
  server->SetDeviceLayer(DeviceLayer::Socket);
  server->SetSocketMode(SocketMode::Server);
  server->SetSocketAddress("127.0.0.1");
  server->SetSocketPort("502");
  server->SetServeManyClients(true);
  ClientEvents seen;
  seen.Watch(*server);
  server->Open();

  Events aEvents, bEvents, cEvents;
  auto a = Client(p, "502"), b = Client(p, "502"), c = Client(p, "502");
  aEvents.Watch(*a);
  bEvents.Watch(*b);
  cEvents.Watch(*c);
  a->Open();
  b->Open();
  c->Open();
  p.RunFor(2);
  ASSERT_EQ(seen.connected.size(), 3u);
  EXPECT_EQ(aEvents.connects + bEvents.connects + cEvents.connects, 3);
  const ClientId ia = seen.connected[0], ib = seen.connected[1], ic = seen.connected[2];
  // Ids are nonzero and differ for each connection.
  EXPECT_TRUE(ia != 0 && ia != ib && ib != ic && ia != ic);

  a->PutString("from a");
  b->PutString("from b");
  p.RunFor(1);
  EXPECT_EQ(seen.data[ia], "from a");
  EXPECT_EQ(seen.data[ib], "from b");
  // Sending in reverse order checks that each block reaches only the client with that id.
  server->PutBlockTo(ib, "to b");
  server->PutBlockTo(ia, "to a");
  p.RunFor(1);
  EXPECT_EQ(aEvents.data, "to a");
  EXPECT_EQ(bEvents.data, "to b");

  server->CloseClient(ia);  // the server ends one: no event at the server, a disconnect at the client
  b->Close();               // a client leaves by itself: an event at the server
  p.RunFor(1);
  EXPECT_EQ(aEvents.disconnects, 1);
  EXPECT_FALSE(a->IsOpen());
  EXPECT_EQ(seen.left, std::vector<ClientId>{ib});
  EXPECT_THROW(server->PutBlockTo(ia, "gone"), PortError);
  // Nothing is left to read for a client that has gone.
  EXPECT_EQ(server->ReadClient(ib), "");

  auto d = Client(p, "502");  // a new client gets a new id
  d->Open();
  p.RunFor(2);
  ASSERT_EQ(seen.connected.size(), 4u);
  // Appearing once among the four connects shows the new id repeats none of the earlier ones.
  EXPECT_EQ(std::count(seen.connected.begin(), seen.connected.end(), seen.connected[3]), 1);

  server->Close();  // closing the server ends every client
  p.RunFor(1);
  EXPECT_EQ(cEvents.disconnects, 1);
  EXPECT_FALSE(c->IsOpen());
  EXPECT_FALSE(d->IsOpen());
}

TEST(SimSocket, PairIsConnectedWithoutWireTime) {
  SimPlatform p;
  SimSocketPair pair(p);
  Events a, b;
  a.Watch(pair.client());
  b.Watch(pair.server());
  // A thousand bytes arrive within one millisecond, with no Open and no connect step.
  pair.client().PutString(std::string(1000, 'x'));
  p.RunFor(1);
  EXPECT_EQ(b.data.size(), 1000u);
  pair.server().PutString("ok");
  p.RunFor(1);
  EXPECT_EQ(a.data, "ok");
}
