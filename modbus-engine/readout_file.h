#pragma once
// The readout text file of a zUQ reading: an IEC 62056-21 style data readout
// (identification line, empty line, STX and the data lines, "!", ETX and the
// block check), saved with CR LF after every line.
#include <cstdint>
#include <string>
#include <vector>

#include "modbus-engine/zuq_data.h"

// What the reading collected; selects the line groups of the text.
enum class TReadoutKind {
  CurrentData,   // current values
  ArchiveData,   // current values and the 12 archives
  FullProfile,   // archives and the full profile
  ExtProfile,    // archives and the extended profile
  DateProfile,   // a date span or a number of records back: profile only
};

// Exclusive-or of all bytes, 0 for an empty text.
std::uint8_t CalcBCC(const std::string& text);
// 300 -> 0, 600 -> 1, 1200 -> 2, 2400 -> 3, 4800 -> 4, 19200 -> 6, others -> 5.
std::uint8_t BaudToIECCode(int baud);

// The lines of the readout text (without line ends). `profileCount` is the
// number of profile slots the reading asked for (Profiles[0 .. count - 1]);
// slots the reading did not fill are left out.
std::vector<std::string> BuildDataORG(const TDeviceInfoData& d, const TOnlineData& o, TReadoutKind kind,
                                      int comSpeed, std::uint32_t profileCount);

// The bytes of the file: every line followed by CR LF.
std::string DataORGFileText(const std::vector<std::string>& lines);
