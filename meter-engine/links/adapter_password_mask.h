#pragma once
// Hides the adapters' password before a text is logged, whatever its length:
// the DRW adapter's password message (SOH "0100PI" password EOT) and the GTu
// module's password line (the password and CR LF, as written to the port).
#include <string>

namespace links {

std::string MaskAdapterPassword(const std::string& text, const std::string& password);

}  // namespace links
