/*
 * Marks the link connected: fires OnModemConnect first, then sets ModemConnected and clears
 * ConnectionDangerState, logging each with the caller's tag.
 */
#include "meter-engine/links/modem_connected.h"

#include "meter-engine/custom_lzqj.h"

namespace links {

void AnnounceModemConnected(TCustomLZQJ& c, const std::string& tag) {
  if (c.OnModemConnect) c.OnModemConnect(c);
  c.ModemConnected = true;
  c.DebugLog("Status: ModemConnected=True [" + tag + "]");
  c.ConnectionDangerState = false;
  c.DebugLog("Status: ConnectionDangerState=False [" + tag + "]");
}

}  // namespace links
