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

// A meter's readout as the module hands it over: from the identification
// line on, without the module's "endm." and what follows it.
inline std::string ModuleReadout(std::string s) {
  FromIdentification(s);
  const auto endm = s.find("endm.");
  if (endm != std::string::npos) s.erase(endm);
  return s;
}

}  // namespace links
