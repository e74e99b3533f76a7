// Seams for the parts of the component that are built separately: the
// optical-probe test. Each later part replaces its function here with the
// real one.
#include "meter-engine/custom_lzqj.h"

// No probe tester yet: a probe is never found.
bool TCustomLZQJ::CheckOpticalProbe() { return false; }
