/*
 * Keeps an INI file in memory as an ordered list of sections, each an ordered list of key/value
 * pairs, with names compared after LowerCase. Load replaces the contents from disk, the Read and
 * Write calls touch only memory, and nothing reaches the file until Save writes everything back
 * through a temporary file. FormStorage works on one section: Restore loads a fresh IniFile and
 * hands stored values to the item setters, while Save loads the file first so other sections
 * survive, then writes the getters' values and saves.
 */
#include "platform/ini.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/text.h"

namespace platform {

namespace {

bool SameName(const std::string& a, const std::string& b) { return LowerCase(a) == LowerCase(b); }

// This is a linear search that returns the first entry whose name matches. Load and WriteString
// both reuse a matching entry, so each name is stored at most once.
template <typename V>
auto FindNamed(V& v, const std::string& name) {
  for (auto it = v.begin(); it != v.end(); ++it)
    if (SameName(it->first, name)) return it;
  return v.end();
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A value must stay on its line.
std::string OneLine(std::string v) {
  for (char& c : v)
    if (c == '\r' || c == '\n') c = ' ';
  return v;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

bool IniFile::Load() {
  sections_.clear();
  malformed_ = 0;
  // A missing file loads as empty and counts as success, so a first Save creates it.
  if (!FileExists(path_)) return true;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return false;
  std::string line;
  bool first = true;
  std::vector<std::pair<std::string, std::string>>* current = nullptr;
  while (std::getline(in, line)) {
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    // Lines ending in CR LF lose the CR before trimming.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      // A header needs a closing bracket and at least one character inside; "[]" is malformed.
      // Keys that follow are then dropped until the next good header.
      if (t.back() != ']' || t.size() < 3) {
        ++malformed_;
        current = nullptr;  // keys under a broken header belong nowhere
        continue;
      }
      const std::string name = Trim(t.substr(1, t.size() - 2));
      // A repeated header reopens the earlier section, so its keys merge. A repeated key keeps its
      // first position but takes the later value.
      auto it = FindNamed(sections_, name);
      if (it == sections_.end()) {
        sections_.push_back({name, {}});
        // current is set right after each push_back on sections_, so it never points into storage
        // the outer vector has moved.
        current = &sections_.back().second;
      } else {
        current = &it->second;
      }
      continue;
    }
    // Only the first '=' splits the line, so values may contain '='. The key is trimmed, but the
    // value is kept exactly as written, spaces included.
    const auto eq = line.find('=');
    const std::string key = eq == std::string::npos ? "" : Trim(line.substr(0, eq));
    // Lines before any section or without a key are counted and skipped.
    if (!current || key.empty()) {
      ++malformed_;
      continue;
    }
    const std::string value = line.substr(eq + 1);
    auto kv = FindNamed(*current, key);
    if (kv == current->end())
      current->push_back({key, value});
    else
      kv->second = value;
  }
  // End of file is not a failure; only a stream error returns false.
  return !in.bad();
}

bool IniFile::Save() const {
  std::ostringstream out;
  bool firstSection = true;
  for (const auto& [name, keys] : sections_) {
    // A blank line separates sections, and keys are written in stored order.
    if (!firstSection) out << "\n";
    firstSection = false;
    out << '[' << name << "]\n";
    for (const auto& [k, v] : keys) out << k << '=' << v << '\n';
  }
  // The old file stays in place until the new contents are complete and renamed over it.
  const std::string tmp = path_ + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << out.str();
    // Flushing before the check catches write errors before the rename.
    f.flush();
    if (!f) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path_.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& def) const {
  auto s = FindNamed(sections_, section);
  if (s == sections_.end()) return def;
  auto k = FindNamed(s->second, key);
  return k == s->second.end() ? def : k->second;
}

int IniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
  // A missing key returns def without parsing; a present value is trimmed and passed to
  // StrToIntDef.
  if (!HasKey(section, key)) return def;
  return StrToIntDef(Trim(ReadString(section, key, "")), def);
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  // Any nonzero integer reads as true; the default goes through ReadInteger as 1 or 0.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

// Names match regardless of case, so writing to "Main" updates an existing "main" under its stored
// spelling. New names and all values pass through OneLine, so "a\nb" is stored as "a b".
void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  auto s = FindNamed(sections_, section);
  if (s == sections_.end()) {
    sections_.push_back({OneLine(section), {}});
    // push_back invalidates the end iterator returned by FindNamed, so s is set again from the new
    // end.
    s = sections_.end() - 1;
  }
  auto k = FindNamed(s->second, key);
  if (k == s->second.end())
    s->second.push_back({OneLine(key), OneLine(value)});
  else
    k->second = OneLine(value);
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, IntToStr(value));
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool IniFile::HasKey(const std::string& section, const std::string& key) const {
  auto s = FindNamed(sections_, section);
  return s != sections_.end() && FindNamed(s->second, key) != s->second.end();
}

void FormStorage::Restore() {
  if (path_.empty()) return;
  IniFile ini(path_);
  if (!ini.Load()) return;
  // Only keys present in the file reach set, so controls without a stored value keep their current
  // state.
  for (const auto& item : items_)
    if (item.set && ini.HasKey(section_, item.key)) item.set(ini.ReadString(section_, item.key, ""));
}

bool FormStorage::Save() {
  if (path_.empty()) return false;
  IniFile ini(path_);
  ini.Load();  // keep the other sections of the file
  for (const auto& item : items_)
    if (item.get) ini.WriteString(section_, item.key, item.get());
  return ini.Save();
}

}  // namespace platform
