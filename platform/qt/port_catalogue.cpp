#include "platform/qt/port_catalogue.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSerialPortInfo>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>

namespace platform::qt {
namespace {

// The numbering rule as data: device-name prefix, first number, how many.
struct Family {
  const char* prefix;
  int first;
  int count;
};
constexpr Family kFamilies[] = {
    {"ttyS", 1, 100},
    {"ttyUSB", 101, 100},
    {"ttyACM", 201, 100},
};

constexpr const char* kDevDir = "/dev/";

std::string StripDev(const std::string& path) {
  const std::string dev = kDevDir;
  return path.rfind(dev, 0) == 0 ? path.substr(dev.size()) : path;
}

bool AllDigits(const std::string& s) {
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

std::string LinkPath(int number) { return PortCatalogue::PlacedDir() + "/COM" + std::to_string(number); }

// The device a placed link points at, when both exist.
std::optional<std::string> PlacedTarget(int number) {
  const std::string link = LinkPath(number);
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string target(buf, static_cast<std::size_t>(n));
  if (target[0] != '/') target = PortCatalogue::PlacedDir() + "/" + target;
  if (!Exists(target)) return std::nullopt;
  return Canonical(target);
}

// Numbers of the links in the placed folder (their targets may be gone).
std::vector<int> PlacedNumbers() {
  std::vector<int> numbers;
  DIR* dir = ::opendir(PortCatalogue::PlacedDir().c_str());
  if (!dir) return numbers;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.rfind("COM", 0) != 0 || !AllDigits(name.substr(3))) continue;
    const int n = std::atoi(name.c_str() + 3);
    if (n > 0) numbers.push_back(n);
  }
  ::closedir(dir);
  return numbers;
}

// A ttyS node exists for every port the 8250 driver reserved; only those with
// a UART behind them are real. Qt leaves out the ones of type "unknown"; /sys
// gives the UART type directly (0 is unknown).
bool RealTtyS(const std::string& name, const std::map<std::string, QSerialPortInfo>& qtPorts) {
  if (qtPorts.count(name)) return true;
  std::ifstream type("/sys/class/tty/" + name + "/type");
  int value = 0;
  return type >> value && value != 0;
}

std::string Describe(const std::string& name, const std::map<std::string, QSerialPortInfo>& qtPorts) {
  const auto it = qtPorts.find(name);
  if (it == qtPorts.end()) return name;
  std::string text = it->second.description().trimmed().toStdString();
  if (text.empty()) text = it->second.manufacturer().trimmed().toStdString();
  return text.empty() ? name : name + " (" + text + ")";
}

}  // namespace

std::string PortCatalogue::PlacedDir() { return "/tmp/corvant-ports"; }

bool PortCatalogue::Place(int number, const std::string& device) {
  if (number <= 0 || device.empty()) return false;
  const std::string dir = PlacedDir();
  if (::mkdir(dir.c_str(), 0777) == 0)
    ::chmod(dir.c_str(), 01777);  // shared like /tmp: anyone may place a port
  else if (errno != EEXIST)
    return false;
  // A fresh link under a private name, renamed over the old one: readers see
  // either the old or the new link, never none.
  static std::atomic<unsigned> serial{0};
  const std::string tmp = dir + "/.COM" + std::to_string(number) + "." + std::to_string(::getpid()) + "." +
                          std::to_string(serial++);
  if (::symlink(device.c_str(), tmp.c_str()) != 0) return false;
  if (::rename(tmp.c_str(), LinkPath(number).c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // A device has one number: links left behind for it under other numbers (a
  // program that ended without taking its link away, a pseudo-terminal name
  // used again) go.
  const std::string wanted = Canonical(device);
  for (int other : PlacedNumbers()) {
    if (other == number) continue;
    const auto target = PlacedTarget(other);
    if (target && *target == wanted) ::unlink(LinkPath(other).c_str());
  }
  return true;
}

void PortCatalogue::Unplace(int number) { ::unlink(LinkPath(number).c_str()); }

std::optional<int> PortCatalogue::NumberForDeviceName(const std::string& name) {
  const std::string base = StripDev(name);
  for (const Family& f : kFamilies) {
    const std::string prefix = f.prefix;
    if (base.rfind(prefix, 0) != 0) continue;
    const std::string digits = base.substr(prefix.size());
    if (!AllDigits(digits)) continue;
    const int k = std::atoi(digits.c_str());
    if (k < f.count && (digits.size() == 1 || digits[0] != '0')) return f.first + k;
  }
  return std::nullopt;
}

std::optional<std::string> PortCatalogue::DeviceNameForNumber(int number) {
  for (const Family& f : kFamilies)
    if (number >= f.first && number < f.first + f.count)
      return std::string(kDevDir) + f.prefix + std::to_string(number - f.first);
  return std::nullopt;
}

std::optional<std::string> PortCatalogue::DeviceFor(int number) {
  if (auto placed = PlacedTarget(number)) return placed;
  auto device = DeviceNameForNumber(number);
  if (device && Exists(*device)) return device;
  return std::nullopt;
}

std::optional<int> PortCatalogue::NumberFor(const std::string& device) {
  const std::string wanted = Canonical(device);
  for (int n : PlacedNumbers()) {
    const auto target = PlacedTarget(n);
    if (target && *target == wanted) return n;
  }
  const auto n = NumberForDeviceName(device);
  if (n && PlacedTarget(*n)) return std::nullopt;  // its number is taken by a placed link
  return n;
}

std::vector<PortEntry> PortCatalogue::List() {
  std::map<std::string, QSerialPortInfo> qtPorts;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
    qtPorts.emplace(info.portName().toStdString(), info);

  std::map<int, PortEntry> byNumber;
  if (DIR* dir = ::opendir(kDevDir)) {
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      const auto n = NumberForDeviceName(name);
      if (!n) continue;
      if (name.rfind("ttyS", 0) == 0 && !RealTtyS(name, qtPorts)) continue;
      byNumber[*n] = PortEntry{*n, kDevDir + name, Describe(name, qtPorts)};
    }
    ::closedir(dir);
  }
  for (int n : PlacedNumbers()) {
    const auto target = PlacedTarget(n);
    if (!target) continue;
    byNumber[n] = PortEntry{n, *target, StripDev(*target) + " (placed)"};
  }

  std::vector<PortEntry> out;
  out.reserve(byNumber.size());
  for (auto& [n, entry] : byNumber) out.push_back(std::move(entry));
  return out;
}

}  // namespace platform::qt
