// Seams for the parts of the component that are built separately: the
// optical-probe test and the online decoder. Each later part
// replaces its function here with the real one.
#include "meter-engine/custom_lzqj.h"

// No probe tester yet: a probe is never found.
bool TCustomLZQJ::CheckOpticalProbe() { return false; }

// No online decoder yet: the collected answers are dropped.
void TCustomLZQJ::DecodeOnline(const std::string&) {
  IsOnlineReaded = false;
  OnlineBuffer.clear();
}
