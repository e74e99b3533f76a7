#pragma once
// Parsers of the meters' period, configuration, date and time answers. Each
// reads only inside the answer text it is given; a field that is missing, cut
// short or not a number throws MalformedAnswer, which the state machine's step
// guard turns into the end of the reading. GetDTUQR and GetCzuLZQJ have their
// own fall-backs instead.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/datetime.h"

namespace profiles {

struct MalformedAnswer : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Period in minutes from the flag bits 4 and 8 of a hexadecimal field.
std::uint8_t GetCzu1100(const std::string& answer);                 // after "0("
std::uint8_t GetCzu1101(const std::string& answer, bool IszUQ4);    // after "1("; 1 for zUQ4
std::uint8_t GetCzuOBIS(const std::string& answer);                 // after "("; both bits: 1
std::uint16_t GetC4Word(const std::string& answer);                 // hexadecimal after "("
// Decimal after "("; the value as the meter states it (checked by the caller).
std::int32_t GetCzuLZQM(const std::string& answer);
// The last character of the field as a digit: 0 → 15, 1 → 30, 2 → 60, 3 → 1, else 15.
std::uint8_t GetCzuLZQJ(const std::string& answer);

// "(dd?mm?yy" and "(hh?mm?ss" after the first "(".
platform::TDateTime ParseIECDate(const std::string& answer);
platform::TDateTime ParseIECTime(const std::string& answer);
// Time after "28.(", date after "29.("; on any failure `pcNow`, with ok = false.
platform::TDateTime GetDTUQR(const std::string& answer, platform::TDateTime pcNow, bool& ok);
// Time after "0.9.1(", date (yy?mm?dd) after "0.9.2(".
platform::TDateTime GetDTOBIS(const std::string& answer);
// "(hh?mm?dd?mm?yy": the first and last stamp of an LZQJ memory; one hour is
// added at the autumn switch instant.
platform::TDateTime GetLZQJHeaderDT(const std::string& answer);

// The text between `mark` (first occurrence) and the next ")"; throws when either is missing.
std::string FieldAfter(const std::string& answer, const std::string& mark);

}  // namespace profiles
