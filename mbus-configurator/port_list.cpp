/*
 * Turns the port catalogue's entries into sorted lines for the port picker, and cuts a chosen line
 * back to its port number.
 */
#include "mbus-configurator/port_list.h"

#include <map>

#include "platform/qt/port_catalogue.h"

namespace mbus_cfg {

std::vector<std::string> PortListLines(const std::vector<PortItem>& ports) {
  std::map<int, std::string> byNumber;
  for (const PortItem& p : ports)
    if (p.number > 0) byNumber[p.number] = p.name;
  std::vector<std::string> lines;
  for (const auto& [number, name] : byNumber)
    lines.push_back(name.empty() ? std::to_string(number) : std::to_string(number) + " - " + name);
  return lines;
}

std::string PortNumberOfLine(const std::string& line) {
  const auto dash = line.find(" - ");
  return dash == std::string::npos ? line : line.substr(0, dash);
}

PortLister CataloguePortLister() {
  return [] {
    std::vector<PortItem> items;
    for (const auto& e : platform::qt::PortCatalogue::List()) items.push_back({e.number, e.description});
    return items;
  };
}

}  // namespace mbus_cfg
