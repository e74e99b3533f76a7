#pragma once
#include <optional>
#include <string>
#include <vector>

namespace platform::qt {

// Maps the integer port numbers that the engines use to serial devices.
//
// The rule (also in README):
//  - /dev/ttyS<k>   is number k + 1        (ttyS0 = 1)
//  - /dev/ttyUSB<k> is number k + 101      (ttyUSB0 = 101)
//  - /dev/ttyACM<k> is number k + 201      (ttyACM0 = 201)
//  - a symbolic link  <PlacedDir()>/COM<n>  puts whatever it points at (for
//    example a pseudo-terminal /dev/pts/7) on number n; it takes precedence
//    over a device of the rule with the same number.
// Numbers follow the device name, so they stay the same across refreshes.
struct PortEntry {
  int number = 0;
  std::string device;       // path to open, e.g. /dev/ttyUSB0 or /dev/pts/7
  std::string description;  // "ttyUSB0 (FT232R USB UART)" or the like
};

class PortCatalogue {
 public:
  // The folder of placed links: /tmp/corvant-ports (created on demand).
  static std::string PlacedDir();
  // Puts `device` on `number` (creates or replaces the link). False on failure.
  static bool Place(int number, const std::string& device);
  static void Unplace(int number);

  // Present ports, sorted by number (placed links whose target is gone are skipped).
  static std::vector<PortEntry> List();
  static std::optional<std::string> DeviceFor(int number);
  static std::optional<int> NumberFor(const std::string& device);
};

}  // namespace platform::qt
