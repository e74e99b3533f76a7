// The kinds of simulated meters meter-sim can put on its line. A new kind adds
// a row here and a file of its own.
#include "tools/meter-sim/mbus_line.h"
#include "tools/meter-sim/meter_sim.h"

namespace meter_sim {

// zuq_line.cpp
std::unique_ptr<Line> StartZuq(platform::Platform& platform, const std::vector<std::string>& values,
                               std::string& error);
// iec_line.cpp
std::unique_ptr<Line> StartIec(platform::Platform& platform, const std::vector<std::string>& values,
                               std::string& error);

namespace {

std::unique_ptr<Line> StartMBus(platform::Platform& platform, const std::vector<std::string>& values,
                                std::string& error) {
  std::vector<MBusMeterSetup> setups;
  for (const std::string& v : values) {
    const auto setup = ParseMBusSetup(v);
    if (!setup) {
      error = "--mbus " + v + ": expected PRIMARY:BAUD:SECONDARY (0-250, 300..9600, 0-99999999)";
      return nullptr;
    }
    setups.push_back(*setup);
  }
  return StartMBusLine(platform, setups);
}

}  // namespace

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"mbus", "PRIMARY:BAUD:SECONDARY  an M-Bus meter of the zUQ family, e.g. 5:9600:12345678", StartMBus},
      {"zuq", "ADDRESS:BAUD:FRAME:SERIAL  a zUQ meter on Modbus RTU, e.g. 1:9600:8E1:42", StartZuq},
      {"iec", "TYPE[:ADDRESS[:PASSWORD[:GENERATION[:SEED]]]]  an IEC 62056-21 meter, signing on at 300 Bd;\n"
              "        TYPE maker (zUQ), maker-obis (UQHN), lzqj, lzm, vdew, landis or abb; ADDRESS for\n"
              "        \"/?ADDRESS!\" and \"/AADDRESS\"; PASSWORD for P1; GENERATION 1-6 of an LZM; SEED of P0\n"
              "        (4 hex digits, 4826: no dynamic password; the maker's meters take P2(4826) for\n"
              "        reading), e.g. maker:12345678:secret, lzm:::3 or maker::secret::4826", StartIec},
  };
  return kinds;
}

}  // namespace meter_sim
