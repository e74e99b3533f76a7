#include "platform/qt/qt_port.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <QHostAddress>
#include <QPointer>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/qt/line_marks.h"
#include "platform/qt/port_catalogue.h"

namespace platform::qt {
namespace {

// Calls an event through a copy, so a handler may reassign it safely.
template <typename Fn, typename... Args>
void Fire(const Fn& fn, Args&&... args) {
  if (!fn) return;
  auto copy = fn;
  copy(std::forward<Args>(args)...);
}

// Qt objects are released with deleteLater: Close() may run inside one of
// their own signals.
template <typename T>
void Release(T*& obj) {
  if (!obj) return;
  obj->disconnect();
  obj->deleteLater();
  obj = nullptr;
}

// How reading a descriptor dry ended: with nothing more waiting (or the port
// gone meanwhile), or with the descriptor reading as ended: 0 bytes, or a
// failure (error).
struct DrainEnd {
  bool ended = false;
  int error = 0;
};

// Reads `fd` while `current()` holds, taking `buffered()` first each time,
// and hands each chunk to `deliver`, until a short read has taken all there
// was (what comes while a handler runs wakes the notifier again).
template <typename Current, typename Buffered, typename Deliver>
DrainEnd Drain(int fd, const Current& current, const Buffered& buffered, const Deliver& deliver) {
  char chunk[4096];
  while (current()) {
    buffered();
    if (!current()) break;
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      deliver(chunk, static_cast<std::size_t>(got));
      if (static_cast<std::size_t>(got) < sizeof chunk) break;
      continue;
    }
    const int e = errno;
    if (got < 0 && e == EINTR) continue;
    if (got < 0 && (e == EAGAIN || e == EWOULDBLOCK)) break;
    return {true, got < 0 ? e : 0};
  }
  return {};
}

QSerialPort::Parity ToQt(Parity p) {
  switch (p) {
    case Parity::Odd: return QSerialPort::OddParity;
    case Parity::Even: return QSerialPort::EvenParity;
    case Parity::Mark: return QSerialPort::MarkParity;
    case Parity::Space: return QSerialPort::SpaceParity;
    case Parity::None: break;
  }
  return QSerialPort::NoParity;
}

OpenErrorKind KindOf(QSerialPort::SerialPortError e) {
  switch (e) {
    case QSerialPort::DeviceNotFoundError: return OpenErrorKind::NoSuchPort;
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError: return OpenErrorKind::AlreadyOpen;
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::UnsupportedOperationError: return OpenErrorKind::Hardware;
    default: return OpenErrorKind::Other;
  }
}

}  // namespace

struct QtPort::Impl {
  explicit Impl(QtPort& p) : port(p) {}

  QtPort& port;
  QSerialPort* serial = nullptr;
  // The serial device is read here, straight from the descriptor; Qt's own
  // read notifier is kept quiet (see SerialReadable).
  QSocketNotifier* readNotifier = nullptr;
  QPointer<QSocketNotifier> qtReadNotifier;
  bool reading = false;
  QTcpSocket* socket = nullptr;  // client link, or the server's current peer
  bool socketIsServerPeer = false;
  // A connected socket is read here too, straight from its descriptor, with
  // Qt's own read notifier kept quiet (see SocketReadable).
  QSocketNotifier* socketNotifier = nullptr;
  QPointer<QSocketNotifier> qtSocketReadNotifier;
  QTcpServer* server = nullptr;
  // A server serving several clients: each accepted connection and what it
  // sent that has not been read yet.
  struct Client {
    QTcpSocket* socket = nullptr;
    std::string in;
  };
  std::map<ClientId, Client> clients;
  ClientId nextClient = 1;
  bool open = false;
  std::string device;
  std::string in;
  std::size_t inPos = 0;
  LineMarkDecoder marks;
  bool rs485Active = false;
  bool linesNoted = false;

  // --- serial -------------------------------------------------------------
  void OpenSerial(const std::string& path);
  void ApplySerialSettings(bool opening);
  void ApplyLineMarking();
  void ApplyLines();
  void ApplyRs485();
  void SerialReadable();
  void TakeQtBuffered();
  void MuteQtReadNotifier();
  void DeliverSerial(const char* data, std::size_t n);
  bool HungUp() const;
  void SerialLost(const std::string& why);
  void SerialError(QSerialPort::SerialPortError e);

  // --- sockets ------------------------------------------------------------
  void OpenClient();
  void OpenServer();
  void AttachSocket(QTcpSocket* s, bool isServerPeer);
  void ReadSocketDirectly();
  void SocketReadable();
  void SocketReadyRead();
  void MuteQtSocketReadNotifier();
  void DeliverSocket(const char* data, std::size_t n);
  void SocketClosed();
  void ReleaseSocket();
  void AcceptPending();
  void AcceptClients();
  void ClientReadyRead(ClientId id);
  void ClientGone(ClientId id);
  void DropClient(ClientId id);

  // Drops what has been taken once nothing else waits, before more is added.
  void Compact() {
    if (inPos > 0 && inPos == in.size()) {
      in.clear();
      inPos = 0;
    }
  }
  std::size_t Used() const { return in.size() - inPos; }
  void Note(const std::string& text) { Fire(port.OnNote, text); }
  bool IsPseudoTerminal() const {
    struct stat st {};
    if (!serial || ::fstat(static_cast<int>(serial->handle()), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;  // Unix98 pty slaves
  }
  void CloseAll();
  std::size_t WriteDirect(const std::string& bytes);
};

// A block goes straight to the descriptor while Qt holds nothing unsent for
// it (so the order of the bytes stays). Qt's own write path switches the
// device's write notifier on and off around every block, and with the GLib
// event dispatcher each switch wakes the event loop: two extra trips through
// the loop for every request. Returns how many bytes went out; what is left,
// and any failure, is Qt's to write and report as before.
std::size_t QtPort::Impl::WriteDirect(const std::string& bytes) {
  ssize_t n = -1;
  if (serial) {
    if (serial->bytesToWrite() > 0) return 0;
    do n = ::write(static_cast<int>(serial->handle()), bytes.data(), bytes.size());
    while (n < 0 && errno == EINTR);
  } else if (socket) {
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0 || socket->bytesToWrite() > 0) return 0;
    do n = ::send(static_cast<int>(fd), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
  }
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// ---------------------------------------------------------------------------
// serial

void QtPort::Impl::OpenSerial(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0)
    throw PortOpenError(OpenErrorKind::NoSuchPort, "no such serial device: " + (path.empty() ? "(none)" : path));
  if (port.baud_ == 0) throw PortOpenError(OpenErrorKind::BadBaudRate, "baud rate 0 refused by " + path);
  if (port.dataBits_ < 5 || port.dataBits_ > 8)
    throw PortOpenError(OpenErrorKind::BadByteSize,
                        std::to_string(port.dataBits_) + " data bits refused by " + path);

  serial = new QSerialPort;
  serial->setPortName(QString::fromStdString(path));
  if (!serial->open(QIODevice::ReadWrite)) {
    const auto kind = KindOf(serial->error());
    const std::string why = serial->errorString().toStdString();
    Release(serial);
    throw PortOpenError(kind, "cannot open " + path + ": " + why);
  }
  // The lock file and TIOCEXCL keep other programs out (TIOCEXCL not root);
  // the flock also keeps out a second port object of this process.
  if (::flock(static_cast<int>(serial->handle()), LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    serial->close();
    Release(serial);
    throw PortOpenError(e == EWOULDBLOCK ? OpenErrorKind::AlreadyOpen : OpenErrorKind::Hardware,
                        "cannot lock " + path + ": " + std::strerror(e));
  }
  device = path;
  try {
    ApplySerialSettings(true);
  } catch (...) {
    serial->close();
    Release(serial);
    device.clear();
    throw;
  }
  QObject::connect(serial, &QSerialPort::readyRead, [this] { SerialReadable(); });
  QObject::connect(serial, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError e) { SerialError(e); });
  readNotifier = new QSocketNotifier(serial->handle(), QSocketNotifier::Read);
  QObject::connect(readNotifier, &QSocketNotifier::activated, [this] { SerialReadable(); });
  for (QSocketNotifier* n : serial->findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly))
    if (n->type() == QSocketNotifier::Read) qtReadNotifier = n;
  MuteQtReadNotifier();
  marks.Reset();
  open = true;
  ApplyLines();
  ApplyRs485();
}

// Settings go to the device one by one so a refusal names its kind. While
// opening, a refusal is a PortOpenError; on an open port a PortError. A
// pseudo-terminal keeps 8 data bits without parity whatever is asked (and may
// refuse the request) yet carries the bytes all the same: there a refused
// character format is a note, not a failure.
void QtPort::Impl::ApplySerialSettings(bool opening) {
  const bool pty = IsPseudoTerminal();
  auto refuse = [&](OpenErrorKind kind, const std::string& what, bool format) {
    if (format && pty) {
      Note(what + " not applied by pseudo-terminal " + device);
      return;
    }
    const std::string text = what + " refused by " + device + ": " + serial->errorString().toStdString();
    if (opening) throw PortOpenError(kind, text);
    throw PortError(text);
  };
  if (!serial->setBaudRate(static_cast<qint32>(port.baud_)))
    refuse(OpenErrorKind::BadBaudRate, "baud rate " + std::to_string(port.baud_), false);
  if (!serial->setDataBits(static_cast<QSerialPort::DataBits>(port.dataBits_)))
    refuse(OpenErrorKind::BadByteSize, std::to_string(port.dataBits_) + " data bits", true);
  if (!serial->setParity(ToQt(port.parity_))) refuse(OpenErrorKind::Hardware, "parity", true);
  if (port.stopBits_ != 1 && port.stopBits_ != 2)
    refuse(OpenErrorKind::Other, std::to_string(port.stopBits_) + " stop bits", false);
  if (!serial->setStopBits(port.stopBits_ == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop))
    refuse(OpenErrorKind::Hardware, "stop bits", true);
  if (!serial->setFlowControl(QSerialPort::NoFlowControl)) refuse(OpenErrorKind::Hardware, "flow control", false);
  ApplyLineMarking();
}

// Qt drops characters with parity errors silently (IGNPAR); the engines want
// to hear of them, so bad characters are marked instead and decoded on read.
void QtPort::Impl::ApplyLineMarking() {
  const int fd = static_cast<int>(serial->handle());
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return;
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | ISTRIP);
  tio.c_iflag |= INPCK | PARMRK | IGNBRK;
  ::tcsetattr(fd, TCSANOW, &tio);
}

void QtPort::Impl::ApplyLines() {
  if (!serial) return;
  const bool dtrOk = serial->setDataTerminalReady(port.dtr_);
  const bool rtsOk = serial->setRequestToSend(port.rts_);
  const bool ok = dtrOk && rtsOk;
  if (!ok && !linesNoted) {
    linesNoted = true;
    Note("DTR/RTS not supported by " + device);
  }
}

void QtPort::Impl::ApplyRs485() {
  if (!serial) return;
  const int fd = static_cast<int>(serial->handle());
  if (!port.rs485_ && !rs485Active) return;
  serial_rs485 conf{};
  if (port.rs485_) {
    conf.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    if (::ioctl(fd, TIOCSRS485, &conf) != 0) {
      Note("RS-485 mode not supported by " + device);
      return;
    }
    rs485Active = true;
  } else {
    ::ioctl(fd, TIOCSRS485, &conf);
    rs485Active = false;
  }
}

// The device is read straight from its descriptor, one read() per wake-up
// where QSerialPort would read into its ring buffer, announce it through a
// signal and copy it out again. Qt's read notifier stays off; bytes Qt reads
// all the same (while waiting for output to drain) are taken first, so the
// order holds.
//
// A handler that pumps messages (an engine step that shows a message box)
// must not be called again from inside: the notifier rests meanwhile, and
// what came is taken once the handler returns, until none is left.
void QtPort::Impl::SerialReadable() {
  if (reading) {
    if (readNotifier) readNotifier->setEnabled(false);
    return;
  }
  QSerialPort* const s = serial;
  if (!s) return;
  reading = true;
  const DrainEnd end = Drain(
      static_cast<int>(s->handle()), [&] { return serial == s; }, [&] { TakeQtBuffered(); },
      [&](const char* data, std::size_t n) { DeliverSerial(data, n); });
  reading = false;
  // A raw line without a minimum count reads 0 bytes when none wait, and so
  // does a hung-up one, which keeps the descriptor readable for ever.
  if (end.ended && serial == s && (end.error || HungUp()))
    SerialLost(end.error ? std::strerror(end.error) : "line hung up");
  if (serial && readNotifier) readNotifier->setEnabled(true);
}

void QtPort::Impl::TakeQtBuffered() {
  if (!serial || serial->bytesAvailable() <= 0) return;
  QSerialPort* const s = serial;
  char chunk[4096];
  while (serial == s && s->bytesAvailable() > 0) {
    const qint64 got = s->read(chunk, std::min<qint64>(sizeof chunk, s->bytesAvailable()));
    if (got <= 0) break;
    DeliverSerial(chunk, static_cast<std::size_t>(got));
  }
  if (serial == s) MuteQtReadNotifier();  // reading from Qt's buffer wakes its notifier
}

void QtPort::Impl::MuteQtReadNotifier() {
  if (qtReadNotifier && qtReadNotifier->isEnabled()) qtReadNotifier->setEnabled(false);
}

void QtPort::Impl::DeliverSerial(const char* data, std::size_t n) {
  Compact();
  const std::size_t before = in.size();
  const int bad = marks.Feed(data, n, in);
  const bool decoded = in.size() > before;
  const LineError kind = port.parity_ == Parity::None ? LineError::Framing : LineError::Parity;
  for (int i = 0; i < bad; ++i) Fire(port.OnLineError, kind);
  if (decoded && Used() > 0) Fire(port.OnTriggerAvail, Used());
}

bool QtPort::Impl::HungUp() const {
  if (!serial) return false;
  pollfd p{static_cast<int>(serial->handle()), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void QtPort::Impl::SerialLost(const std::string& why) {
  const std::string text = "serial port " + device + " lost: " + why;
  CloseAll();
  Note(text);
  Fire(port.OnPortLost, text);
}

// An unplugged adapter shows as a resource error, a hung-up line (the far
// end of a pty gone) as a read error that would repeat on every poll: either
// way the device is lost: the port closes and reports it through OnPortLost.
void QtPort::Impl::SerialError(QSerialPort::SerialPortError e) {
  if ((e != QSerialPort::ResourceError && e != QSerialPort::ReadError) || !serial) return;
  SerialLost(serial->errorString().toStdString());
}

// ---------------------------------------------------------------------------
// sockets

namespace {

std::uint16_t ParsePort(const std::string& text) {
  bool ok = false;
  const uint value = QString::fromStdString(text).trimmed().toUInt(&ok);
  if (!ok || value > 65535) throw PortOpenError(OpenErrorKind::Other, "bad socket port \"" + text + "\"");
  return static_cast<std::uint16_t>(value);
}

}  // namespace

void QtPort::Impl::AttachSocket(QTcpSocket* s, bool isServerPeer) {
  socket = s;
  socketIsServerPeer = isServerPeer;
  QObject::connect(s, &QTcpSocket::readyRead, [this] { SocketReadyRead(); });
  QObject::connect(s, &QTcpSocket::connected, [this] {
    ReadSocketDirectly();
    Fire(port.OnWsConnect);
  });
  QObject::connect(s, &QTcpSocket::disconnected, [this] { SocketClosed(); });
  QObject::connect(s, &QTcpSocket::errorOccurred, [this, s, isServerPeer](QAbstractSocket::SocketError e) {
    if (e == QAbstractSocket::RemoteHostClosedError) return;  // reported as a disconnect
    const bool neverConnected = s->state() == QAbstractSocket::UnconnectedState;
    if (neverConnected && !isServerPeer) {
      ReleaseSocket();
      open = false;
    }
    Fire(port.OnWsError, static_cast<int>(e));
  });
  if (s->state() == QAbstractSocket::ConnectedState) ReadSocketDirectly();
}

// The connection ended (the peer closed it, or it failed): a server takes its
// next client, a client port is closed.
void QtPort::Impl::SocketClosed() {
  ReleaseSocket();
  if (socketIsServerPeer) {
    if (server) server->resumeAccepting();
  } else {
    open = false;
  }
  Fire(port.OnWsDisconnect);
  if (socketIsServerPeer) AcceptPending();
}

// The notifier goes before the socket, whose descriptor closes with it.
void QtPort::Impl::ReleaseSocket() {
  if (socketNotifier) socketNotifier->setEnabled(false);
  Release(socketNotifier);
  qtSocketReadNotifier = nullptr;
  Release(socket);
}

// As the serial device: one read() per wake-up where QTcpSocket would ask
// how much is waiting, read it into its ring buffer, announce it through a
// signal and copy it out again. That path cost a Modbus request on the
// loopback about a tenth of its round trip.
void QtPort::Impl::ReadSocketDirectly() {
  if (!socket || socketNotifier) return;
  const qintptr fd = socket->socketDescriptor();
  if (fd < 0) return;
  socketNotifier = new QSocketNotifier(fd, QSocketNotifier::Read);
  QObject::connect(socketNotifier, &QSocketNotifier::activated, [this] { SocketReadable(); });
  for (QSocketNotifier* n : socket->findChildren<QSocketNotifier*>())
    if (n->type() == QSocketNotifier::Read) qtSocketReadNotifier = n;
  MuteQtSocketReadNotifier();
}

void QtPort::Impl::MuteQtSocketReadNotifier() {
  if (qtSocketReadNotifier && qtSocketReadNotifier->isEnabled()) qtSocketReadNotifier->setEnabled(false);
}

// A handler that pumps messages is not called again from inside (the
// notifier rests meanwhile); bytes Qt read itself are taken first. The peer
// closing, or resetting, the connection ends it as Qt's own disconnect
// would; any other failure is reported as a network error first.
void QtPort::Impl::SocketReadable() {
  if (reading) {
    if (socketNotifier) socketNotifier->setEnabled(false);
    return;
  }
  QTcpSocket* const s = socket;
  if (!s) return;
  reading = true;
  const DrainEnd end = Drain(
      static_cast<int>(s->socketDescriptor()), [&] { return socket == s; }, [&] { SocketReadyRead(); },
      [&](const char* data, std::size_t n) { DeliverSocket(data, n); });
  reading = false;
  if (socket != s) return;
  if (!end.ended) {
    if (socketNotifier) socketNotifier->setEnabled(true);
    return;
  }
  if (end.error && end.error != ECONNRESET && end.error != EPIPE)
    Fire(port.OnWsError, static_cast<int>(QAbstractSocket::NetworkError));
  if (socket == s) SocketClosed();
}

void QtPort::Impl::DeliverSocket(const char* data, std::size_t n) {
  Compact();
  in.append(data, n);
  Fire(port.OnTriggerAvail, Used());
}

void QtPort::Impl::OpenClient() {
  const std::uint16_t p = ParsePort(port.socketPort_);
  if (port.socketAddress_.empty()) throw PortOpenError(OpenErrorKind::NoSuchPort, "no socket address");
  auto* s = new QTcpSocket;
  AttachSocket(s, false);
  open = true;
  s->connectToHost(QString::fromStdString(port.socketAddress_), p);
}

void QtPort::Impl::OpenServer() {
  const std::uint16_t p = ParsePort(port.socketPort_);
  QHostAddress addr(QHostAddress::Any);
  const QHostAddress given(QString::fromStdString(port.socketAddress_));
  if (!given.isNull() && given != QHostAddress::Broadcast) addr = given;
  server = new QTcpServer;
  if (!server->listen(addr, p)) {
    const bool busy = server->serverError() == QAbstractSocket::AddressInUseError;
    const std::string why = server->errorString().toStdString();
    Release(server);
    throw PortOpenError(busy ? OpenErrorKind::AlreadyOpen : OpenErrorKind::Other,
                        "cannot listen on port " + port.socketPort_ + ": " + why);
  }
  QObject::connect(server, &QTcpServer::newConnection, [this] {
    if (port.ServesManyClients())
      AcceptClients();
    else
      AcceptPending();
  });
  open = true;
}

// Every client is accepted as it comes and kept apart under its own id.
void QtPort::Impl::AcceptClients() {
  while (server && server->hasPendingConnections()) {
    QTcpSocket* s = server->nextPendingConnection();
    if (!s || s->state() != QAbstractSocket::ConnectedState) {
      if (s) s->deleteLater();
      continue;
    }
    s->setParent(nullptr);
    const ClientId id = nextClient++;
    clients[id] = Client{s, {}};
    QObject::connect(s, &QTcpSocket::readyRead, [this, id] { ClientReadyRead(id); });
    QObject::connect(s, &QTcpSocket::disconnected, [this, id] { ClientGone(id); });
    QObject::connect(s, &QTcpSocket::errorOccurred, [this, id, s](QAbstractSocket::SocketError) {
      if (s->state() == QAbstractSocket::UnconnectedState) ClientGone(id);
    });
    Fire(port.OnClientConnect, id);
    if (clients.count(id) && s->bytesAvailable() > 0) ClientReadyRead(id);
  }
}

void QtPort::Impl::ClientReadyRead(ClientId id) {
  auto it = clients.find(id);
  if (it == clients.end()) return;
  const QByteArray raw = it->second.socket->readAll();
  if (raw.isEmpty()) return;
  it->second.in.append(raw.constData(), static_cast<std::size_t>(raw.size()));
  Fire(port.OnClientData, id, it->second.in.size());
}

void QtPort::Impl::ClientGone(ClientId id) {
  if (clients.find(id) == clients.end()) return;
  DropClient(id);
  Fire(port.OnClientDisconnect, id);
}

// Forgets the client and ends its connection, without events.
void QtPort::Impl::DropClient(ClientId id) {
  auto it = clients.find(id);
  if (it == clients.end()) return;
  QTcpSocket* s = it->second.socket;
  clients.erase(it);
  s->disconnect();
  s->abort();
  Release(s);
}

// One client at a time is the data peer; others wait in the backlog until
// it leaves.
void QtPort::Impl::AcceptPending() {
  while (server && !socket && server->hasPendingConnections()) {
    QTcpSocket* s = server->nextPendingConnection();
    if (!s || s->state() != QAbstractSocket::ConnectedState) {
      if (s) s->deleteLater();
      continue;
    }
    s->setParent(nullptr);
    AttachSocket(s, true);
    server->pauseAccepting();
    Fire(port.OnWsConnect);
    if (socket == s && s->bytesAvailable() > 0) SocketReadyRead();
  }
}

// What Qt read into its own buffer (before the descriptor was taken over,
// or should its notifier wake all the same). As the serial port: what came
// while the handler ran is taken when it returns.
void QtPort::Impl::SocketReadyRead() {
  QTcpSocket* const s = socket;
  char chunk[4096];
  while (s && socket == s && s->bytesAvailable() > 0) {
    const qint64 got = s->read(chunk, sizeof chunk);
    if (got <= 0) break;
    DeliverSocket(chunk, static_cast<std::size_t>(got));
  }
  if (socket == s) MuteQtSocketReadNotifier();  // reading from Qt's buffer wakes its notifier
}

// Signals are cut first: closing by the owner fires no events.
void QtPort::Impl::CloseAll() {
  if (readNotifier) readNotifier->setEnabled(false);
  Release(readNotifier);
  qtReadNotifier = nullptr;
  if (serial) {
    serial->disconnect();
    serial->close();
    Release(serial);
  }
  if (socketNotifier) socketNotifier->setEnabled(false);
  if (socket) {
    socket->disconnect();
    socket->abort();
  }
  ReleaseSocket();
  while (!clients.empty()) DropClient(clients.begin()->first);
  if (server) {
    server->disconnect();
    server->close();
    Release(server);
  }
  open = false;
  rs485Active = false;
  device.clear();
  in.clear();
  inPos = 0;
}

// ---------------------------------------------------------------------------

QtPort::QtPort() : impl_(std::make_unique<Impl>(*this)) {}

QtPort::~QtPort() { impl_->CloseAll(); }

void QtPort::Open() {
  if (impl_->open) return;
  if (layer_ == DeviceLayer::Socket) {
    if (socketMode_ == SocketMode::Server)
      impl_->OpenServer();
    else
      impl_->OpenClient();
    Fire(OnPortOpen);
    return;
  }
  const auto path = PortCatalogue::DeviceFor(comNumber_);
  if (!path)
    throw PortOpenError(OpenErrorKind::NoSuchPort, "no serial port has number " + std::to_string(comNumber_));
  OpenDevice(*path);
}

void QtPort::OpenDevice(const std::string& path) {
  if (impl_->open) return;
  impl_->OpenSerial(path);
  Fire(OnPortOpen);
}

void QtPort::Close() { impl_->CloseAll(); }

bool QtPort::IsOpen() const { return impl_->open; }

void QtPort::PutBlock(const std::string& bytes) {
  if (!impl_->open) throw PortError("port is not open");
  if (bytes.empty()) return;
  QIODevice* dev = impl_->serial ? static_cast<QIODevice*>(impl_->serial) : impl_->socket;
  if (!dev || (impl_->socket && impl_->socket->state() != QAbstractSocket::ConnectedState))
    throw PortError("socket is not connected");
  const std::size_t direct = impl_->WriteDirect(bytes);
  if (direct == bytes.size()) return;
  const qint64 rest = static_cast<qint64>(bytes.size() - direct);
  const qint64 n = dev->write(bytes.data() + direct, rest);
  if (n != rest) throw PortError("write failed: " + dev->errorString().toStdString());
  if (impl_->serial)
    impl_->serial->flush();
  else
    impl_->socket->flush();
}

int QtPort::GetChar() {
  if (impl_->Used() == 0) return -1;
  return static_cast<unsigned char>(impl_->in[impl_->inPos++]);
}

std::size_t QtPort::GetBlock(std::string& out, std::size_t count) {
  const std::size_t n = std::min(count, impl_->Used());
  out.append(impl_->in, impl_->inPos, n);
  impl_->inPos += n;
  return n;
}

std::size_t QtPort::InBuffUsed() const { return impl_->Used(); }

void QtPort::FlushIn() {
  impl_->in.clear();
  impl_->inPos = 0;
  if (impl_->serial) impl_->serial->clear(QSerialPort::Input);
}

void QtPort::FlushOut() {
  if (impl_->serial) impl_->serial->clear(QSerialPort::Output);
}

bool QtPort::CTS() const {
  return impl_->serial && (impl_->serial->pinoutSignals() & QSerialPort::ClearToSendSignal);
}

std::string QtPort::ReadClient(ClientId id) {
  auto it = impl_->clients.find(id);
  if (it == impl_->clients.end()) return {};
  std::string bytes;
  bytes.swap(it->second.in);
  return bytes;
}

void QtPort::PutBlockTo(ClientId id, const std::string& bytes) {
  auto it = impl_->clients.find(id);
  if (!impl_->open || it == impl_->clients.end()) throw PortError("no such client");
  QTcpSocket* s = it->second.socket;
  if (bytes.empty()) return;
  if (s->state() != QAbstractSocket::ConnectedState) throw PortError("client is not connected");
  const qint64 n = s->write(bytes.data(), static_cast<qint64>(bytes.size()));
  if (n != static_cast<qint64>(bytes.size())) throw PortError("write failed: " + s->errorString().toStdString());
  s->flush();
}

// The connection is ended at once; the client sees it closed.
void QtPort::CloseClient(ClientId id) { impl_->DropClient(id); }

std::string QtPort::DevicePath() const { return impl_->device; }

std::uint16_t QtPort::ListeningPort() const {
  return impl_->server ? impl_->server->serverPort() : 0;
}

// Pending output is drained before the line is reconfigured.
void QtPort::SettingsChanged() {
  if (!impl_->serial || !impl_->open) return;
  while (impl_->serial->bytesToWrite() > 0 && impl_->serial->waitForBytesWritten(1000)) {
  }
  ::tcdrain(static_cast<int>(impl_->serial->handle()));
  impl_->ApplySerialSettings(false);
  impl_->ApplyRs485();
}

void QtPort::LinesChanged() {
  if (impl_->open) impl_->ApplyLines();
}

}  // namespace platform::qt
