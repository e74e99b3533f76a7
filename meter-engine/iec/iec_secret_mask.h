#pragma once
// Hides the passwords inside IEC password and password-write commands before a
// text is logged: the bracketed data of "P1(...)", "P2(...)" and "W1U(...)",
// plain or framed (STX behind the command letters), whatever its length.
#include <string>

namespace iec {

std::string MaskPasswordCommands(const std::string& text);

}  // namespace iec
