#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

enum class MessageKind { Error, Information, Warning };

// Modal dialogs of a window; tests answer them through a scripted service.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A message box with the title and one OK button.
  virtual void Message(MessageKind kind, const std::string& title, const std::string& text) = 0;
  // Yes/No question; true for yes.
  virtual bool Question(const std::string& title, const std::string& text) = 0;
  // Text prompt; nullopt when cancelled.
  virtual std::optional<std::string> Prompt(const std::string& title, const std::string& label,
                                            const std::string& initial) = 0;
  // Prompt for a secret (a password): what is typed is not shown, and at
  // most `maxLength` characters can be typed (0: no limit). nullopt when
  // cancelled.
  virtual std::optional<std::string> PromptSecret(const std::string& title, const std::string& label,
                                                  std::size_t maxLength = 0) {
    auto typed = Prompt(title, label, std::string());
    if (typed && maxLength && typed->size() > maxLength) typed->resize(maxLength);
    return typed;
  }
  // An information box with the buttons OK and Abort; true for OK. A host
  // without one aborts.
  virtual bool OkAbort(const std::string& title, const std::string& text) {
    (void)title;
    (void)text;
    return false;
  }
  // Save-file dialog; the chosen path or nullopt when cancelled. A typed
  // name without an extension gets `defaultExt` (".org"; none when empty)
  // before the dialog looks for an existing file of that name and asks
  // whether to replace it: the path returned is the file to write, and the
  // user has agreed to replace it if it exists.
  virtual std::optional<std::string> SaveFile(const std::string& title, const std::string& fileName,
                                              const std::string& filter, const std::string& defaultExt) = 0;
};

}  // namespace platform
