/*
 * Looks up a meter on the GTu module's list line by line, searching only lines that end in CR LF.
 * The first line that names the meter wins, and its index is read from the number in brackets.
 */
#include "meter-engine/links/module_list.h"

#include <cctype>
#include <sstream>

#include "platform/text.h"

namespace links {

namespace {

bool NamesMeter(const std::string& head, const std::string& no485) {
  // Matches when the trimmed text before the bracket equals the meter's text, or when any
  // blank-separated field does.
  if (platform::Trim(head) == no485) return true;
  std::istringstream fields(head);
  for (std::string f; fields >> f;)
    if (f == no485) return true;
  return false;
}

// The whole number right after the line's first "[", up to "]".
int IndexOf(const std::string& line) {
  const auto open = line.find('[');
  if (open == std::string::npos) return -1;
  std::size_t i = open + 1;
  while (i < line.size() && line[i] == ' ') ++i;
  std::size_t end = i;
  while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
  // No digits, or more than six, gives -1; six digits keep stoi within int range.
  if (end == i || end - i > 6) return -1;
  return std::stoi(line.substr(i, end - i));
}

}  // namespace

ModuleListMatch FindMeterOnList(const std::string& list, const std::string& no485) {
  ModuleListMatch m;
  const std::string wanted = platform::Trim(no485);
  if (wanted.empty()) return m;
  std::size_t from = 0;
  while (from < list.size()) {
    const auto eol = list.find("\r\n", from);
    if (eol == std::string::npos) break;  // a line counts only with its CR LF
    const std::string line = list.substr(from, eol - from);
    from = eol + 2;
    const auto open = line.find('[');
    if (!NamesMeter(line.substr(0, open), wanted)) continue;
    m.found = true;
    // A naming line with no usable index is still reported as found, with index -1.
    m.index = IndexOf(line);
    return m;
  }
  return m;
}

}  // namespace links
