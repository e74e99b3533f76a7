// The window with its engines on the Qt backend in real time, against
// tools/meter-sim's M-Bus line on a pseudo-terminal placed on a port number.
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QThread>
#include <unistd.h>

#include "platform/qt/port_catalogue.h"
#include "platform/qt/qt_platform.h"
#include "tests/mbus-configurator/window_fixture.h"
#include "tools/meter-sim/mbus_line.h"
#include "tests/platform-qt/qt_test_support.h"

namespace {

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

}  // namespace

TEST(MbusRealTime, FindsAMeterOnMeterSimAndSetsItsPrimaryAddress) {
  mbus_test::EnsureApp();
  platform::qt::QtPlatform qt;
  meter_sim::MBusLine line(qt, {{1, 9600, 12345678}});
  const auto placed = qt_test::PlaceOnFreeNumber(line.SlavePath(), 900, 999);
  ASSERT_TRUE(placed);
  const int number = *placed;
  platform::sim::ScriptedDialogs dialogs;
  QTemporaryDir dir;
  {
    TfrmMainMbusConfig w({qt, &dialogs, [number] { return std::vector<mbus_cfg::PortItem>{{number, "pts"}}; },
                          dir.path().toStdString()});
    w.show();
    ASSERT_EQ(w.COMNR, std::to_string(number));
    w.cbSearch[5]->setChecked(true);
    w.btnStartSearch->click();
    const std::string found = "Adres podstawowy: 1; Typ: QVN zUQ 03.06; Adres rozszerzony: 12345678";
    EXPECT_TRUE(PumpUntil([&] { return w.memSearch->toPlainText().contains(QString::fromStdString(found)); }, 10000));
    w.btnStopSearch->click();
    ASSERT_TRUE(PumpUntil([&] { return !w.Met->MTEnabled; }, 10000));

    w.rgSpeed->SetItemIndex(5);
    w.edAddress->setText("1");
    w.btnCfgConnect->click();
    ASSERT_TRUE(PumpUntil([&] { return w.gbCFG->isVisible(); }, 10000)) << ::testing::PrintToString(dialogs.MessageTexts());
    w.edBasicAddress->setText("7");
    w.btnSetBasicAddress->click();
    ASSERT_TRUE(PumpUntil([&] { return !w.mCFG->MTEnabled; }, 10000));
    EXPECT_EQ(dialogs.MessageTexts(), std::vector<std::string>{"Polecenie przyjęte"});
    EXPECT_EQ(line.Meter(0).PrimaryAddress(), 7);
  }
  platform::qt::PortCatalogue::Unplace(number);
}

TEST(MbusRealTime, MeterSimMetersHearTheProgramOnlyAtTheirOwnRate) {
  mbus_test::EnsureApp();
  platform::qt::QtPlatform qt;
  meter_sim::MBusLine line(qt, {{1, 9600, 11111111}, {2, 2400, 22222222}});
  const auto placed = qt_test::PlaceOnFreeNumber(line.SlavePath(), 900, 999);
  ASSERT_TRUE(placed);
  const int number = *placed;
  platform::sim::ScriptedDialogs dialogs;
  QTemporaryDir dir;
  {
    TfrmMainMbusConfig w({qt, &dialogs, [number] { return std::vector<mbus_cfg::PortItem>{{number, "pts"}}; },
                          dir.path().toStdString()});
    w.show();
    w.cbSearch[3]->setChecked(true);  // 2400 Bd
    w.btnStartSearch->click();
    ASSERT_TRUE(PumpUntil([&] { return w.lblAdr->text() == "Adres: 3"; }, 20000));
    w.btnStopSearch->click();
    ASSERT_TRUE(PumpUntil([&] { return !w.Met->MTEnabled; }, 10000));
    EXPECT_EQ(w.memSearch->toPlainText().toStdString(),
              "Wyniki wyszukiwania:\nWyszukiwanie na 2400 Bd\n"
              "Adres podstawowy: 2; Typ: QVN zUQ 03.06; Adres rozszerzony: 22222222");
  }
  platform::qt::PortCatalogue::Unplace(number);
}
