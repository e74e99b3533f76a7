/*
 * Runs a libmodbus server on its own thread, either over TCP on a loopback listening socket or
 * over RTU on the master end of a pseudo-terminal. The constructor builds the mapping and the
 * context, and starts Run last. Run takes one TCP client at a time, or the pty for RTU, and passes
 * it to Serve. Serve answers from the mapping, answers with an exception, or stays silent, as the
 * atomic flags say. The destructor stops and joins the thread before it frees the context and
 * mapping the thread uses.
 */
#include "tests/modbus-engine/support/libmodbus_server.h"

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

LibmodbusServer::LibmodbusServer(Kind kind, int unit) : kind_(kind) {
  map_ = modbus_mapping_new(kRegisters, kRegisters, kRegisters, kRegisters);
  if (kind == Kind::TCP) {
    // Port 0 lets the kernel pick a free port; getsockname below reads back the one it chose.
    ctx_ = modbus_new_tcp("127.0.0.1", 0);
    listenFd_ = ctx_ ? modbus_tcp_listen(ctx_, 1) : -1;
    if (listenFd_ < 0) throw std::runtime_error("libmodbus cannot listen");
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    tcpPort_ = ntohs(addr.sin_port);
  } else {
    pty_ = platform::OpenPty();
    // The device name is not opened: the server works on the pty master.
    ctx_ = modbus_new_rtu(pty_.slavePath.c_str(), 9600, 'N', 8, 1);
    if (!ctx_) throw std::runtime_error("libmodbus RTU context");
    modbus_set_socket(ctx_, pty_.masterFd);
  }
  modbus_set_slave(ctx_, unit);
  // A 50 ms receive timeout makes modbus_receive return with ETIMEDOUT regularly, so Serve notices
  // stop_ soon after the destructor sets it.
  modbus_set_indication_timeout(ctx_, 0, 50000);
  thread_ = std::thread([this] { Run(); });
}

LibmodbusServer::~LibmodbusServer() {
  stop_ = true;
  if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);  // ends a waiting accept
  if (thread_.joinable()) thread_.join();
  if (kind_ == Kind::TCP) {
    modbus_close(ctx_);
    if (listenFd_ >= 0) close(listenFd_);
  } else {
    // The pty master is detached from the context before ClosePty releases the pair.
    modbus_set_socket(ctx_, -1);
    platform::ClosePty(pty_);
  }
  modbus_free(ctx_);
  modbus_mapping_free(map_);
}

std::uint16_t& LibmodbusServer::Holding(int i) { return map_->tab_registers[i]; }
std::uint16_t& LibmodbusServer::Input(int i) { return map_->tab_input_registers[i]; }
std::uint8_t& LibmodbusServer::Coil(int i) { return map_->tab_bits[i]; }
std::uint8_t& LibmodbusServer::Discrete(int i) { return map_->tab_input_bits[i]; }

void LibmodbusServer::Run() {
  while (!stop_) {
    if (kind_ == Kind::TCP) {
      int fd = listenFd_;
      if (modbus_tcp_accept(ctx_, &fd) < 0) return;  // shut down
    }
    Serve();
    if (kind_ == Kind::TCP) modbus_close(ctx_);
  }
}

void LibmodbusServer::Serve() {
  std::uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
  while (!stop_) {
    const int rc = modbus_receive(ctx_, req);
    if (rc > 0) {
      ++requestsSeen;
      if (silent) continue;
      if (failWith)
        modbus_reply_exception(ctx_, req, static_cast<unsigned>(failWith.load()));
      else
        modbus_reply(ctx_, req, rc, map_);
    } else if (rc < 0 && errno != ETIMEDOUT) {
      if (kind_ == Kind::TCP) return;  // the client went away
      if (errno == EMBBADCRC || errno == EMBBADDATA) continue;
    }
  }
}

}  // namespace testsupport
