#pragma once
// Texts the GTu module hands over from the meter.
#include <string>

namespace links {

// Drops what comes before the meter's identification line: the text from the
// first "/QVN", "/EMH", "/LGZ" or "/ABB" on, taken maker by maker.
inline void FromIdentification(std::string& s) {
  for (const char* maker : {"/QVN", "/EMH", "/LGZ", "/ABB"}) {
    const auto p = s.find(maker);
    if (p != std::string::npos) s.erase(0, p);
  }
}

}  // namespace links
