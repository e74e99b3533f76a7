#include "platform/qt/qt_widgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "qt_test_support.h"

namespace {

using platform::qt::WidgetDialogs;
using platform::qt::WidgetMemo;

TEST(WidgetMemo, LinesAreBlocksOfTheTextWidget) {
  qt_test::EnsureApp();
  QPlainTextEdit edit;
  WidgetMemo memo(&edit);
  EXPECT_EQ(memo.LineCount(), 0);
  memo.Add("Wyniki wyszukiwania:");
  memo.Add("Status: Łączenie...");
  ASSERT_EQ(memo.LineCount(), 2);
  EXPECT_EQ(memo.Line(1), "Status: Łączenie...");
  memo.SetLine(1, "****");
  EXPECT_EQ(memo.Line(1), "****");
  EXPECT_EQ(memo.Line(0), "Wyniki wyszukiwania:");
  EXPECT_EQ(memo.Line(5), "");
  memo.Clear();
  EXPECT_EQ(memo.LineCount(), 0);
}

TEST(WidgetMemo, VisibleUnlessHiddenOnPurposeEvenBeforeTheWindowIsShown) {
  qt_test::EnsureApp();
  QWidget window;
  auto* box = new QWidget(&window);
  auto* edit = new QPlainTextEdit(box);
  WidgetMemo memo(edit);
  EXPECT_TRUE(memo.Visible());  // window not shown yet
  edit->hide();
  EXPECT_FALSE(memo.Visible());
  edit->show();
  box->hide();  // a hidden group around it hides it too
  EXPECT_FALSE(memo.Visible());
  box->show();
  window.show();
  EXPECT_TRUE(memo.Visible());
}

// Answers the next modal dialog from the event loop.
template <typename Fn>
void AnswerNextDialog(Fn fn) {
  QTimer::singleShot(0, [fn] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) {
      AnswerNextDialog(fn);
      return;
    }
    fn(w);
  });
}

TEST(WidgetDialogs, MessageHasTheTitleTextAndOneOkButton) {
  qt_test::EnsureApp();
  WidgetDialogs dialogs(nullptr, true);
  QString title, text;
  QStringList buttons;
  AnswerNextDialog([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    for (auto* b : box->buttons()) buttons << b->text();
    box->buttons().front()->click();
  });
  dialogs.Message(platform::MessageKind::Error, "Błąd", "Zbyt wiele prób wysłania polecenia.");
  EXPECT_EQ(title.toStdString(), "Błąd");
  EXPECT_EQ(text.toStdString(), "Zbyt wiele prób wysłania polecenia.");
  EXPECT_EQ(buttons, QStringList{"OK"});
}

TEST(WidgetDialogs, PolishQuestionAndPromptButtons) {
  qt_test::EnsureApp();
  WidgetDialogs dialogs(nullptr, true);
  QStringList buttons;
  AnswerNextDialog([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    for (auto* b : box->buttons()) buttons << b->text();
    for (auto* b : box->buttons())
      if (b->text() == "Nie") b->click();
  });
  EXPECT_FALSE(dialogs.Question("Pytanie", "Zapisać?"));
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{"Nie", "Tak"}));

  QString cancelText;
  AnswerNextDialog([&](QWidget* w) {
    auto* dlg = qobject_cast<QInputDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    cancelText = dlg->cancelButtonText();
    EXPECT_EQ(dlg->textValue(), "1");
    dlg->setTextValue("17");
    dlg->accept();
  });
  EXPECT_EQ(dialogs.Prompt("Adres", "Podaj adres", "1"), "17");
  EXPECT_EQ(cancelText, "Anuluj");
}

// A password is typed into a prompt that does not show it.
TEST(WidgetDialogs, SecretPromptHidesWhatIsTyped) {
  qt_test::EnsureApp();
  WidgetDialogs dialogs(nullptr);
  QLineEdit::EchoMode mode = QLineEdit::Normal;
  AnswerNextDialog([&](QWidget* w) {
    auto* dlg = qobject_cast<QInputDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    mode = dlg->textEchoMode();
    EXPECT_EQ(dlg->textValue(), "");
    dlg->setTextValue("12");
    dlg->accept();
  });
  EXPECT_EQ(dialogs.PromptSecret("Hasło dostępu do licznika", "Hasło"), "12");
  EXPECT_EQ(mode, QLineEdit::Password);
}

}  // namespace
