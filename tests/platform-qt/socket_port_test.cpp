/*
 * Tests QtPort's socket layer over loopback TCP, using servers on a port the system chooses,
 * clients that connect to them, a raw POSIX listener that ends connections with a FIN or a reset,
 * and failures at open. Probe hooks a port's connect, disconnect, error and data callbacks and
 * gathers what arrives with GetAll, so tests can wait on its counters with PumpUntil. In
 * single-client mode the events come through OnWsConnect and OnTriggerAvail. With
 * SetServeManyClients, each client gets a ClientId and connect, data and disconnect events of its
 * own. A port closed by its owner fires no event on its own side.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <map>

#include "platform/qt/qt_port.h"
#include "qt_test_support.h"

namespace {

using platform::DeviceLayer;
using platform::SocketMode;
using platform::qt::QtPort;

// Counts a port's socket events and gathers what it receives.
struct Probe {
  // The callbacks capture this, so a Probe must not be copied or moved once built, or the
  // callbacks would still update the original.
  explicit Probe(QtPort& p) {
    p.OnWsConnect = [this] { ++connects; };
    p.OnWsDisconnect = [this] { ++disconnects; };
    p.OnWsError = [this](int code) { errors.push_back(code); };
    // Each call takes everything waiting, so data holds all received bytes in arrival order.
    p.OnTriggerAvail = [this, &p](std::size_t) { data += p.GetAll(); };
  }
  int connects = 0, disconnects = 0;
  std::vector<int> errors;
  std::string data;
};

// The address is always IPv4 loopback, and the port is passed as text so tests can give "0" or a
// word.
void MakeSocket(QtPort& p, SocketMode mode, const std::string& port) {
  p.SetDeviceLayer(DeviceLayer::Socket);
  p.SetSocketMode(mode);
  p.SetSocketAddress("127.0.0.1");
  p.SetSocketPort(port);
}

class SocketPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_test::EnsureApp();
    // Port "0" lets the system pick a free port, which is read back through ListeningPort.
    MakeSocket(server, SocketMode::Server, "0");
    server.Open();
    ASSERT_GT(server.ListeningPort(), 0);
  }
  QtPort server;
  // Declared after server, so server exists when the Probe hooks its callbacks.
  Probe serverEvents{server};
};

TEST_F(SocketPorts, ClientAndServerExchangeBytesAndTheServerTakesTheNextClient) {
  // Two rounds check that the server, still open, takes a new client after the first one leaves.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    QtPort client;
    Probe clientEvents(client);
    MakeSocket(client, SocketMode::Client, std::to_string(server.ListeningPort()));
    client.Open();
    // serverEvents.connects counts across rounds, so round n waits for n connects.
    ASSERT_TRUE(qt_test::PumpUntil([&] { return clientEvents.connects == 1 && serverEvents.connects == round; }));

    client.PutBlock(std::string("\x01\x04\x00\x00", 4));
    ASSERT_TRUE(qt_test::PumpUntil([&] { return serverEvents.data.size() == 4; }));
    EXPECT_EQ(serverEvents.data, std::string("\x01\x04\x00\x00", 4));
    server.PutBlock("answer");
    ASSERT_TRUE(qt_test::PumpUntil([&] { return clientEvents.data == "answer"; }));

    client.Close();  // closing by the owner fires no event of its own
    ASSERT_TRUE(qt_test::PumpUntil([&] { return serverEvents.disconnects == round; }));
    EXPECT_EQ(clientEvents.disconnects, 0);
    EXPECT_TRUE(server.IsOpen());
    // With its client gone, the server stays open but has nobody to write to, so PutBlock throws.
    EXPECT_THROW(server.PutBlock("nobody"), platform::PortError);
    // Cleared so that the next round's size check of 4 counts only new bytes.
    serverEvents.data.clear();
  }
}

// As on the serial port: bytes that came while the data handler pumped
// messages are announced when it returns, without new data to wake the socket.
TEST_F(SocketPorts, BytesThatCameWhileTheHandlerPumpedAreAnnouncedWhenItReturns) {
  QtPort client;
  Probe clientEvents(client);
  bool pumped = false;
  // This replaces the Probe's data handler: "678" is sent at 20 ms while the nested 200 ms loop
  // runs inside it.
  client.OnTriggerAvail = [&](std::size_t) {
    clientEvents.data += client.GetAll();
    if (pumped) return;
    pumped = true;
    QEventLoop nested;
    QTimer::singleShot(20, [&] { server.PutBlock("678"); });
    QTimer::singleShot(200, &nested, &QEventLoop::quit);
    nested.exec();
  };
  MakeSocket(client, SocketMode::Client, std::to_string(server.ListeningPort()));
  client.Open();
  ASSERT_TRUE(qt_test::PumpUntil([&] { return clientEvents.connects == 1 && serverEvents.connects == 1; }));
  server.PutBlock("12345");
  EXPECT_TRUE(qt_test::PumpUntil([&] { return clientEvents.data.size() >= 8; }, 1000)) << clientEvents.data;
  // Exactly eight bytes in order shows the late bytes were delivered once, after the first five.
  EXPECT_EQ(clientEvents.data, "12345678");
}

TEST(SocketServer, ServingManyClientsKeepsEachApart) {
  qt_test::EnsureApp();
  QtPort server;
  MakeSocket(server, SocketMode::Server, "0");
  server.SetServeManyClients(true);
  std::vector<platform::ClientId> connected, left;
  std::map<platform::ClientId, std::string> data;
  server.OnClientConnect = [&](platform::ClientId id) { connected.push_back(id); };
  server.OnClientDisconnect = [&](platform::ClientId id) { left.push_back(id); };
  // ReadClient returns only that client's bytes, so data is kept apart for each id.
  server.OnClientData = [&](platform::ClientId id, std::size_t) { data[id] += server.ReadClient(id); };
  server.OnWsConnect = [] { ADD_FAILURE() << "single-client event"; };
  server.OnTriggerAvail = [](std::size_t) { ADD_FAILURE() << "single-client event"; };
  server.Open();
  ASSERT_GT(server.ListeningPort(), 0);

  QtPort a, b;
  Probe aEvents(a), bEvents(b);
  MakeSocket(a, SocketMode::Client, std::to_string(server.ListeningPort()));
  MakeSocket(b, SocketMode::Client, std::to_string(server.ListeningPort()));
  a.Open();
  ASSERT_TRUE(qt_test::PumpUntil([&] { return connected.size() == 1 && aEvents.connects == 1; }));
  b.Open();  // served beside a, which stays silent
  ASSERT_TRUE(qt_test::PumpUntil([&] { return connected.size() == 2 && bEvents.connects == 1; }));
  const platform::ClientId ia = connected[0], ib = connected[1];
  EXPECT_NE(ia, ib);

  b.PutBlock("from b");
  ASSERT_TRUE(qt_test::PumpUntil([&] { return data[ib] == "from b"; }));
  server.PutBlockTo(ib, "to b");
  ASSERT_TRUE(qt_test::PumpUntil([&] { return bEvents.data == "to b"; }));
  a.PutBlock("from a");
  ASSERT_TRUE(qt_test::PumpUntil([&] { return data[ia] == "from a"; }));
  // a received nothing, so PutBlockTo(ib) reached b only.
  EXPECT_EQ(aEvents.data, "");

  server.CloseClient(ia);  // no event at the server, a disconnect at the client
  ASSERT_TRUE(qt_test::PumpUntil([&] { return aEvents.disconnects == 1; }));
  // Writing to the id of a closed client throws.
  EXPECT_THROW(server.PutBlockTo(ia, "gone"), platform::PortError);
  b.Close();
  // b closing itself fires OnClientDisconnect with its id, while a, which the server closed, added
  // nothing to left.
  ASSERT_TRUE(qt_test::PumpUntil([&] { return left.size() == 1; }));
  EXPECT_EQ(left, std::vector<platform::ClientId>{ib});
}

TEST_F(SocketPorts, ServerLeavingClosesTheClientWithADisconnect) {
  QtPort client;
  Probe clientEvents(client);
  MakeSocket(client, SocketMode::Client, std::to_string(server.ListeningPort()));
  client.Open();
  ASSERT_TRUE(qt_test::PumpUntil([&] { return clientEvents.connects == 1 && serverEvents.connects == 1; }));
  // Closing the server shows up at the client as one disconnect, not an error, and closes the
  // client.
  server.Close();
  ASSERT_TRUE(qt_test::PumpUntil([&] { return clientEvents.disconnects == 1; }));
  EXPECT_FALSE(client.IsOpen());
  EXPECT_TRUE(clientEvents.errors.empty());
}

// A bare listening socket, so a test can end the connection as it likes.
class RawPeer {
 public:
  // Binds loopback on port 0, then reads the chosen port back with getsockname; a backlog of 1
  // covers the one client.
  RawPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 1) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "no listening socket";
    port_ = ntohs(a.sin_port);
  }
  ~RawPeer() {
    if (peer_ >= 0) ::close(peer_);
    ::close(listen_);
  }
  int Port() const { return port_; }
  // Blocks until a client connects, so it is called only after the client's Open has started the
  // connect.
  bool Accept() { return (peer_ = ::accept(listen_, nullptr, nullptr)) >= 0; }
  void Send(const std::string& bytes) { ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
  // Ends the connection with a FIN, or with a reset (linger 0).
  void End(bool reset) {
    if (reset) {
      // Linger on with a zero timeout makes close send a reset instead of a FIN.
      const linger l{1, 0};
      ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(peer_);
    // Marked closed so the destructor does not close it a second time.
    peer_ = -1;
  }

 private:
  int listen_ = -1, peer_ = -1, port_ = 0;
};

// However the peer ends the connection, what it sent first arrives, then one
// disconnect; it is no error, and the client port is closed.
TEST(SocketClient, PeerEndingTheConnectionIsOneDisconnectAfterItsLastBytes) {
  qt_test::EnsureApp();
  // The same checks run for both endings: an orderly FIN first, then a reset.
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    RawPeer peer;
    QtPort client;
    Probe events(client);
    MakeSocket(client, SocketMode::Client, std::to_string(peer.Port()));
    client.Open();
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(qt_test::PumpUntil([&] { return events.connects == 1; }));
    peer.Send("last words");
    ASSERT_TRUE(qt_test::PumpUntil([&] { return events.data == "last words"; }));
    peer.End(reset);
    ASSERT_TRUE(qt_test::PumpUntil([&] { return events.disconnects == 1; }));
    // A further 50 ms of pumping gives a second disconnect or an error the chance to show.
    qt_test::PumpUntil([] { return false; }, 50);  // nothing more comes
    EXPECT_EQ(events.disconnects, 1);
    EXPECT_TRUE(events.errors.empty());
    EXPECT_FALSE(client.IsOpen());
    EXPECT_THROW(client.PutBlock("after"), platform::PortError);
  }
}

TEST_F(SocketPorts, RefusedConnectionIsAnErrorAndClosesTheClient) {
  // The port of the server just closed is taken as one that nobody listens on.
  const std::string freePort = std::to_string(server.ListeningPort());
  server.Close();
  QtPort client;
  Probe clientEvents(client);
  MakeSocket(client, SocketMode::Client, freePort);
  client.Open();
  // Open only starts the connect and returns with the port open; the refusal comes later as an
  // error event.
  EXPECT_TRUE(client.IsOpen());
  EXPECT_THROW(client.PutBlock("early"), platform::PortError);  // not connected yet
  ASSERT_TRUE(qt_test::PumpUntil([&] { return !clientEvents.errors.empty(); }));
  EXPECT_FALSE(client.IsOpen());
  // The client never connected, so no connect event fired.
  EXPECT_EQ(clientEvents.connects, 0);
}

TEST_F(SocketPorts, BadPortTextOrBusyPortFailsToOpen) {
  QtPort bad;
  // A port given as "http" rather than as digits makes Open throw at once.
  MakeSocket(bad, SocketMode::Client, "http");
  EXPECT_THROW(bad.Open(), platform::PortOpenError);
  QtPort twin;
  // A second server on a port that is already listened on fails as AlreadyOpen.
  MakeSocket(twin, SocketMode::Server, std::to_string(server.ListeningPort()));
  try {
    twin.Open();
    ADD_FAILURE() << "listened twice";
  } catch (const platform::PortOpenError& e) {
    EXPECT_EQ(e.Kind(), platform::OpenErrorKind::AlreadyOpen);
  }
}

}  // namespace
