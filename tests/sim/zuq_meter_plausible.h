#pragma once
// A zUQ meter with the data of a meter in service, for trying the programs
// (meter-sim --zuq): a direct-connected three-phase household meter with a
// two-zone tariff, some export, its clock running, a 15-minute profile that
// follows the clock, monthly archives with their dates and a readable account.
// The values are plausible and varied, not a recorded meter; the golden files
// of the readout tests keep their own fixed fixture.
#include <cstdint>

#include "platform/datetime.h"
#include "tests/sim/zuq_meter.h"

namespace sim {

// Meter seconds (after 2000-01-01 00:00:00 of the meter's standard time,
// which the meter keeps all year) of a local wall-clock date-time.
std::uint32_t ZuqMeterSeconds(platform::TDateTime local);

// Loads every block, the twelve archives and the whole profile ring, the
// newest profile record closing the last quarter hour before `clock`.
void LoadPlausibleZuq(ZuqMeter& meter, std::uint32_t serial, std::uint32_t clock);

// Runs the meter's clock on by `seconds` from where it stands (a clock command
// of the program included) and closes the profile periods that ended in that
// time, as the meter does; the online values follow the time of day.
void AdvancePlausibleZuq(ZuqMeter& meter, std::uint32_t seconds);

}  // namespace sim
