/*
 * Lookup tables and mappings for the IEC mode selection. GroupOf folds a TLZQJMode into a
 * ModeGroup, and the ModeGroup's enum order is also the column index of kSizes. DataLimitFor takes
 * a reading's expected size from kFixedSizes or kSizes by exact row name, and
 * OutsideMeterDataLimit derives a size from a day count. ModeCharacter picks Y, and BaudCharacter
 * and BaudOfCharacter map both ways between kBauds and a single digit.
 */
#include "meter-engine/iec/iec_work_mode_tables.h"

#include <array>
#include <cmath>

namespace iec {

namespace {

constexpr std::int32_t _ = -1;  // the row leaves the size unchanged

// Columns: full readout, table 1, table 2, full readout 5, tables 6 to 8,
// OBIS tables, log.
struct SizeRow {
  const char* row;
  // Indexed by ModeGroup's value, FullReadout 0 up to Log 6; Other has no column.
  std::array<std::int32_t, 7> size;
};

const SizeRow kSizes[] = {
    {"UQR old", {121000, 3010, 173, _, _, _, _}},
    {"UQR OBIS", {350000, 20025, 3550, 2552600, 2552600, 2552600, 7800}},
    {"UQR", {75900, 8965, 1897, 1080060, 1080060, _, 6150}},
    {"UQHN", {384774, 48945, 4150, 2640000, 2640000, 2640000, 8192}},
    {"ZOHN", {363084, 45870, 3200, 1258282, 1258282, 1258282, 7894}},
    {"zUQ XK9", {72311, 5104, 1648, 1080311, 1080311, _, _}},
    {"zUQ 0", {289244, 5104, 1648, 1080311, 1080311, _, _}},
    {"zUQ 1", {72311, 5104, 1648, 1080311, 1080311, _, _}},
    {"zUQ 2 4", {130000, 12280, 2150, 4850900, 4850900, _, _}},
    {"zUQ 2", {130000, 12280, 2150, 1188400, 1188400, _, _}},
    {"zOVU", {130000, 12280, 2150, 1188400, 1188400, _, _}},
    {"DIRX OBIS", {347450, 21880, 4020, 3390000, 3390000, _, 4180}},
    {"DIRX", {133390, 15780, 2270, 956589, 956589, _, 6148}},
    {"XUR", {143152, 8650, 1650, 1080060, 1080060, _, 6150}},
    {"UQ7", {987, 987, 987, 987, _, _, _}},
    {"ZRW old", {121000, 3010, 173, _, _, _, _}},
    {"ZRW OBIS 600", {260000, 7648, 1851, 900000, _, _, 7833}},
    {"ZRW OBIS", {95300, 7600, 2225, 688015, _, _, _}},
    {"ZRW", {75900, 8965, 1897, 1080060, _, _, _}},
    {"KJT", {75050, 4941, 1245, _, _, _, _}},
    {"UDV OBIS", {1061904, 29966, 4706, 7069338, 7069338, _, 4173}},
    {"UDV OBIS 216", {1061904, 29966, 4706, 14950000, 14950000, _, 4173}},
    {"UDV", {274750, 22743, 2739, 1534750, 1534750, _, 3300}},
};

// Meters whose size does not depend on the mode.
struct FixedSize {
  const char* row;
  std::int32_t size;
};
// Searched before kSizes, so these rows give their one size in every mode, Other included.
const FixedSize kFixedSizes[] = {
    {"LZQJ-VDEW", 715000}, {"LZQJ", 715000},   {"LZQM-VDEW", 135300},
    {"LZQJ(s)", 135300},   {"LZQM", 135300},   {"LZM", 42916},
};

}  // namespace

ModeGroup GroupOf(TLZQJMode m) {
  switch (m) {
    case lcmFR: case lcmCFR: return ModeGroup::FullReadout;
    case lcmRU1: case lcmCRU1: return ModeGroup::Table1;
    case lcmRU2: case lcmCRU2: return ModeGroup::Table2;
    case lcm05FR: case lcm05CFR: return ModeGroup::FullReadout5;
    case lcmTabU1: case lcmTabU2: case lcmTabS: case lcmCTabU1: case lcmCTabU2: case lcmCTabS:
      return ModeGroup::Tables6to8;
    case lcmTabU1OBIS: case lcmTabU2OBIS: case lcmTabSOBIS: return ModeGroup::ObisTables;
    case lcmLog: return ModeGroup::Log;
    default: return ModeGroup::Other;
  }
}

std::optional<std::int32_t> DataLimitFor(const std::string& row, TLZQJMode mode) {
  for (const FixedSize& f : kFixedSizes)
    if (row == f.row) return f.size;
  const ModeGroup g = GroupOf(mode);
  // Other's value 7 would index past the seven columns, so it ends the lookup here.
  if (g == ModeGroup::Other) return std::nullopt;
  for (const SizeRow& r : kSizes) {
    if (row != r.row) continue;
    // Example: "UQR" with lcmRU2 maps to Table2, column 2, giving 1897; "UQR" with lcmTabU1OBIS
    // reads column 5, which holds _, so nullopt follows.
    const std::int32_t v = r.size[static_cast<std::size_t>(g)];
    if (v == _) return std::nullopt;
    return v;
  }
  // An unknown row name gives nullopt, even for a mode with a column.
  return std::nullopt;
}

std::optional<std::int32_t> OutsideMeterDataLimit(bool abb, TLZQJMode mode, double dateFrom,
                                                  double dateTo, std::uint8_t zmdState) {
  const double unit = abb ? 15000 : 2900;
  const std::int32_t unit2 = abb ? 15000 : 4300;
  // Example: a Landis reading from day 10 to day 12 gives (12 - 10 + 1) * 2900 = 8700, so full
  // readout yields 8700 + 4300 = 13000 and table 1 yields 4300.
  const auto N = static_cast<std::int32_t>(std::nearbyint((dateTo - dateFrom + 1) * unit));
  switch (GroupOf(mode)) {
    case ModeGroup::FullReadout: return N + unit2;
    case ModeGroup::Table1: return unit2;
    default: break;
  }
  // Only modes outside the two groups above get here.
  if (mode == lcm24 && zmdState != 2) return N;
  return std::nullopt;
}

std::string ModeCharacter(TLZQJMode mode, const ModeCharInputs& in) {
  switch (mode) {
    case lcmRRW: case lcmRR: case lcm24: return "1";
    case lcmS:
      // Each of these three flags wins over the LZM type check.
      if (in.vdew || in.zmd || in.meterObis) return "1";
      // For "LZM", a vLZM of 4 to 6 or a vLZMIn of 1 gives "2"; any other pair gives "1".
      if (in.typek == "LZM") return (in.vLZM >= 4 && in.vLZM <= 6) || in.vLZMIn == 1 ? "2" : "1";
      return "2";
    case lcmTabU1: case lcmCTabU1: return "6";
    case lcmTabU2: case lcmCTabU2: return "7";
    case lcmTabS: case lcmCTabS: return "8";
    case lcmTabU1OBIS: case lcmTabU2OBIS: case lcmTabSOBIS: return "1";
    case lcmLog: return "9";
    default: break;
  }
  // Only modes not named in the first switch reach here, so the Tables6to8, ObisTables and Log
  // groups never do.
  switch (GroupOf(mode)) {
    case ModeGroup::FullReadout: return "0";
    case ModeGroup::Table1: {
      std::string y = in.vdew ? "2" : "3";
      if (in.zmd || in.abb) y = "0";
      // Assigned last, so meterObis overrides vdew, zmd and abb. Example: vdew true gives "2",
      // adding abb gives "0", and adding meterObis gives "6".
      if (in.meterObis) y = "6";
      return y;
    }
    case ModeGroup::Table2: return in.meterObis ? "7" : (in.vdew ? "3" : "4");
    case ModeGroup::FullReadout5: return in.meterObis ? "8" : "5";
    default: return "0";  // the module's modes, lcmSimpleIEC and lcmSynchAll
  }
}

namespace {
constexpr std::int32_t kBauds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
}

std::string BaudCharacter(std::int32_t baud, const std::string& nonStandardID) {
  // The index becomes the digit; for example, 9600 is at index 5 and gives "5".
  for (std::size_t i = 0; i < std::size(kBauds); ++i)
    if (kBauds[i] == baud) return std::string(1, static_cast<char>('0' + i));
  return nonStandardID;
}

std::uint32_t BaudOfCharacter(const std::string& z, const std::string& nonStandardID,
                              std::int32_t higherBaud) {
  // Checked before the digits, so a nonStandardID that is itself a digit string maps to
  // higherBaud.
  if (z == nonStandardID) return static_cast<std::uint32_t>(higherBaud);
  if (z.size() == 1 && z[0] >= '0' && z[0] <= '9') return static_cast<std::uint32_t>(kBauds[z[0] - '0']);
  // Any other text, such as two characters or a letter, falls back to 4800.
  return 4800;
}

}  // namespace iec
