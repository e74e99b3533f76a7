#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/pty.h"

struct _modbus;
struct _modbus_mapping_t;

namespace testsupport {

// A libmodbus server in its own thread: the independent Modbus peer of the
// real-time tests and of the benchmark. TCP listens on 127.0.0.1 on a free
// port; RTU serves the master side of a pseudo-terminal pair whose slave
// path the engine opens as its serial port.
class LibmodbusServer {
 public:
  static constexpr int kRegisters = 200;  // reads past this get exception 2
  enum class Kind { TCP, RTU };

  explicit LibmodbusServer(Kind kind, int unit = 1);
  ~LibmodbusServer();
  LibmodbusServer(const LibmodbusServer&) = delete;
  LibmodbusServer& operator=(const LibmodbusServer&) = delete;

  int tcpPort() const { return tcpPort_; }
  const std::string& slavePath() const { return pty_.slavePath; }

  // Data tables (written by the test before requests, read after answers).
  std::uint16_t& Holding(int i);
  std::uint16_t& Input(int i);
  std::uint8_t& Coil(int i);
  std::uint8_t& Discrete(int i);

  std::atomic<bool> silent{false};        // reads requests, never answers
  std::atomic<int> failWith{0};           // answer every request with this exception
  std::atomic<int> requestsSeen{0};

 private:
  void Run();
  void Serve();

  Kind kind_;
  _modbus* ctx_ = nullptr;
  _modbus_mapping_t* map_ = nullptr;
  platform::PtyPair pty_;
  int listenFd_ = -1;
  int tcpPort_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testsupport
