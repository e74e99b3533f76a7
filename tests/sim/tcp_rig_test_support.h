#pragma once
// Test rig for the peers on TCP: a simulated server at 10.0.0.5:4001, the
// engine's end as a client socket whose received chunks are kept one by one,
// and a serial line for the meter behind the peer (its B end is the meter's).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/hex_text.h"

namespace corvant::sim {

struct TcpRig : ::testing::Test {
  platform::sim::SimPlatform p;
  platform::sim::SimSocketServer server{p};
  platform::sim::SimLine meterLine{p};
  std::unique_ptr<platform::Port> engine;
  platform::sim::SimPort* accepted = nullptr;
  std::vector<std::string> chunks;  // as the engine's end received them
  int disconnects = 0;

  TcpRig() {
    p.PlaceServer("10.0.0.5", "4001", &server);
    meterLine.A().Open();
  }
  // Connects the engine's end; `onAccept` builds the peer on the server side.
  void Connect() {
    engine = p.CreatePort();
    engine->SetDeviceLayer(platform::DeviceLayer::Socket);
    engine->SetSocketAddress("10.0.0.5");
    engine->SetSocketPort("4001");
    engine->OnTriggerAvail = [this](std::size_t) { chunks.push_back(engine->GetAll()); };
    engine->OnWsDisconnect = [this] { ++disconnects; };
    engine->Open();
    p.RunFor(5);
    ASSERT_NE(accepted, nullptr);
    // Whatever the peer writes at once reaches the engine as one chunk.
    static_cast<platform::sim::SimPort&>(*engine).Line()->SetDeliveryChunk(1, 0);
  }
  std::string Received() const {
    std::string all;
    for (const auto& c : chunks) all += c;
    return all;
  }
  std::string Say(const std::string& bytes, std::uint32_t ms = 200) {
    chunks.clear();
    engine->PutString(bytes);
    p.RunFor(ms);
    return Received();
  }
  std::string MeterGot() { return meterLine.B().GetAll(); }
};

}  // namespace corvant::sim
