/*
 * Sets up a gtest fixture that wires a TLZQJ engine to a simulated serial line on port 3, with an
 * optional simulated M-Bus meter on the line's B end. Each test calls MakeEngine, and MakeMeter if
 * it needs a meter. The engine's callbacks then fill the fixture's vectors and counters, which
 * tests inspect after advancing simulated time with RunUntilState or RunUntilDisconnected. Frames
 * cuts the engine's sent log into telegrams. If the test failed, the destructor prints the debug
 * log.
 */
#pragma once
// A TLZQJ set up as the M-Bus configurator uses it, on a simulated line on
// port 3 with a simulated M-Bus meter on the line's other end.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "meter-engine/custom_lzqj.h"
#include "platform/memo.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/hex_text.h"
#include "tests/sim/mbus_meter.h"

namespace mbus_link_test {

// Each int is narrowed to char, so only its low byte survives; H({0x10, 0x40}) is a two-byte
// string.
inline std::string H(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

using corvant::sim::Hex;

// Splits what the engine sent into frames (short 10.., long 68.., single E5).
inline std::vector<std::string> Frames(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 1;
    // A short frame is 10, C, A, checksum, 16: five bytes.
    if (b == 0x10) n = 5;
    // The second byte of a long frame is its length field, and the frame adds six bytes around it.
    // For example, 68 03 03 68 … is 9 bytes. With no second byte, n stays 1. substr clamps at the
    // end, so a truncated last frame is kept as it is.
    if (b == 0x68 && i + 1 < s.size()) n = static_cast<unsigned char>(s[i + 1]) + 6u;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

class MBusLinkFixture : public ::testing::Test {
 protected:
  static constexpr int kPort = 3;

  // line(sim) relies on sim being declared, and so built, before line. PlaceLine makes the line
  // the one the engine reaches on kPort.
  MBusLinkFixture() : line(sim) {
    sim.PlaceLine(kPort, &line);
    line.SetDeliveryChunk(1, 16);  // the PC's UART hands a telegram over piece by piece
  }
  ~MBusLinkFixture() override {
    // The log is printed only for a failed test, to keep passing runs quiet.
    if (::testing::Test::HasFailure())
      for (const auto& l : log) std::cerr << "  log: " << l << "\n";
  }

  void MakeMeter(corvant::sim::MBusMeterConfig config = {}) {
    // The meter sits on the B end of the line, and each reply it sends is appended to replies.
    // Calling this again replaces the meter.
    meter = std::make_unique<corvant::sim::MBusMeter>(sim, line.B(), config);
    meter->OnReply = [this](const std::string& r) { replies.push_back(r); };
  }

  // The search's settings: primary address, lcmRR, one try.
  void MakeEngine(std::uint32_t baud = 2400, const std::string& mbusNo = "1", TMBusAddr addr = atBasic,
                  int connectTries = 1) {
    // Each call builds a fresh engine, replacing any earlier one. All callbacks capture this, so
    // the engine must not outlive the fixture.
    lzqj = std::make_unique<TLZQJ>(sim, &memo);
    lzqj->SetComNumber(kPort);
    lzqj->SetWithMBus(true);
    lzqj->SetWithCLO(true);
    lzqj->SetComSpeed(static_cast<std::int32_t>(baud));
    lzqj->SetMBusAddr(addr);
    lzqj->SetMBusNo(mbusNo);
    lzqj->SetLZQJMode(lcmRR);
    lzqj->SetConnectTries(connectTries);
    lzqj->OnError = [this](TCustomLZQJ&, const std::string&, std::int32_t code) { errors.push_back(code); };
    lzqj->OnDisconnect = [this](TCustomLZQJ&) { ++disconnects; };
    lzqj->OnConnect = [this](TCustomLZQJ& s) {
      ++connects;
      // Records what Connected() reports while OnConnect is still running.
      connectedInside.push_back(s.Connected());
    };
    lzqj->OnCommandCompleted = [this](TCustomLZQJ&, const std::string& c) { completed.push_back(c); };
    lzqj->OnChangeState = [this](TCustomLZQJ& s) {
      // Only changes are kept, so state reports 1, 1, 136 are stored as 1, 136.
      if (states.empty() || states.back() != s.GetMachineState()) states.push_back(s.GetMachineState());
    };
    lzqj->OnDebug = [this](TCustomLZQJ&, const std::string& l) { log.push_back(l); };
  }

  // Needs MakeEngine first; the port is cast to the simulated type to reach the record of
  // everything the engine wrote.
  platform::sim::SimPort& EnginePort() { return *dynamic_cast<platform::sim::SimPort*>(lzqj->FComPort); }
  const std::string& Sent() { return EnginePort().SentLog(); }

  // The limit is in simulated milliseconds; returns false if the state is not reached in time.
  bool RunUntilState(std::int32_t state, std::uint32_t limitMs = 400000) {
    return sim.RunUntil([&] { return lzqj->GetMachineState() == state; }, limitMs);
  }
  bool RunUntilDisconnected(std::uint32_t limitMs = 400000) {
    return sim.RunUntil([&] { return disconnects > 0; }, limitMs);
  }
  // Connects and waits in the idle state 136.
  void ConnectToIdle() {
    lzqj->Connect();
    // ASSERT_TRUE only returns from this helper, so callers should check HasFatalFailure before
    // going on.
    ASSERT_TRUE(RunUntilState(136)) << "state " << lzqj->GetMachineState();
  }

  bool Logged(const std::string& l) const {
    for (const auto& x : log)
      if (x == l) return true;
    return false;
  }
  int CountLogged(const std::string& l) const {
    int n = 0;
    // Counts exact matches only.
    for (const auto& x : log) n += x == l;
    return n;
  }

  platform::sim::SimPlatform sim;
  platform::sim::SimLine line;
  platform::StringMemo memo;
  std::unique_ptr<corvant::sim::MBusMeter> meter;
  std::unique_ptr<TLZQJ> lzqj;
  std::vector<std::int32_t> errors, states;
  std::vector<bool> connectedInside;
  std::vector<std::string> log, completed, replies;
  int disconnects = 0, connects = 0;
};

}  // namespace mbus_link_test
