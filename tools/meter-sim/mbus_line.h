/*
 * Declares the Line of the mbus kind: a pseudo-terminal master, a bus whose speed follows the
 * program's end of the terminal, and the meters tapped into that bus. Meter(i) uses at(), so an
 * index past MeterCount() throws std::out_of_range.
 */
#pragma once
#include <memory>
#include <vector>

#include "platform/qt/pty_port.h"
#include "tests/sim/mbus_bus.h"
#include "tests/sim/mbus_meter.h"
#include "tools/meter-sim/meter_sim.h"

namespace meter_sim {

class MBusLine : public Line {
 public:
  MBusLine(platform::Platform& platform, const std::vector<MBusMeterSetup>& meters);
  ~MBusLine() override;
  std::string SlavePath() const override { return port_.SlavePath(); }
  std::string Describe() const override;
  corvant::sim::MBusMeter& Meter(std::size_t i) { return *meters_.at(i); }
  std::size_t MeterCount() const { return meters_.size(); }

 private:
  void FollowProgramSpeed();

  platform::qt::PtyMasterPort port_;
  int watchFd_ = -1;  // our own descriptor of the slave, to read the program's speed
  std::unique_ptr<corvant::sim::MBusBus> bus_;
  std::vector<std::unique_ptr<corvant::sim::MBusMeter>> meters_;
};

}  // namespace meter_sim
