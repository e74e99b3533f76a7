// Qt's own Polish texts for the standard dialogs and buttons.
#include "platform/qt/qt_translation.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include "qt_test_support.h"

namespace {

// The three texts are checked in English while no translator is installed, then in Polish once
// InstallPolishQtTranslation adds its translator.
TEST(PolishQtTranslation, StandardButtonsAndTheSaveDialogSpeakPolish) {
  qt_test::EnsureApp();
  QCoreApplication& app = *QCoreApplication::instance();
  struct Case {
    const char* context;
    const char* english;
    const char* polish;
  };
  const Case cases[] = {
      {"QPlatformTheme", "Cancel", "Anuluj"},
      {"QPlatformTheme", "Save", "Zachowaj"},
      {"QFileDialog", "Save As", "Zachowaj jako"},
  };
  // With no translator for a context, translate returns the source text unchanged.
  for (const Case& c : cases) EXPECT_EQ(QCoreApplication::translate(c.context, c.english).toStdString(), c.english);
  QTranslator* translator = platform::qt::InstallPolishQtTranslation(app);
  ASSERT_NE(translator, nullptr) << "qtbase_pl.qm is missing: install qt6-translations-l10n";
  for (const Case& c : cases)
    EXPECT_EQ(QCoreApplication::translate(c.context, c.english).toStdString(), c.polish) << c.english;
  // The translator is removed and deleted so later tests in the same process get Qt's English
  // texts again.
  QCoreApplication::removeTranslator(translator);
  delete translator;
}

}  // namespace
