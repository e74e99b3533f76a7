// The window itself: captions, initial states, port list, digit filters,
// address-type switch and the INI round trip.
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTextStream>
#include <QTimeEdit>
#include <fstream>

#include "platform/ini.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include "tests/mbus-configurator/window_fixture.h"

using ::testing::ElementsAre;

namespace {

// Picks the caption that fits the widget kind. Any other kind gives "?", so a table row naming
// such a widget fails visibly.
QString TextOf(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  return QStringLiteral("?");
}

}  // namespace

TEST_F(MbusWindowTest, ControlsCarryTheirNamesAndCaptions) {
  Open();
  // Each row of the table is "objectName|caption". The caption is everything after the first bar.
  std::ifstream table(CORVANT_SOURCE_DIR "/tests/mbus-configurator/data/controls.txt");
  ASSERT_TRUE(table.good());
  int rows = 0;
  for (std::string row; std::getline(table, row);) {
    const auto bar = row.find('|');
    ASSERT_NE(bar, std::string::npos) << row;
    const std::string name = row.substr(0, bar);
    auto* w = window->findChild<QWidget*>(QString::fromStdString(name));
    ASSERT_NE(w, nullptr) << name;
    EXPECT_EQ(TextOf(w).toStdString(), row.substr(bar + 1)) << name;
    ++rows;
  }
  // The fixed row count catches a table that lost or gained rows.
  EXPECT_EQ(rows, 23);
  EXPECT_EQ(window->windowTitle().toStdString(), "Corvant MBus v. 01.01");
  EXPECT_THAT(mbus_test::Lines(window->memSearch), ElementsAre("Wyniki wyszukiwania:"));
  EXPECT_TRUE(window->memSearch->isReadOnly());
  // A long result stays one line, with a horizontal scroll bar to reach its end.
  window->memSearch->appendPlainText(QString(400, QLatin1Char('x')));
  QCoreApplication::processEvents();
  const QTextBlock last = window->memSearch->document()->lastBlock();
  ASSERT_NE(last.layout(), nullptr);
  // One line means the memo does not wrap long lines.
  EXPECT_EQ(last.layout()->lineCount(), 1);
  EXPECT_GT(window->memSearch->horizontalScrollBar()->maximum(), 0);
  EXPECT_TRUE(window->Memo1->isHidden());
  EXPECT_TRUE(window->gbCFG->isHidden());
  EXPECT_FALSE(window->btnStopSearch->isEnabled());
  EXPECT_FALSE(window->btnCfgDisconnect->isEnabled());
  EXPECT_EQ(window->rgSpeed->ItemIndex(), 4);
  EXPECT_EQ(window->rgAddressType->ItemIndex(), 0);
  EXPECT_EQ(window->cbSpeed->currentText().toStdString(), "4800");
  EXPECT_EQ(window->edAddress->text().toStdString(), "1");
  EXPECT_EQ(window->edBasicAddress->maxLength(), 3);
  EXPECT_EQ(window->edExtendedAddress->maxLength(), 8);
  EXPECT_EQ(window->dtpDate->displayFormat().toStdString(), "dd-MM-yyyy");
  EXPECT_EQ(window->dtpTime->displayFormat().toStdString(), "HH:mm:ss");
  for (auto* box : window->cbSearch) EXPECT_FALSE(box->isChecked());
  // Both engines carry the stored settings.
  for (TLZQJ* e : {window->Met.get(), window->mCFG.get()}) {
    EXPECT_EQ(e->MaxTries(), 3);
    EXPECT_EQ(e->ConnectTries(), 3);
    EXPECT_EQ(e->LZQJMode(), lcmRR);
    EXPECT_TRUE(e->WithMBus());
    EXPECT_TRUE(e->WithCLO());
    EXPECT_EQ(e->MBusAddr(), atExtended);
    EXPECT_EQ(e->ComSpeed(), 19200);
  }
}

TEST_F(MbusWindowTest, PortListIsSortedByNumberWithTheDevicesNames) {
  // The input is unsorted, has a port with an empty name and two entries for port 5. The expected
  // list is sorted by number, shows the bare number when the name is empty and keeps the later of
  // the two port 5 entries.
  ports = {{11, "ttyS10 (COM11)"}, {3, ""}, {1, "ttyS0 (16550A)"}, {5, "first"}, {5, "pts/4 (placed)"}};
  Open();
  std::vector<std::string> items;
  for (int i = 0; i < window->cbCOM->count(); ++i) items.push_back(window->cbCOM->itemText(i).toStdString());
  EXPECT_THAT(items, ElementsAre("1 - ttyS0 (16550A)", "3", "5 - pts/4 (placed)", "11 - ttyS10 (COM11)"));
  EXPECT_EQ(window->cbCOM->currentIndex(), 0);
  EXPECT_EQ(window->COMNR, "1");
  // COMNR follows the selection, here index 3, which is port 11.
  window->cbCOM->setCurrentIndex(3);
  EXPECT_EQ(window->COMNR, "11");
  ports = {{50, "pts/9 (placed)"}};
  // Refresh asks the lister again and replaces the whole list.
  window->btnRefresh->click();
  EXPECT_EQ(window->cbCOM->count(), 1);
  EXPECT_EQ(window->COMNR, "50");
}

TEST_F(MbusWindowTest, AddressEditsTakeDigitsOnly) {
  Open();
  for (QLineEdit* ed : {window->edAddress, window->edBasicAddress, window->edExtendedAddress}) {
    ed->clear();
    // Every non-digit is refused, so the typed text becomes "123". The backspace then removes the
    // 3, leaving "12".
    QTest::keyClicks(ed, "1a-2 3x");
    QTest::keyClick(ed, Qt::Key_Backspace);
    EXPECT_EQ(ed->text().toStdString(), "12") << ed->objectName().toStdString();
  }
}

TEST_F(MbusWindowTest, AddressTypeSwitchSetsTheLengthOfTheAddress) {
  Open();
  // Button 1 is the extended address, with 8 digits. Going back to button 0 limits the field to 3
  // digits and cuts "12345678" down to "123".
  window->rgAddressType->Button(1)->click();
  EXPECT_EQ(window->edAddress->maxLength(), 8);
  window->edAddress->setText("12345678");
  window->rgAddressType->Button(0)->click();
  EXPECT_EQ(window->edAddress->maxLength(), 3);
  EXPECT_EQ(window->edAddress->text().toStdString(), "123");
}

TEST_F(MbusWindowTest, TimePickersShowOnlyForADefinedTime) {
  Open();
  // gbCFG starts hidden. isVisible is true only while every ancestor is shown, so the group is
  // shown first.
  window->gbCFG->show();
  window->rgTime->Button(1)->click();
  EXPECT_TRUE(window->dtpDate->isVisible());
  EXPECT_TRUE(window->dtpTime->isVisible());
  window->rgTime->Button(0)->click();
  EXPECT_FALSE(window->dtpDate->isVisible());
}

TEST_F(MbusWindowTest, IniKeepsTheChoicesBetweenRuns) {
  ports = {{1, "ttyS0"}, {3, "ttyS2"}};
  Open();
  const std::string ini = dir.path().toStdString() + "/corvmbus.ini";
  EXPECT_EQ(window->fstorg.IniFileName(), ini);
  window->rgSpeed->SetItemIndex(2);
  window->rgAddressType->SetItemIndex(1);
  window->cbCOM->setCurrentIndex(1);
  // Closing the window writes the INI file. The -9 defaults below make a missing key fail the
  // check.
  window->close();
  platform::IniFile file(ini);
  ASSERT_TRUE(file.Load());
  EXPECT_EQ(file.ReadInteger("TfrmMainMbusConfig", "rgSpeed_ItemIndex", -9), 2);
  EXPECT_EQ(file.ReadInteger("TfrmMainMbusConfig", "rgAddressType_ItemIndex", -9), 1);
  EXPECT_EQ(file.ReadInteger("TfrmMainMbusConfig", "cbCOM_ItemIndex", -9), 1);
  // Both the place in the list (index 1) and the port number (3) are stored.
  EXPECT_EQ(file.ReadInteger("TfrmMainMbusConfig", "cbCOM_Port", -9), 3);
  EXPECT_TRUE(file.HasKey("TfrmMainMbusConfig", "Left"));

  // A new window reads the file back, and the address type brings its 8-digit length with it.
  window.reset();
  Open();
  EXPECT_EQ(window->rgSpeed->ItemIndex(), 2);
  EXPECT_EQ(window->rgAddressType->ItemIndex(), 1);
  EXPECT_EQ(window->edAddress->maxLength(), 8);
  EXPECT_EQ(window->cbCOM->currentIndex(), 1);  // the stored port is chosen again
  EXPECT_EQ(window->COMNR, "3");
}

// The stored port is chosen again wherever it now stands in the list; a port
// no longer listed gives way to the first.
TEST_F(MbusWindowTest, TheStoredPortIsChosenWhileItIsListed) {
  struct Case {
    std::vector<mbus_cfg::PortItem> next;
    std::string chosen;
  };
  const Case cases[] = {
      {{{1, "ttyS0"}, {2, "ttyUSB0"}, {3, "ttyS2"}}, "3"},  // now third
      {{{1, "ttyS0"}, {4, "ttyS3"}}, "1"},                  // gone: the first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    // Every case stores port 3 at index 1, then reopens the window over the case's new port list.
    ports = {{1, "ttyS0"}, {3, "ttyS2"}};
    Open();
    window->cbCOM->setCurrentIndex(1);
    window->close();
    window.reset();
    ports = c.next;
    Open();
    EXPECT_EQ(window->COMNR, c.chosen);
    window.reset();
  }
  // A file that kept only the place in the list (an older one) still chooses by it.
  {
    std::ofstream out(dir.path().toStdString() + "/corvmbus.ini");
    out << "[TfrmMainMbusConfig]\ncbCOM_ItemIndex=2\n";
  }
  // With only cbCOM_ItemIndex=2 in the file, index 2 of this list is port 5.
  ports = {{1, "ttyS0"}, {3, "ttyS2"}, {5, "ttyS4"}};
  Open();
  EXPECT_EQ(window->COMNR, "5");
}

TEST_F(MbusWindowTest, BadIniValuesLeaveTheControlsAsTheyAre) {
  {
    std::ofstream out(dir.path().toStdString() + "/corvmbus.ini");
    // 17 is out of range for rgSpeed, "x" is not a number, -1 is no item and "abc" is no position.
    // The controls keep their defaults 4, 0 and 0.
    out << "[TfrmMainMbusConfig]\nrgSpeed_ItemIndex=17\nrgAddressType_ItemIndex=x\ncbCOM_ItemIndex=-1\nLeft=abc\n";
  }
  Open();
  EXPECT_EQ(window->rgSpeed->ItemIndex(), 4);
  EXPECT_EQ(window->rgAddressType->ItemIndex(), 0);
  EXPECT_EQ(window->cbCOM->currentIndex(), 0);
}

// A stored position is taken while the window's title bar can be seen there;
// one off every screen (a screen unplugged since) brings the window back.
TEST_F(MbusWindowTest, StoredPositionOffEveryScreenIsBroughtBack) {
  struct Case {
    int left, top;
    bool kept;
  };
  // Each case writes only Left and Top. Only the first lies on screen, the others are far left and
  // up, far right, or far down.
  for (const Case c : {Case{100, 80, true}, Case{-5000, -5000, false}, Case{20000, 300, false}, Case{200, 5000, false}}) {
    {
      std::ofstream out(dir.path().toStdString() + "/corvmbus.ini");
      out << "[TfrmMainMbusConfig]\nLeft=" << c.left << "\nTop=" << c.top << "\n";
    }
    Open();
    const QRect screen = window->screen()->availableGeometry();
    const QPoint at = window->frameGeometry().topLeft();
    // Whether kept or moved, the frame's top-left corner must fall inside the screen's available
    // area.
    EXPECT_TRUE(screen.contains(at)) << c.left << "," << c.top << " -> " << at.x() << "," << at.y();
    if (c.kept) {
      EXPECT_EQ(at, QPoint(c.left, c.top));
    }
    window.reset();
  }
}

TEST(MbusIniPlace, UnwritableFolderFallsBackToTheUserConfigurationFolder) {
  mbus_test::EnsureApp();
  // A "folder" that is a file cannot take the INI file, even for root.
  QTemporaryDir dir;
  const std::string notAFolder = dir.path().toStdString() + "/file";
  std::ofstream(notAFolder) << "x";
  // The given path is a regular file, so the INI file cannot go under it. The result must not
  // start with that path and must end in the 13 characters "/corvmbus.ini".
  const std::string path = TfrmMainMbusConfig::IniPathFor(notAFolder);
  EXPECT_NE(path.rfind(notAFolder, 0), 0u);
  EXPECT_EQ(path.substr(path.size() - 13), "/corvmbus.ini");
}
