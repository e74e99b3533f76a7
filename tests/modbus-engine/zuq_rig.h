#pragma once
// A TModbusDevice talking Modbus RTU to the simulated zUQ meter over a
// simulated line, in virtual time.
#include <cstdint>
#include <string>
#include <vector>

#include "modbus-engine/modbus_device.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/zuq_meter.h"

struct ZuqRig {
  platform::sim::SimPlatform p;
  platform::sim::SimLine line{p};
  sim::ZuqMeter meter{p, 1};
  TModbusDevice dev{p};
  std::vector<int> errors;
  int readed = 0;
  int written = 0;
  std::vector<std::uint32_t> counters;
  std::uint32_t limit = 0;

  explicit ZuqRig(int baud = 9600) {
    p.PlaceLine(1, &line);
    meter.AttachRtu(line.B());
    meter.SetLine(static_cast<std::uint32_t>(baud), platform::Parity::Even);
    dev.SetComNumber(1);
    dev.SetComSpeed(baud);
    dev.SetParity(platform::Parity::Even);
    dev.SetDeviceType(dvtzUQ);
    dev.SetTimeout(30000);  // a 15-record answer takes 9 s at 300 baud
    dev.SetMaxRepeat(1);
    dev.OnError = [this](TModbusDevice&, int code) { errors.push_back(code); };
    dev.OnDataReaded = [this](TModbusDevice&) { ++readed; };
    dev.OnWriteMultiRegs = [this](TModbusDevice&) { ++written; };
    dev.OnDataReading = [this](TModbusDevice&, std::uint32_t c, std::uint32_t l) {
      counters.push_back(c);
      limit = l;
    };
    dev.Connect();
    p.RunUntil([this] { return dev.Connected(); }, 2000);
  }
  ~ZuqRig() { meter.Detach(line.B()); }

  // Runs until the reading ends (text or error).
  bool RunReading() {
    return p.RunUntil([this] { return readed > 0 || !errors.empty(); }, 20000000);
  }
  bool RunWrite() {
    return p.RunUntil([this] { return written > 0 || !errors.empty(); }, 200000);
  }
};
