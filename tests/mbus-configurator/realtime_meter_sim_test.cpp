// The window with its engines on the Qt backend in real time, against
// tools/meter-sim's M-Bus line on a pseudo-terminal placed on a port number.
#include <QGroupBox>
#include <QLineEdit>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/qt/port_catalogue.h"
#include "platform/qt/qt_platform.h"
#include "tests/mbus-configurator/window_fixture.h"
#include "tools/meter-sim/mbus_line.h"
#include "tests/platform-qt/qt_test_support.h"

namespace {

using qt_test::PumpUntil;

// meter-sim's line on a free port number and the window offered that number.
class MbusRealTime : public ::testing::Test {
 protected:
  // Builds the line with the given meters, places its slave side on a free number from 900 to 999,
  // and opens the window with a port list of just that number. ASSERT returns only from here, so
  // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
  void Start(const std::vector<meter_sim::MBusMeterSetup>& meters) {
    line = std::make_unique<meter_sim::MBusLine>(qt, meters);
    const auto placed = qt_test::PlaceOnFreeNumber(line->SlavePath(), 900, 999);
    ASSERT_TRUE(placed);
    number = *placed;
    window = std::make_unique<TfrmMainMbusConfig>(MbusWindowServices{
        qt, &dialogs, [n = number] { return std::vector<mbus_cfg::PortItem>{{n, "pts"}}; }, dir.path().toStdString()});
    window->show();
  }
  // The window, with its engines, goes before the number is unplaced.
  void TearDown() override {
    window.reset();
    if (number) platform::qt::PortCatalogue::Unplace(number);
  }

  // Declared first so it is initialised before qt and every other member; the comma expression
  // gives the bool a value.
  bool app = (mbus_test::EnsureApp(), true);  // before any Qt object
  platform::qt::QtPlatform qt;
  std::unique_ptr<meter_sim::MBusLine> line;
  int number = 0;
  platform::sim::ScriptedDialogs dialogs;
  QTemporaryDir dir;
  std::unique_ptr<TfrmMainMbusConfig> window;
};

}  // namespace

TEST_F(MbusRealTime, FindsAMeterOnMeterSimAndSetsItsPrimaryAddress) {
  ASSERT_NO_FATAL_FAILURE(Start({{1, 9600, 12345678}}));
  TfrmMainMbusConfig& w = *window;
  ASSERT_EQ(w.COMNR, std::to_string(number));
  // Box 5 is the 9600 Bd pass, the meter's rate.
  w.cbSearch[5]->setChecked(true);
  w.btnStartSearch->click();
  const std::string found = "Adres podstawowy: 1; Typ: QVN zUQ 03.06; Adres rozszerzony: 12345678";
  EXPECT_TRUE(PumpUntil([&] { return w.memSearch->toPlainText().contains(QString::fromStdString(found)); }, 10000));
  // Stopped once the meter is listed rather than at the end of the pass; the next wait is for the
  // search engine to halt.
  w.btnStopSearch->click();
  ASSERT_TRUE(PumpUntil([&] { return !w.Met->MTEnabled; }, 10000));

  // Connects at speed index 5, 9600 Bd, by primary address 1.
  w.rgSpeed->SetItemIndex(5);
  w.edAddress->setText("1");
  w.btnCfgConnect->click();
  ASSERT_TRUE(PumpUntil([&] { return w.gbCFG->isVisible(); }, 10000)) << ::testing::PrintToString(dialogs.MessageTexts());
  ASSERT_TRUE(PumpUntil([&] { return w.btnSetBasicAddress->isEnabled(); }, 10000));  // the readout has ended
  w.edBasicAddress->setText("7");
  w.btnSetBasicAddress->click();
  ASSERT_TRUE(PumpUntil([&] { return !w.mCFG->MTEnabled; }, 10000));
  EXPECT_EQ(dialogs.MessageTexts(), std::vector<std::string>{"Polecenie przyjęte"});
  EXPECT_EQ(line->Meter(0).PrimaryAddress(), 7);
}

TEST_F(MbusRealTime, MeterSimMetersHearTheProgramOnlyAtTheirOwnRate) {
  // Meter 1 at 9600 and meter 2 at 2400; only the 2400 pass is run.
  ASSERT_NO_FATAL_FAILURE(Start({{1, 9600, 11111111}, {2, 2400, 22222222}}));
  TfrmMainMbusConfig& w = *window;
  w.cbSearch[3]->setChecked(true);  // 2400 Bd
  w.btnStartSearch->click();
  // Reaching address 3 means address 2 has been probed.
  ASSERT_TRUE(PumpUntil([&] { return w.lblAdr->text() == "Adres: 3"; }, 20000));
  w.btnStopSearch->click();
  ASSERT_TRUE(PumpUntil([&] { return !w.Met->MTEnabled; }, 10000));
  // Only the 2400 Bd meter is listed; the one at address 1 gives no answer at 2400.
  EXPECT_EQ(w.memSearch->toPlainText().toStdString(),
            "Wyniki wyszukiwania:\nWyszukiwanie na 2400 Bd\n"
            "Adres podstawowy: 2; Typ: QVN zUQ 03.06; Adres rozszerzony: 22222222");
}
