#pragma once
// A simulated TCP gateway: the server side of one TCP connection (a simulated
// socket, or a Qt server port in meter-sim) joined transparently to a peer on
// a serial line (`far`: a meter's line). The GPRS variant is a GPRS modem's
// TCP side: it takes the computer's synchronising packets (runs of 128 NUL
// characters) for itself, counts them and passes everything else on.
// Close() ends the connection from the gateway's side, as a gateway that
// drops the link does.
//
//   SimSocketServer server(p);  p.PlaceServer("10.0.0.5", "4001", &server);
//   SimLine meterLine(p);  MBusMeter meter(p, meterLine.B());
//   std::unique_ptr<TcpGateway> gw;
//   server.OnAccept = [&](SimPort& s) { gw = std::make_unique<TcpGateway>(p, s, &meterLine.A()); };
#include <cstdint>
#include <string>

#include "platform/event_loop.h"
#include "platform/port.h"

namespace corvant::sim {

struct TcpGatewayConfig {
  bool gprs = false;
  std::size_t syncPacketSize = 128;
};

class TcpGateway {
 public:
  TcpGateway(platform::Platform& platform, platform::Port& socket, platform::Port* far, TcpGatewayConfig config = {});
  ~TcpGateway();
  TcpGateway(const TcpGateway&) = delete;
  TcpGateway& operator=(const TcpGateway&) = delete;

  void Close();  // the gateway drops the connection
  bool Open() const { return socket_.IsOpen(); }

  int SyncPackets() const { return syncPackets_; }  // whole runs of NUL characters (GPRS)
  const std::string& ToFar() const { return toFar_; }
  const std::string& FromFar() const { return fromFar_; }

 private:
  void OnSocket();
  void OnFar();

  platform::Port& socket_;
  platform::Port* far_;
  TcpGatewayConfig config_;
  std::size_t nulRun_ = 0;
  int syncPackets_ = 0;
  std::string toFar_, fromFar_;
};

}  // namespace corvant::sim
