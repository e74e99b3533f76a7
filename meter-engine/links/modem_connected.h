#pragma once
// The link to the meter's side (modem, adapter, TCP, radio) is up.
#include <string>

class TCustomLZQJ;

namespace links {

// Fires OnModemConnect and marks the link connected and out of danger, with
// their log lines.
void AnnounceModemConnected(TCustomLZQJ& c, const std::string& tag);

}  // namespace links
