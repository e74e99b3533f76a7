#pragma once
// Values of the zUQ command blocks (holding registers 1..8, function 16).
#include <cstdint>
#include <string>

#include "platform/datetime.h"
#include "platform/port.h"

// A local date-time in summer time taken back to standard time (the meter
// keeps standard time). The second before the spring switch already counts as
// summer time; the autumn switch instant itself is standard time.
platform::TDateTime ZuqSummerToWinterTime(platform::TDateTime t);

// Meter seconds of a local date-time: whole seconds after 2000-01-01 00:00:00
// of its standard time. False with a reason for a time before 2000 or past the
// 32-bit seconds range, which the meter cannot hold.
bool ZuqClockSeconds(platform::TDateTime t, std::uint32_t& seconds, std::string& error);

// Baud code log2(baud / 300) for 300 .. 19200; false for any other rate.
bool ZuqBaudCode(int baud, std::uint16_t& code);

// Parity code of the frame command: odd 1, even 0, mark 2, space 3, none 0.
std::uint16_t ZuqParityCode(platform::Parity parity);
