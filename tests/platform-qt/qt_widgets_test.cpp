/*
 * Tests the Qt widget adapters: WidgetMemo over a QPlainTextEdit, and WidgetDialogs' message,
 * question, prompt, secret-prompt and save-file dialogs. The dialogs are modal and block the
 * calling test, so each answer is queued beforehand on a single-shot timer. That timer runs inside
 * the dialog's own event loop, finds the active modal widget, reads it, then clicks or accepts it.
 * The save-file test runs once per SaveCase, each time in a freshly wiped folder that holds an
 * existing odczyt.org.
 */
#include "platform/qt/qt_widgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>

#include "qt_test_support.h"

namespace {

using platform::qt::WidgetDialogs;
using platform::qt::WidgetMemo;

// Each Add makes one line; Line past the end gives an empty string rather than failing, as Line(5)
// on two lines shows.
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
  // Visible follows whether the edit or any parent was hidden explicitly, not whether it is
  // already on screen.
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
  // The timer fires from the loop the dialog's exec runs; when no modal widget is active yet it
  // queues itself again, with no limit on the number of tries.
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
    // The box's only button is clicked so that Message returns and the test goes on.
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
    // Clicking the button labelled Nie is what makes Question return false.
    for (auto* b : box->buttons())
      if (b->text() == "Nie") b->click();
  });
  EXPECT_FALSE(dialogs.Question("Pytanie", "Zapisać?"));
  // Sorted so the check does not depend on the order in which the box lays out its buttons.
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{"Nie", "Tak"}));

  QString cancelText;
  AnswerNextDialog([&](QWidget* w) {
    auto* dlg = qobject_cast<QInputDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    cancelText = dlg->cancelButtonText();
    // The third Prompt argument is the starting text; the 17 set here is what Prompt returns after
    // accept.
    EXPECT_EQ(dlg->textValue(), "1");
    dlg->setTextValue("17");
    dlg->accept();
  });
  EXPECT_EQ(dialogs.Prompt("Adres", "Podaj adres", "1"), "17");
  // The cancel button of the prompt must read Anuluj.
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
    // Password echo mode is what keeps the typed text from showing.
    mode = dlg->textEchoMode();
    EXPECT_EQ(dlg->textValue(), "");
    dlg->setTextValue("12");
    dlg->accept();
  });
  EXPECT_EQ(dialogs.PromptSecret("Hasło dostępu do licznika", "Hasło"), "12");
  EXPECT_EQ(mode, QLineEdit::Password);
}

// Answers the next modal dialog of type T once it shows; a failure when none
// shows within about two seconds.
template <typename T, typename Fn>
void AnswerNext(Fn fn, int triesLeft = 2000) {
  // Each try is a new 1 ms single-shot, so 2000 tries last at least two seconds; a modal widget of
  // another type, or one not yet visible, counts as a miss and is tried again.
  QTimer::singleShot(1, [fn, triesLeft] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    if (dialog && dialog->isVisible()) {
      fn(dialog);
    } else if (triesLeft > 0) {
      AnswerNext<T>(fn, triesLeft - 1);
    } else {
      ADD_FAILURE() << "no " << T::staticMetaObject.className() << " showed";
    }
  });
}

// "odczyt.org" exists in the folder. The save dialog adds ".org" to a name
// typed without it before it looks for an existing file, so the question
// about replacing it, and the path returned, are about the same file.
struct SaveCase {
  // This is also the test's parameter name and the name of its own folder.
  const char* name;
  // This text goes into the file name field before the dialog is accepted.
  const char* typed;
  bool asked;        // the dialog asks whether to replace odczyt.org
  bool replace;      // the answer to that
  const char* file;  // the file returned, nullptr when nothing is
};
// Lets gtest print a case by its name instead of by its raw bytes.
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveDialog : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveDialog, AddsTheExtensionBeforeItAsksAboutAnExistingFile) {
  qt_test::EnsureApp();
  const SaveCase& c = GetParam();
  // Each case gets its own folder under the build directory, wiped first, so cases never see each
  // other's files.
  const std::string dir = std::string(CORVANT_BINARY_DIR) + "/qt_widgets_test/" + c.name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/odczyt.org") << "stary odczyt";
  WidgetDialogs dialogs(nullptr, true);
  QString proposed, question;
  AnswerNext<QFileDialog>([&](QFileDialog* d) {
    // fileNameEdit is the object name of the name field in Qt's own file dialog; its text before
    // editing is the proposed name.
    auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    proposed = edit->text();
    edit->setText(c.typed);
    // The answer is queued before accept so it is already waiting when the replace question's
    // modal loop starts.
    if (c.asked) {
      AnswerNext<QMessageBox>([&](QMessageBox* box) {
        question = box->text();
        box->button(c.replace ? QMessageBox::Yes : QMessageBox::No)->click();
      });
    }
    QMetaObject::invokeMethod(d, "accept");  // as the Save button does; returns once any question is answered
    // After a No the dialog stays open; rejecting it makes SaveFile return nothing, which matches
    // the nullptr file of that case.
    if (d->isVisible()) d->reject();
  });
  // The start path gives both the folder and the proposed name; the filter pairs a label with its
  // pattern, and .org is the extension added to a bare name.
  const auto chosen = dialogs.SaveFile("", dir + "/721.0012345.org", "Pliki ORG|*.org", ".org");
  EXPECT_EQ(proposed.toStdString(), "721.0012345.org");
  if (c.asked) {
    EXPECT_TRUE(question.contains("odczyt.org")) << question.toStdString();
  } else {
    EXPECT_TRUE(question.isEmpty()) << question.toStdString();
  }
  // A chosen file is the case folder plus the name the dialog settled on, which always ends in
  // .org.
  EXPECT_EQ(chosen, c.file ? std::optional<std::string>(dir + "/" + c.file) : std::nullopt);
}

// The four cases are: the existing file typed without its extension and then kept or replaced, the
// full name replaced, and a new bare name that needs no question; each test is named after its
// case.
INSTANTIATE_TEST_SUITE_P(TypedNames, SaveDialog,
                         ::testing::Values(SaveCase{"ExistingWithoutExtensionKept", "odczyt", true, false, nullptr},
                                           SaveCase{"ExistingWithoutExtensionReplaced", "odczyt", true, true, "odczyt.org"},
                                           SaveCase{"ExistingWithExtensionReplaced", "odczyt.org", true, true, "odczyt.org"},
                                           SaveCase{"NewWithoutExtension", "nowy", false, false, "nowy.org"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
