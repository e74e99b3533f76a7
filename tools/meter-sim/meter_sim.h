#pragma once
// Simulated meter lines on a pseudo-terminal: one line per program run, put on
// a port number of the catalogue so the configurators open it like a real port.
// Each kind of simulated meter lives in a file of its own and is listed in
// Kinds(); a kind takes the values of its option (--mbus 5:9600:12345678 ...).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_loop.h"

namespace meter_sim {

// A running line; destroying it stops its meters and closes the terminal.
class Line {
 public:
  virtual ~Line() = default;
  virtual std::string SlavePath() const = 0;  // what the program opens ("" on TCP)
  virtual std::string Describe() const = 0;   // one line per meter, for the console
};

struct Kind {
  std::string option;  // "mbus" for --mbus
  std::string help;    // the option's value, explained
  bool onTerminal;     // needs --port (a pseudo-terminal); else it listens on TCP
  // Starts the line with the meters of the option values; nullptr and `error` on bad values.
  std::function<std::unique_ptr<Line>(platform::Platform&, const std::vector<std::string>&, std::string& error)> start;
};
const std::vector<Kind>& Kinds();

// ---- M-Bus ---------------------------------------------------------------------
struct MBusMeterSetup {
  int primary = 1;            // 0..250
  std::uint32_t baud = 2400;  // 300, 600, 1200, 2400, 4800 or 9600
  std::uint32_t secondary = 12345678;  // 0..99999999, also the meter number
};
// "primary:baud:secondary"; nullopt when a part is missing or out of range.
std::optional<MBusMeterSetup> ParseMBusSetup(const std::string& text);

class MBusLine;
// M-Bus meters sharing one pseudo-terminal. The bus follows the speed the
// program sets on its end of the terminal: a meter hears the program only at
// its own baud rate, as on a real bus.
std::unique_ptr<MBusLine> StartMBusLine(platform::Platform& platform, const std::vector<MBusMeterSetup>& meters);

}  // namespace meter_sim
