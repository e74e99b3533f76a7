#pragma once
// The read commands of an online reading on the IEC path: which commands a
// meter type and software version need for the values the two masks select.
#include <cstdint>
#include <string>
#include <vector>

namespace online {

// co_online: the instantaneous values.
enum OnlineBits : std::uint32_t {
  onDate = 1u << 0, onTime = 1u << 1,
  onP = 1u << 2, onPL1 = 1u << 3, onPL2 = 1u << 4, onPL3 = 1u << 5,
  onQ = 1u << 6, onQL1 = 1u << 7, onQL2 = 1u << 8, onQL3 = 1u << 9,
  onS = 1u << 10, onSL1 = 1u << 11, onSL2 = 1u << 12, onSL3 = 1u << 13,
  onPPN = 1u << 14, onPMN = 1u << 15, onQPN = 1u << 16, onQMN = 1u << 17,
  onU1 = 1u << 18, onU2 = 1u << 19, onU3 = 1u << 20,
  onI1 = 1u << 21, onI2 = 1u << 22, onI3 = 1u << 23,
  onThd1 = 1u << 24, onThd2 = 1u << 25, onThd3 = 1u << 26,
  onCzuM = 1u << 27, onCzuP = 1u << 28,
};

// co_stany: the energy registers, total (0) and tariffs 1 to 4 of each quantity.
enum StanyBits : std::uint32_t {
  stPP0 = 1u << 0, stPP1 = 1u << 1, stPP2 = 1u << 2, stPP3 = 1u << 3, stPP4 = 1u << 4,
  stPM0 = 1u << 5, stPM1 = 1u << 6, stPM2 = 1u << 7, stPM3 = 1u << 8, stPM4 = 1u << 9,
  stQP0 = 1u << 10, stQP1 = 1u << 11, stQP2 = 1u << 12, stQP3 = 1u << 13, stQP4 = 1u << 14,
  stQM0 = 1u << 15, stQM1 = 1u << 16, stQM2 = 1u << 17, stQM3 = 1u << 18, stQM4 = 1u << 19,
};

// The commands, in sending order, for a meter of type `typek` whose version is
// `qvnSoft` (major * 100 + minor) and `softByte` (the minor alone). A type or
// version the readings do not serve, or masks that select nothing of its
// block, give no command.
std::vector<std::string> BuildOnlineCommands(const std::string& typek, int qvnSoft, int softByte,
                                             std::uint32_t co_online, std::uint32_t co_stany);

}  // namespace online
