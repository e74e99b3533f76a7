#pragma once
#include <optional>
#include <string>
#include <vector>

namespace platform::qt {

// Maps the integer port numbers that the engines use to serial devices.
//
// The rule (also in README), for k = 0..99:
//  - /dev/ttyS<k>   is number k + 1        (ttyS0 = 1)
//  - /dev/ttyUSB<k> is number k + 101      (ttyUSB0 = 101)
//  - /dev/ttyACM<k> is number k + 201      (ttyACM0 = 201)
//  - a symbolic link  <PlacedDir()>/COM<n>  puts whatever it points at (for
//    example a pseudo-terminal /dev/pts/7) on number n; it takes precedence
//    over a device of the rule with the same number.
// Numbers follow the device name, so they stay the same across refreshes.
//
// List() shows the ttyUSB/ttyACM nodes that exist, and of the ttyS nodes only
// those with a UART behind them (the 8250 driver makes ttyS nodes for ports
// that are not there): the ones Qt's port list reports, or whose
// /sys/class/tty/ttyS<k>/type is a known UART type (not 0). Descriptions are
// the device name with Qt's description (else the manufacturer) in brackets,
// "ttyUSB0 (FT232R USB UART)"; a placed port reads "pts/7 (placed)".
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

  // The number of a device name by the rule above ("ttyUSB3" or
  // "/dev/ttyUSB3" -> 104); nullopt for names outside the rule.
  static std::optional<int> NumberForDeviceName(const std::string& name);
  // The device path that the rule gives a number (without checking that it
  // exists); nullopt for numbers outside the rule's ranges.
  static std::optional<std::string> DeviceNameForNumber(int number);
};

}  // namespace platform::qt
