#pragma once
// The serial-port list of the window: port numbers with the devices' names.
#include <functional>
#include <string>
#include <vector>

namespace mbus_cfg {

struct PortItem {
  int number = 0;
  std::string name;  // the device's name as users know it; may be empty
};
using PortLister = std::function<std::vector<PortItem>()>;

// The lines of the port list in ascending number order: the number, or the
// number, " - " and the device's name. A number listed twice keeps the name
// of its later entry.
std::vector<std::string> PortListLines(const std::vector<PortItem>& ports);
// The number part of a line (the text before " - ").
std::string PortNumberOfLine(const std::string& line);
// The ports of the machine from the port catalogue.
PortLister CataloguePortLister();

}  // namespace mbus_cfg
