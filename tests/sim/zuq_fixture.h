#pragma once
// Fixed contents of the simulated zUQ meter: the meter data that the readout
// golden files of the Modbus configurator's tests hold (meter 521.0000042,
// clock 2017-03-26 10:20:30, newest profile record at ring index 5).
#include <cstdint>

#include "tests/sim/zuq_meter.h"

namespace sim {

constexpr int kZuqFixtureNewest = 5;        // ring index of the newest profile record
constexpr int kZuqFixtureFilledRecords = 4000;  // profile records the meter has written

// Loads every block, the archives and the profile ring. `versionType` is the
// connection variant (0 direct .. 3 intermediate); `config2` the third
// configuration word.
void LoadZuqFixture(ZuqMeter& meter, std::uint8_t versionType, std::uint16_t config2);

// Meter seconds of a local date-time (seconds after 2000-01-01 00:00:00).
std::uint32_t ZuqFixtureStamp(int y, int mo, int d, int h, int mi, int s = 0);

}  // namespace sim
