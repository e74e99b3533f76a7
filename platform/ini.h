#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform {

// INI file: sections of key=value lines. Malformed lines are kept out of the
// values (and reported by MalformedLines()); a missing file is an empty INI.
class IniFile {
 public:
  explicit IniFile(std::string path);

  bool Load();  // false when the file exists but cannot be read
  bool Save() const;  // writes via a temporary file and rename; false on failure

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;
  int ReadInteger(const std::string& section, const std::string& key, int def) const;
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int value);
  void WriteBool(const std::string& section, const std::string& key, bool value);
  bool HasKey(const std::string& section, const std::string& key) const;
  const std::string& Path() const { return path_; }
  int MalformedLines() const { return malformed_; }

 private:
  std::string path_;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections_;
  int malformed_ = 0;
};

// Keeps chosen control values of a window in an INI section named after the
// window's class: Restore() when the window is shown, Save() when it closes.
class FormStorage {
 public:
  struct Item {
    std::string key;
    std::function<std::string()> get;
    std::function<void(const std::string&)> set;  // gets only values read from the file
  };
  void SetIniFileName(const std::string& path) { path_ = path; }
  const std::string& IniFileName() const { return path_; }
  void SetSection(const std::string& section) { section_ = section; }
  void AddItem(Item item) { items_.push_back(std::move(item)); }
  void Restore();
  bool Save();

 private:
  std::string path_;
  std::string section_;
  std::vector<Item> items_;
};

}  // namespace platform
