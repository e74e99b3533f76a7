// The meter's line goes away (the converter is unplugged) while the window
// is connected or searching: the window learns of it at once.
#include <ostream>

#include "modbus-configurator/main_cfg_texts.h"
#include "tests/modbus-configurator/main_cfg_fixture.h"

namespace main_cfg_test {
namespace {

platform::sim::SimPort& PortOf(TModbusDevice& device) {
  return *static_cast<platform::sim::SimPort*>(device.PortObject());
}

// What the connected window is doing when the port goes.
struct LossCase {
  const char* name;
  std::function<void(platform::sim::SimPlatform&, TfrmMainModbusConfig&)> reach;
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class LostPortWhileConnected : public WindowTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(LostPortWhileConnected, ReturnsTheWindowToDisconnectedAtOnceWithTheMessage) {
  PutMeter(1, 4800, Parity::Even);
  ASSERT_TRUE(ConnectAndIdentify());
  GetParam().reach(*p, *w);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(dlg.shown.empty());

  PortOf(*w->ModbusDevice_Main).Lose();
  p->RunFor(20);
  ASSERT_EQ(dlg.shown.size(), 1u);
  EXPECT_EQ(dlg.shown[0].kind, platform::MessageKind::Error);
  EXPECT_EQ(dlg.shown[0].title, "Błąd");
  EXPECT_EQ(dlg.shown[0].text, "Wystąpił błąd w transmisji!");
  EXPECT_TRUE(Disconnected());
  EXPECT_TRUE(w->RadioGroup_Speed->isEnabled());
  EXPECT_TRUE(w->SpinEdit_ComNumber->isEnabled());
  EXPECT_TRUE(w->Button_StartSearch->isEnabled());
  EXPECT_TRUE(w->Button_Read->isEnabled());
  p->RunFor(60000);
  EXPECT_EQ(dlg.shown.size(), 1u);

  // Plugged back in, it connects again.
  dlg.shown.clear();
  ASSERT_TRUE(ConnectAndIdentify());
}

INSTANTIATE_TEST_SUITE_P(
    Where, LostPortWhileConnected,
    ::testing::Values(LossCase{"Idle", [](platform::sim::SimPlatform&, TfrmMainModbusConfig&) {}},
                      LossCase{"DuringAReading",
                               [](platform::sim::SimPlatform& sim, TfrmMainModbusConfig& w) {
                                 w.RadioGroup_ReadTypes->SetItemIndex(1);
                                 w.Button_Read->click();
                                 ASSERT_TRUE(sim.RunUntil([&] { return w.ProgressBar_Readout->value() >= 1; }, 600000));
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

// Unplugged during the search, the port is gone from the system: the search
// ends at once with the port's message, and no further address is probed.
using LostPortDuringSearch = WindowTest;

TEST_F(LostPortDuringSearch, StopsTheSearchAtOnceWithOneMessage) {
  PutMeter(200, 9600, Parity::Even);
  w->SpinEdit_ComNumber->setValue(1);
  w->CheckBox_Search9600->setChecked(true);
  w->Button_StartSearch->click();
  platform::sim::SimPort& port = PortOf(*w->ModbusDevice_Find);
  ASSERT_TRUE(RunUntil([&] { return w->Label_Address->text() == "Adres: 17" && port.IsOpen(); }, 60000));
  port.Lose();
  p->RemoveLine(1);
  p->RunFor(20);
  EXPECT_EQ(dlg.MessageTexts(), std::vector<std::string>{"Nie można otworzyć portu szeregowego nr 1"});
  EXPECT_FALSE(SearchRunning());
  EXPECT_TRUE(w->Button_StartSearch->isEnabled());
  EXPECT_TRUE(w->Button_ConfigConnect->isEnabled());
  p->RunFor(10000);
  EXPECT_EQ(w->Label_Address->text().toStdString(), "Adres: 18");  // the probe that found no port
  EXPECT_EQ(dlg.shown.size(), 1u);
}

}  // namespace
}  // namespace main_cfg_test
