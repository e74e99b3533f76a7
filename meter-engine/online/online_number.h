#pragma once
// Numbers in the answer texts of an online reading: one float rule for every
// family, the integer rule, and the failure that ends a decoding.
#include <stdexcept>
#include <string>

namespace online {

// Thrown by the decoding when a text is not what its register promises; the
// decoding ends and the record goes back to not read.
struct DecodeFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The divisor rule of the maker's meters: a value text without a decimal
// separator ("." or ",") counts in thousandths, so it is divided by 1000.
double RuleDivisor(const std::string& text);

// Decimal number with "." as separator, or, when that fails, with ",":
// optional blanks around it, optional sign and exponent, the whole text a
// number. No NaN, infinity or hexadecimal. Locale-independent. Throws
// DecodeFailure when both attempts fail.
double ParseOnlineFloat(const std::string& text);

// Decimal integer, "$" for hexadecimal; throws DecodeFailure otherwise.
int ParseOnlineInt(const std::string& text);

}  // namespace online
