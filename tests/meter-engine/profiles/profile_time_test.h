#pragma once
// Short builders of local date-times for the profile tests.
#include "platform/datetime.h"

inline platform::TDateTime DT(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return platform::EncodeDate(y, mo, d) + platform::EncodeTime(h, mi, s, 0);
}
inline std::string Show(platform::TDateTime t) {
  return platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", t);
}
