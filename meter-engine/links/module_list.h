#pragma once
// The GTu module's meter list: one line per meter, ending in CR LF, with the
// meter's text (its No485) and, after a "[", its index on the module.
#include <string>

namespace links {

struct ModuleListMatch {
  bool found = false;  // a line names the meter as a whole field
  int index = -1;      // the number after that line's "["; -1 when there is none
};

// Finds the meter whose text is `no485` on the list. The text must be a whole
// field of a line (the line's text before "[", or one of its blank-separated
// fields), so "001.0000001" never matches "001.00000012". An empty text is
// never found.
ModuleListMatch FindMeterOnList(const std::string& list, const std::string& no485);

}  // namespace links
