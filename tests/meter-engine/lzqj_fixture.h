#pragma once
// A TLZQJ on the simulation backend with a simulated line on port 3.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "meter-engine/custom_lzqj.h"
#include "platform/memo.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"

class LzqjFixture : public ::testing::Test {
 protected:
  static constexpr int kPort = 3;

  LzqjFixture() : line(sim) {
    sim.PlaceLine(kPort, &line);
    MeterFormat(300, 7);
    meter.B().OnTriggerAvail = [this](std::size_t) { received += line.B().GetAll(); };
  }

  // Creates the component with the configurator's stored settings for M-Bus.
  void MakeEngine() {
    lzqj = std::make_unique<TLZQJ>(sim, &memo);
    lzqj->SetComNumber(kPort);
    lzqj->OnError = [this](TCustomLZQJ&, const std::string& cmd, std::int32_t code) {
      errors.push_back(code);
      EXPECT_EQ(cmd, "");
    };
    lzqj->OnDisconnect = [this](TCustomLZQJ&) { ++disconnects; };
    lzqj->OnChangeState = [this](TCustomLZQJ& s) { states.push_back(s.GetMachineState()); };
    lzqj->OnDebug = [this](TCustomLZQJ&, const std::string& l) { log.push_back(l); };
  }

  // The meter's end of the line (an optical meter's 300 baud 7E1 by default).
  void MeterFormat(std::uint32_t baud, int dataBits,
                   platform::Parity parity = platform::Parity::Even) {
    line.B().SetBaud(baud);
    line.B().SetDataBits(dataBits);
    line.B().SetParity(parity);
  }

  bool Logged(const std::string& line) const {
    for (const auto& l : log)
      if (l == line) return true;
    return false;
  }
  bool LoggedContaining(const std::string& part) const {
    for (const auto& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  int LoggedCount(const std::string& line) const {
    int n = 0;
    for (const auto& l : log) n += l == line;
    return n;
  }

  // The contents of every file below `dir` (the logs written beside the
  // program), one after another; only files whose names start with `prefix`.
  static std::string FilesUnder(const std::filesystem::path& dir, const std::string& prefix = "") {
    std::string all;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir)) {
      if (f.path().filename().string().rfind(prefix, 0) != 0) continue;
      std::ifstream in(f.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      all += ss.str();
    }
    return all;
  }

  // The debug lines and the memo's lines, one per line.
  std::string DebugAndMemo() const {
    std::string all;
    for (const auto& l : log) all += l + "\n";
    for (int i = 0; i < memo.LineCount(); ++i) all += memo.Line(i) + "\n";
    return all;
  }

  // Runs the machine until it sits in the idle state (a host puts it there in
  // place of a sign-on dialogue, which this suite does not drive).
  void ConnectToIdle() {
    lzqj->OnChangeState = [this](TCustomLZQJ& s) {
      if (s.MachineState == 28 || s.MachineState == 130) {
        s.MachineState = 1;
        s.IdleStart = s.Now();
        s.Timer = s.Now();
      }
      states.push_back(s.GetMachineState());
    };
    lzqj->Connect();
    ASSERT_TRUE(sim.RunUntil([&] { return lzqj->MachineState == 1; }, 1000));
  }

  platform::sim::SimPlatform sim;
  platform::sim::SimLine line;
  platform::sim::SimLine& meter = line;
  platform::StringMemo memo;
  std::unique_ptr<TLZQJ> lzqj;
  std::vector<std::int32_t> errors;
  std::vector<std::int32_t> states;
  std::vector<std::string> log;
  std::string received;  // bytes that reached the meter's end
  int disconnects = 0;
};
