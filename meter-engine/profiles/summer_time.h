#pragma once
// The summer-time rule of the profile readings: meter profiles keep standard
// time, the PC side is converted before it goes into a request.
#include "platform/datetime.h"

namespace profiles {

// The switch instants of x's year: the last Sundays of March and October at 02:00.
platform::TDateTime SummerStart(int year);
platform::TDateTime SummerEnd(int year);

// 2 at the instant of the autumn switch (to the sixth decimal of a day), 1 in
// summer time (from one second before the spring switch), 0 in winter time.
int InSummerTime(platform::TDateTime x);

// x less one hour in summer time; x unchanged in winter and at the autumn switch.
platform::TDateTime ToWinterTime(platform::TDateTime x);

}  // namespace profiles
