#pragma once
// The tables of the IEC work-mode selection: the expected size of a reading by
// meter and mode group, the mode character Y of the option-select message and
// the baud characters Z.
#include <cstdint>
#include <optional>
#include <string>

#include "meter-engine/custom_lzqj.h"

namespace iec {

// Mode groups that the size table tells apart.
enum class ModeGroup { FullReadout, Table1, Table2, FullReadout5, Tables6to8, ObisTables, Log, Other };
ModeGroup GroupOf(TLZQJMode mode);

// Expected size of a reading for a row of the size table ("UQR old", "zUQ 2 4",
// "LZQJ", ...) in `mode`; nullopt where the row leaves the size unchanged or
// the row is unknown.
std::optional<std::int32_t> DataLimitFor(const std::string& row, TLZQJMode mode);

// Landis (unit 2900) and ABB (unit 15000) readings: full readout N + unit2,
// table 1 unit2, lcm24 N (not in the phase after the readout), where N is the
// number of days times the unit, halves rounded to the even neighbour.
std::optional<std::int32_t> OutsideMeterDataLimit(bool abb, TLZQJMode mode, double dateFrom,
                                                  double dateTo, std::uint8_t zmdState);

// What decides the mode character.
struct ModeCharInputs {
  bool vdew = false, zmd = false, abb = false, meterObis = false;
  std::string typek;
  std::uint8_t vLZM = 0, vLZMIn = 0;
};
// Y for `mode` (after the mode changes of the selection).
std::string ModeCharacter(TLZQJMode mode, const ModeCharInputs& in);

// Z for the higher optical speed: "0" for 300 up to "9" for 115200, otherwise
// `nonStandardID`.
std::string BaudCharacter(std::int32_t baud, const std::string& nonStandardID);
// The port speed a baud character agrees on.
std::uint32_t BaudOfCharacter(const std::string& z, const std::string& nonStandardID,
                              std::int32_t higherBaud);

}  // namespace iec
