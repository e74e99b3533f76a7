#pragma once
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace platform::sim {

// Dialog service for tests: records every dialog and answers from queues.
class ScriptedDialogs : public Dialogs {
 public:
  struct Shown {
    std::string what;  // "message", "question", "prompt", "secret", "save"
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
  std::optional<std::string> SaveFile(const std::string& title, const std::string& fileName,
                                      const std::string&) override {
    shown.push_back({"save", MessageKind::Information, title, fileName});
    return Pop(saveAnswers);
  }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> r;
    for (const auto& s : shown)
      if (s.what == "message") r.push_back(s.text);
    return r;
  }

  std::vector<Shown> shown;
  std::deque<bool> questionAnswers;
  std::deque<std::optional<std::string>> promptAnswers;
  std::deque<std::optional<std::string>> saveAnswers;

 private:
  static std::optional<std::string> Pop(std::deque<std::optional<std::string>>& q) {
    if (q.empty()) return std::nullopt;
    auto a = q.front();
    q.pop_front();
    return a;
  }
};

}  // namespace platform::sim
