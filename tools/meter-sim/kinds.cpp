// The kinds of simulated meters meter-sim can put on its line. A new kind adds
// a row here and a file of its own.
#include "tools/meter-sim/carrier_lines.h"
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

// Every --mbus value becomes one meter and all of them share a single line. One bad value rejects
// the whole set, and the error names that value.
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

std::unique_ptr<Line> StartModem(platform::Platform& platform, const std::vector<std::string>& values,
                                 std::string& error) {
  // Takes exactly one value, so giving --modem twice also yields the error.
  const auto setup = values.size() == 1 ? ParseModemSetup(values[0]) : std::nullopt;
  if (!setup) {
    error = "--modem: expected one BAUD:FORMAT[:OUTCOME] (FORMAT 8N1 or 7E1; OUTCOME connect, busy, nodialtone, "
            "nocarrier or silent)";
    return nullptr;
  }
  return std::make_unique<ModemLine>(platform, *setup);
}

// One listening TCP peer of the given kind.
auto StartTcp(TcpKind kind, const char* option, const char* expected) {
  // Returns a start function for one TCP kind. The option and the expected syntax are captured as
  // pointers to string literals, which outlive the function. For example, "radio" produces
  // "--radio: expected one TCPPORT[:wrong|none]".
  return [kind, option, expected](platform::Platform& platform, const std::vector<std::string>& values,
                                  std::string& error) -> std::unique_ptr<Line> {
    const auto setup = values.size() == 1 ? ParseTcpSetup(kind, values[0]) : std::nullopt;
    if (!setup) {
      error = std::string("--") + option + ": expected one " + expected;
      return nullptr;
    }
    // A port that cannot be opened, e.g. a TCPPORT already in use, becomes an ordinary error
    // message, so main prints it with the usage text instead of ending on an exception.
    try {
      return std::make_unique<TcpLine>(platform, *setup);
    } catch (const platform::PortOpenError& e) {
      error = std::string("--") + option + ": " + e.what();
      return nullptr;
    }
  };
}

}  // namespace

// Built once, on the first call. The row order sets the order of the usage text. The third field
// is true for mbus, zuq, modem and iec, which need --port; the TCP kinds take none.
const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"mbus", "PRIMARY:BAUD:SECONDARY  an M-Bus meter of the zUQ family, e.g. 5:9600:12345678", true, StartMBus},
      {"zuq", "ADDRESS:BAUD:FRAME:SERIAL  a zUQ meter on Modbus RTU, e.g. 1:9600:8E1:42", true, StartZuq},
      {"modem",
       "BAUD:FORMAT[:OUTCOME]  a Hayes/GSM modem with a meter behind it, e.g. 9600:7E1 or 9600:8N1:busy;\n"
       "                   FORMAT 8N1 or 7E1, OUTCOME of a dial connect (the default), busy, nodialtone,\n"
       "                   nocarrier or silent",
       true, StartModem},
      {"gateway", "TCPPORT[:gprs]  a TCP gateway to a meter on 127.0.0.1:TCPPORT; gprs: a GPRS modem that takes\n"
                  "                   the synchronising NUL packets",
       false, StartTcp(TcpKind::Gateway, "gateway", "TCPPORT[:gprs]")},
      {"radio", "TCPPORT[:wrong|none]  a radio link to a meter on 127.0.0.1:TCPPORT; wrong or none: registration\n"
                "                   acknowledged wrongly or not at all",
       false, StartTcp(TcpKind::Radio, "radio", "TCPPORT[:wrong|none]")},
      {"gtu", "TCPPORT[:PASSWORD]  a GTu module on 127.0.0.1:TCPPORT listing meter 001.0000001 [0];\n"
              "                   its tunnel leads to a meter",
       false, StartTcp(TcpKind::Gtu, "gtu", "TCPPORT[:PASSWORD]")},
      {"iec", "TYPE[:ADDRESS[:PASSWORD[:GENERATION[:SEED]]]]  an IEC 62056-21 meter, signing on at 300 Bd;\n"
              "                   TYPE maker (zUQ), maker-obis (UQHN), lzqj, lzm, vdew, landis or abb; ADDRESS\n"
              "                   for \"/?ADDRESS!\" and \"/AADDRESS\"; PASSWORD for P1; GENERATION 1-6 of an\n"
              "                   LZM; SEED of P0 (4 hex digits, 4826: no dynamic password; the maker's meters\n"
              "                   take P2(4826) for reading), e.g. maker:12345678:secret, lzm:::3; maker keeps a\n"
              "                   daily load profile, maker-obis an OBIS load profile, both on its clock",
       true, StartIec},
  };
  // Hands out a reference to the static table, so the Kind pointer main keeps stays valid for the
  // whole run.
  return kinds;
}

}  // namespace meter_sim
