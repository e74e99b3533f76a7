// Seams for the parts of the component that are built separately: the
// optical-probe test, the socket events, the modem restart and the GTu
// module's data wait. Each later part
// replaces its function here with the real one.
#include "meter-engine/custom_lzqj.h"

// No probe tester yet: a probe is never found.
bool TCustomLZQJ::CheckOpticalProbe() { return false; }

void TCustomLZQJ::ApdComPortWsConnect() {}
void TCustomLZQJ::ApdComPortWsDisconnect() {}

// No modem road yet: a reading that would restart over the modem ends.
void TCustomLZQJ::ReadByModem() { ms_Pending(); }

// The data wait of the GTu module's readings is not in this build.
void TCustomLZQJ::ms_WaitForDataGTu() { ms_Pending(); }
