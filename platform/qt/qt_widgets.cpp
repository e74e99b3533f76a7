#include "platform/qt/qt_widgets.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTextBlock>

namespace platform::qt {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QMessageBox::Icon IconOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Error: return QMessageBox::Critical;
    case MessageKind::Warning: return QMessageBox::Warning;
    case MessageKind::Information: break;
  }
  return QMessageBox::Information;
}

// "Text files (*.txt)|*.txt|All|*" (the engines' form) to Qt's
// "Text files (*.txt);;All (*)"; a filter without "|" is taken as it is.
QString QtFilter(const std::string& filter) {
  const QString f = Q(filter);
  if (!f.contains('|')) return f;
  const QStringList parts = f.split('|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString pattern = QString(parts[i + 1]).replace(';', ' ');
    out << (parts[i].contains('(') ? parts[i] : parts[i] + " (" + pattern + ")");
  }
  return out.join(";;");
}

}  // namespace

void WidgetMemo::Add(const std::string& line) { edit_->appendPlainText(Q(line)); }

int WidgetMemo::LineCount() const {
  // An empty document still has one empty block; a memo with no text has no lines.
  if (edit_->document()->isEmpty()) return 0;
  return edit_->document()->blockCount();
}

std::string WidgetMemo::Line(int index) const {
  const QTextBlock block = edit_->document()->findBlockByNumber(index);
  return block.isValid() ? block.text().toStdString() : std::string();
}

void WidgetMemo::SetLine(int index, const std::string& text) {
  const QTextBlock block = edit_->document()->findBlockByNumber(index);
  if (!block.isValid()) return;
  QTextCursor cursor(block);
  cursor.movePosition(QTextCursor::StartOfBlock);
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  cursor.insertText(Q(text));
}

void WidgetMemo::Clear() { edit_->clear(); }

// Visible unless the memo or one of its containers inside its window is
// hidden on purpose: a memo of a window that is not shown yet (or minimised)
// still counts as visible, a memo hidden by the program does not.
bool WidgetMemo::Visible() const {
  if (edit_->isWindow()) return !edit_->isHidden();
  return edit_->isVisibleTo(edit_->window());
}

void WidgetDialogs::Message(MessageKind kind, const std::string& title, const std::string& text) {
  QMessageBox box(IconOf(kind), Q(title), Q(text), QMessageBox::NoButton, parent_);
  box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.exec();
}

bool WidgetDialogs::Question(const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::Question, Q(title), Q(text), QMessageBox::NoButton, parent_);
  QPushButton* yes = box.addButton(polish_ ? QStringLiteral("Tak") : QStringLiteral("Yes"), QMessageBox::YesRole);
  box.addButton(polish_ ? QStringLiteral("Nie") : QStringLiteral("No"), QMessageBox::NoRole);
  box.setDefaultButton(yes);
  box.exec();
  return box.clickedButton() == yes;
}

bool WidgetDialogs::OkAbort(const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::Information, Q(title), Q(text), QMessageBox::NoButton, parent_);
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.addButton(polish_ ? QStringLiteral("Przerwij") : QStringLiteral("Abort"), QMessageBox::RejectRole);
  box.setDefaultButton(ok);
  box.exec();
  return box.clickedButton() == ok;
}

std::optional<std::string> WidgetDialogs::Prompt(const std::string& title, const std::string& label,
                                                 const std::string& initial) {
  QInputDialog dlg(parent_);
  dlg.setWindowTitle(Q(title));
  dlg.setLabelText(Q(label));
  dlg.setTextValue(Q(initial));
  dlg.setOkButtonText(QStringLiteral("OK"));
  dlg.setCancelButtonText(polish_ ? QStringLiteral("Anuluj") : QStringLiteral("Cancel"));
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  return dlg.textValue().toStdString();
}

std::optional<std::string> WidgetDialogs::PromptSecret(const std::string& title, const std::string& label,
                                                       std::size_t maxLength) {
  QInputDialog dlg(parent_, Qt::Dialog | Qt::WindowStaysOnTopHint);
  dlg.setWindowTitle(Q(title));
  dlg.setLabelText(Q(label));
  dlg.setTextEchoMode(QLineEdit::Password);
  dlg.setOkButtonText(QStringLiteral("OK"));
  dlg.setCancelButtonText(polish_ ? QStringLiteral("Anuluj") : QStringLiteral("Cancel"));
  if (maxLength)
    if (auto* edit = dlg.findChild<QLineEdit*>()) edit->setMaxLength(static_cast<int>(maxLength));
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  return dlg.textValue().toStdString();
}

// Qt's own dialog adds the default suffix to a typed name before it asks
// about replacing an existing file. A desktop's native dialog may ask about
// the name as typed, with Qt adding the suffix only afterwards: the question
// would be about another file than the one written. So with a default
// extension the dialog is Qt's own.
std::optional<std::string> WidgetDialogs::SaveFile(const std::string& title, const std::string& fileName,
                                                   const std::string& filter, const std::string& defaultExt) {
  QFileDialog dlg(parent_, Q(title), Q(fileName), QtFilter(filter));
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  if (!defaultExt.empty()) {
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setDefaultSuffix(Q(defaultExt));  // a leading "." is dropped
  }
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dlg.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
  return chosen.first().toStdString();
}

}  // namespace platform::qt
