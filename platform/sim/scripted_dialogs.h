#pragma once
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/dialogs.h"

namespace platform::sim {

// Dialog service for tests: records every dialog and answers from queues.
class ScriptedDialogs : public Dialogs {
 public:
  struct Shown {
    std::string what;  // "message", "question", "prompt", "secret", "save", "overwrite"
    MessageKind kind = MessageKind::Information;
    std::string title;
    std::string text;
  };
  void Message(MessageKind kind, const std::string& title, const std::string& text) override {
    shown.push_back({"message", kind, title, text});
  }
  bool Question(const std::string& title, const std::string& text) override {
    shown.push_back({"question", MessageKind::Information, title, text});
    if (questionAnswers.empty()) return false;
    bool a = questionAnswers.front();
    questionAnswers.pop_front();
    return a;
  }
  bool OkAbort(const std::string& title, const std::string& text) override {
    shown.push_back({"okabort", MessageKind::Information, title, text});
    if (okAbortAnswers.empty()) return false;
    bool a = okAbortAnswers.front();
    okAbortAnswers.pop_front();
    return a;
  }
  std::optional<std::string> Prompt(const std::string& title, const std::string& label,
                                    const std::string&) override {
    shown.push_back({"prompt", MessageKind::Information, title, label});
    return Pop(promptAnswers);
  }
  // An answer longer than `maxLength` is cut as the edit field would.
  std::optional<std::string> PromptSecret(const std::string& title, const std::string& label,
                                          std::size_t maxLength = 0) override {
    shown.push_back({"secret", MessageKind::Information, title, label});
    auto a = Pop(promptAnswers);
    if (a && maxLength && a->size() > maxLength) a->resize(maxLength);
    return a;
  }
  // Behaves as a save dialog does: each answer is a name the user types. A
  // name without an extension gets the default one; when a file of the
  // resulting name exists, the dialog asks whether to replace it (shown as
  // "overwrite" with that path, answered from overwriteAnswers, no when they
  // run out): yes returns the path, no leaves the user in the dialog to type
  // the next answer.
  std::optional<std::string> SaveFile(const std::string& title, const std::string& fileName, const std::string&,
                                      const std::string& defaultExt) override {
    shown.push_back({"save", MessageKind::Information, title, fileName});
    for (;;) {
      auto typed = Pop(saveAnswers);
      if (!typed || typed->empty()) return typed;
      const std::string path = WithDefaultExt(*typed, defaultExt);
      std::error_code ec;
      if (!std::filesystem::exists(path, ec) || std::filesystem::is_directory(path, ec)) return path;
      shown.push_back({"overwrite", MessageKind::Warning, title, path});
      const bool replace = !overwriteAnswers.empty() && overwriteAnswers.front();
      if (!overwriteAnswers.empty()) overwriteAnswers.pop_front();
      if (replace) return path;
    }
  }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> r;
    for (const auto& s : shown)
      if (s.what == "message") r.push_back(s.text);
    return r;
  }

  std::vector<Shown> shown;
  std::deque<bool> questionAnswers;
  std::deque<bool> okAbortAnswers;
  std::deque<std::optional<std::string>> promptAnswers;
  std::deque<std::optional<std::string>> saveAnswers;
  std::deque<bool> overwriteAnswers;

 private:
  // A file name without a "." gets the extension (given with or without its dot).
  static std::string WithDefaultExt(const std::string& path, const std::string& ext) {
    if (ext.empty() || std::filesystem::path(path).filename().string().find('.') != std::string::npos) return path;
    return path + (ext[0] == '.' ? ext : "." + ext);
  }
  static std::optional<std::string> Pop(std::deque<std::optional<std::string>>& q) {
    if (q.empty()) return std::nullopt;
    auto a = q.front();
    q.pop_front();
    return a;
  }
};

}  // namespace platform::sim
