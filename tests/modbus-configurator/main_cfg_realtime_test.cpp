// The Corvant_Modbus window in real time on the Qt backend: a simulated zUQ
// meter on the master side of a pseudo-terminal, the window's engines on the
// slave side through the port catalogue.
#include <QCoreApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "modbus-configurator/main_cfg.h"
#include "platform/qt/port_catalogue.h"
#include "platform/qt/pty_port.h"
#include "platform/qt/qt_platform.h"
#include "platform/sim/scripted_dialogs.h"
#include "tests/modbus-configurator/readout_checks.h"
#include "tests/platform-qt/qt_test_support.h"
#include "tests/sim/zuq_meter.h"
#include "tools/meter-sim/meter_sim.h"

namespace {

using main_cfg_test::ExpectReadoutOfAMeterInService;

TEST(MainCfgRealTime, IdentifiesAMeterOnAPseudoTerminal) {
  qt_test::EnsureApp();
  platform::qt::QtPlatform qtp(CORVANT_BINARY_DIR);
  platform::qt::PtyMasterPort master;
  master.Open();
  const auto placed = qt_test::PlaceOnFreeNumber(master.SlavePath(), 200, 250);  // within the window's range
  ASSERT_TRUE(placed);
  const int portNumber = *placed;
  {
    sim::ZuqMeter meter(qtp, 3);
    meter.SetLine(19200, platform::Parity::Even);
    meter.SetIdentification(723, 7654321);
    meter.AttachRtu(master);
    platform::sim::ScriptedDialogs dlg;
    TfrmMainModbusConfig w(qtp, dlg);
    w.SpinEdit_ComNumber->setValue(portNumber);
    w.RadioGroup_Speed->SetItemIndex(6);
    w.Edit_ConfigAddress->setText("3");
    w.Button_ConfigConnect->click();
    EXPECT_TRUE(qt_test::PumpUntil([&] { return w.GroupBox_Readout->isVisibleTo(&w) || !dlg.shown.empty(); }, 15000));
    EXPECT_EQ(w.GroupBox_Config->title().toStdString(), "  Konfiguruj: licznik zUQ nr 723.7654321:  ");
    EXPECT_TRUE(dlg.shown.empty());
    w.Button_ConfigDisconnect->click();
    EXPECT_TRUE(qt_test::PumpUntil([&] { return !w.Button_ConfigDisconnect->isEnabled() && w.Button_StartSearch->isEnabled(); }, 5000));
    meter.Detach(master);
  }
  platform::qt::PortCatalogue::Unplace(portNumber);
  master.Close();
}

// The far end of the terminal goes away while the window is connected (a
// simulator that ended, an unplugged converter): the window is back in the
// disconnected state at once, with the transmission message, not only when
// the next request has run out of time.
TEST(MainCfgRealTime, FarEndGoneReturnsTheWindowToDisconnected) {
  qt_test::EnsureApp();
  platform::qt::QtPlatform qtp(CORVANT_BINARY_DIR);
  platform::qt::PtyMasterPort master;
  master.Open();
  const auto placed = qt_test::PlaceOnFreeNumber(master.SlavePath(), 200, 250);
  ASSERT_TRUE(placed);
  {
    sim::ZuqMeter meter(qtp, 1);
    meter.SetLine(19200, platform::Parity::Even);
    meter.AttachRtu(master);
    platform::sim::ScriptedDialogs dlg;
    TfrmMainModbusConfig w(qtp, dlg);
    w.SpinEdit_ComNumber->setValue(*placed);
    w.RadioGroup_Speed->SetItemIndex(6);
    w.Button_ConfigConnect->click();
    ASSERT_TRUE(qt_test::PumpUntil([&] { return w.GroupBox_Readout->isVisibleTo(&w) || !dlg.shown.empty(); }, 15000));
    ASSERT_TRUE(dlg.shown.empty());
    meter.Detach(master);
    master.Close();
    // Well within the 10 s answer time of the connection.
    EXPECT_TRUE(qt_test::PumpUntil([&] { return w.Button_ConfigConnect->isEnabled() && !dlg.shown.empty(); }, 3000));
    EXPECT_EQ(dlg.MessageTexts(), std::vector<std::string>{"Wystąpił błąd w transmisji!"});
    EXPECT_FALSE(w.Button_ConfigDisconnect->isEnabled());
    EXPECT_FALSE(w.GroupBox_Readout->isVisibleTo(&w));
    EXPECT_TRUE(w.Button_StartSearch->isEnabled());
  }
  platform::qt::PortCatalogue::Unplace(*placed);
}

// The same against meter-sim's zUQ line: two meters on one terminal, each
// heard only at its own speed.
TEST(MainCfgRealTime, IdentifiesEachMeterOfMeterSim) {
  qt_test::EnsureApp();
  platform::qt::QtPlatform qtp(CORVANT_BINARY_DIR);
  const meter_sim::Kind* zuq = nullptr;
  for (const auto& k : meter_sim::Kinds())
    if (k.option == "zuq") zuq = &k;
  ASSERT_NE(zuq, nullptr);
  std::string error;
  auto line = zuq->start(qtp, {"1:9600:8E1:42", "5:19200:8O1:12345"}, error);
  ASSERT_TRUE(line) << error;
  const auto placed = qt_test::PlaceOnFreeNumber(line->SlavePath(), 200, 250);
  ASSERT_TRUE(placed);
  const int portNumber = *placed;
  {
    platform::sim::ScriptedDialogs dlg;
    TfrmMainModbusConfig w(qtp, dlg);
    w.SpinEdit_ComNumber->setValue(portNumber);
    struct Case { int speed, frame; const char* address; const char* caption; };
    for (const Case c : {Case{5, 0, "1", "  Konfiguruj: licznik zUQ nr 521.0000042:  "},
                         Case{6, 1, "5", "  Konfiguruj: licznik zUQ nr 521.0012345:  "}}) {
      w.RadioGroup_Speed->SetItemIndex(c.speed);
      w.RadioGroup_InterfaceFrame->SetItemIndex(c.frame);
      w.Edit_ConfigAddress->setText(c.address);
      w.Button_ConfigConnect->click();
      EXPECT_TRUE(qt_test::PumpUntil([&] { return w.GroupBox_Readout->isVisibleTo(&w) || !dlg.shown.empty(); }, 15000));
      EXPECT_EQ(w.GroupBox_Config->title().toStdString(), c.caption);
      EXPECT_TRUE(dlg.shown.empty());
      w.Button_ConfigDisconnect->click();
      EXPECT_TRUE(qt_test::PumpUntil([&] { return w.Button_ConfigConnect->isEnabled() && w.Button_StartSearch->isEnabled(); }, 5000));
    }
  }
  platform::qt::PortCatalogue::Unplace(portNumber);
}

// meter-sim's meters carry the data of a meter in service: a current-data
// reading of one gives real numbers and a real firmware version.
TEST(MainCfgRealTime, MeterSimReadoutHasRealValues) {
  qt_test::EnsureApp();
  platform::qt::QtPlatform qtp(CORVANT_BINARY_DIR);
  const meter_sim::Kind* zuq = nullptr;
  for (const auto& k : meter_sim::Kinds())
    if (k.option == "zuq") zuq = &k;
  ASSERT_NE(zuq, nullptr);
  std::string error;
  auto line = zuq->start(qtp, {"7:19200:8E1:2024"}, error);
  ASSERT_TRUE(line) << error;
  const auto placed = qt_test::PlaceOnFreeNumber(line->SlavePath(), 200, 250);
  ASSERT_TRUE(placed);
  QTemporaryDir dir;
  const std::string file = dir.path().toStdString() + "/odczyt.org";
  {
    platform::sim::ScriptedDialogs dlg;
    dlg.saveAnswers.push_back(file);
    TfrmMainModbusConfig w(qtp, dlg);
    w.SpinEdit_ComNumber->setValue(*placed);
    w.RadioGroup_Speed->SetItemIndex(6);
    w.Edit_ConfigAddress->setText("7");
    w.Button_ConfigConnect->click();
    ASSERT_TRUE(qt_test::PumpUntil([&] { return w.GroupBox_Readout->isVisibleTo(&w) || !dlg.shown.empty(); }, 15000));
    w.Button_Read->click();  // current data
    EXPECT_TRUE(qt_test::PumpUntil([&] { return !dlg.shown.empty(); }, 20000));
    ASSERT_EQ(dlg.shown.size(), 1u);
    EXPECT_EQ(dlg.shown[0].what, "save") << dlg.shown[0].text;
    w.Button_ConfigDisconnect->click();
    EXPECT_TRUE(qt_test::PumpUntil([&] { return w.Button_ConfigConnect->isEnabled(); }, 5000));
  }
  platform::qt::PortCatalogue::Unplace(*placed);
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  ExpectReadoutOfAMeterInService(text.str());
  EXPECT_NE(text.str().find("-521.0002024-VP"), std::string::npos);
}

}  // namespace
