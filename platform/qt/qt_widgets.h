/*
 * Adapts the platform's Memo and Dialogs interfaces to Qt widgets. WidgetMemo forwards line reads
 * and edits to a borrowed QPlainTextEdit. WidgetDialogs builds a modal QMessageBox, QInputDialog
 * or QFileDialog on each call, parented to the widget it was given, with Polish or English button
 * texts chosen by a flag fixed at construction. Neither class owns its widget, so the widget must
 * outlive the adapter.
 */
#pragma once
#include <string>

#include "platform/dialogs.h"
#include "platform/memo.h"

class QPlainTextEdit;
class QWidget;

namespace platform::qt {

// Memo on a text widget (borrowed, not owned).
class WidgetMemo : public Memo {
 public:
  // The pointer is stored as given and dereferenced by every member except Widget(), so it must
  // not be null.
  explicit WidgetMemo(QPlainTextEdit* edit) : edit_(edit) {}
  void Add(const std::string& line) override;
  int LineCount() const override;
  std::string Line(int index) const override;
  void SetLine(int index, const std::string& text) override;
  void Clear() override;
  bool Visible() const override;
  // Lets callers reach Qt calls that the Memo interface does not cover.
  QPlainTextEdit* Widget() const { return edit_; }

 private:
  QPlainTextEdit* edit_;
};

// Dialogs on QMessageBox, QInputDialog and QFileDialog. Button texts follow
// the program: English ("OK") or Polish ("OK", "Tak", "Nie", "Anuluj").
class WidgetDialogs : public Dialogs {
 public:
  // The parent becomes the parent of each dialog built. The Polish flag switches
  // Yes/No/Abort/Cancel to Tak/Nie/Przerwij/Anuluj; OK is the same in both.
  explicit WidgetDialogs(QWidget* parent, bool polishButtons = false)
      : parent_(parent), polish_(polishButtons) {}
  void Message(MessageKind kind, const std::string& title, const std::string& text) override;
  bool Question(const std::string& title, const std::string& text) override;
  bool OkAbort(const std::string& title, const std::string& text) override;
  std::optional<std::string> Prompt(const std::string& title, const std::string& label,
                                    const std::string& initial) override;
  std::optional<std::string> PromptSecret(const std::string& title, const std::string& label,
                                          std::size_t maxLength = 0) override;
  std::optional<std::string> SaveFile(const std::string& title, const std::string& fileName,
                                      const std::string& filter, const std::string& defaultExt) override;

 private:
  QWidget* parent_;
  bool polish_;
};

}  // namespace platform::qt
