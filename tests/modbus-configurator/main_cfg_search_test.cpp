// The bus search of the Corvant_Modbus window against a simulated zUQ meter.
#include "tests/modbus-configurator/main_cfg_fixture.h"

namespace main_cfg_test {
namespace {

using SearchTest = WindowTest;

// One search setting the simulated meter answers at; the meter is placed only at this speed and
// parity, so only the pass with the same speed and frame can hear it.
struct Combo {
  std::uint32_t baud;
  Parity parity;
  const char* pass;  // header of the pass that finds the meter
};
// Named like "9600Bd_8E1"; the parity letters are in the order of platform::Parity.
void PrintTo(const Combo& c, std::ostream* os) {
  *os << c.baud << "Bd_8" << "NOEMS"[static_cast<int>(c.parity)] << "1";
}

// Each instance gets a fresh window from WindowTest plus one Combo, so every meter setting is
// searched in its own window.
class SearchFindsEachSetting : public WindowTest, public ::testing::WithParamInterface<Combo> {};

// Two speeds times two frames give four passes; the meter must show up under exactly one of them
// and nowhere else.
TEST_P(SearchFindsEachSetting, MeterListedUnderItsOwnPassOnly) {
  const Combo c = GetParam();
  PutMeter(5, c.baud, c.parity, 721, 12345);
  w->CheckBox_Search9600->setChecked(true);
  w->CheckBox_Search19200->setChecked(true);
  w->CheckBox_OddFrame->setChecked(true);  // 8E1 is ticked by default
  w->Button_StartSearch->click();
  // The bar counts every probe of the whole search: 4 passes × 247 addresses = 988.
  EXPECT_EQ(w->ProgressBar_Search->maximum(), 988);
  ASSERT_TRUE(RunUntil([this] { return !SearchRunning(); }, 4000u * 1000u));

  // Passes run speed by speed, and within a speed 8E1 before 8O1; each pass adds its header even
  // when it finds nothing.
  std::vector<std::string> expected{"Wyniki wyszukiwania: ", "Wyszukiwanie na 9600 Bd, ramka 8E1",
                                    "Wyszukiwanie na 9600 Bd, ramka 8O1", "Wyszukiwanie na 19200 Bd, ramka 8E1",
                                    "Wyszukiwanie na 19200 Bd, ramka 8O1"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The meter line goes right after its pass header, e.g. for 9600Bd_8O1 the header is at index
    // 2 and the line lands at 3; the break keeps the loop from walking into the shifted vector.
    if (expected[i] == c.pass) {
      expected.insert(expected.begin() + static_cast<long>(i) + 1, "Adres Modbus: 5; 721.0012345");
      break;
    }
  }
  EXPECT_EQ(SearchLines(), expected);
  EXPECT_EQ(w->ProgressBar_Search->value(), 988);
  // The address label is left on the last address probed, 247.
  EXPECT_EQ(w->Label_Address->text().toStdString(), "Adres: 247");
  EXPECT_TRUE(w->Button_StartSearch->isEnabled());
  EXPECT_TRUE(w->Button_ConfigConnect->isEnabled());
  EXPECT_TRUE(dlg.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(TwoSpeedsTwoFrames, SearchFindsEachSetting,
                         ::testing::Values(Combo{9600, Parity::Even, "Wyszukiwanie na 9600 Bd, ramka 8E1"},
                                           Combo{9600, Parity::Odd, "Wyszukiwanie na 9600 Bd, ramka 8O1"},
                                           Combo{19200, Parity::Even, "Wyszukiwanie na 19200 Bd, ramka 8E1"},
                                           Combo{19200, Parity::Odd, "Wyszukiwanie na 19200 Bd, ramka 8O1"}));

// Type 100 is not known to the window, so only its address is listed; a serial is padded to seven
// digits (42 gives 0000042), while a longer one is shown whole (123456789).
TEST_F(SearchTest, UnknownDeviceAndPaddedSerial) {
  struct Case { std::uint16_t type; std::uint32_t serial; const char* line; };
  const Case cases[] = {
      {100, 7, "Adres Modbus: 5; Nieznane urządzenie"},
      {523, 42, "Adres Modbus: 5; 523.0000042"},
      {723, 123456789, "Adres Modbus: 5; 723.123456789"},
  };
  for (const Case& k : cases) {
    PutMeter(5, 19200, Parity::Mark, k.type, k.serial);
    w->CheckBox_Search19200->setChecked(true);
    // 8E1 is ticked by default, so it is unticked to leave a single 8M1 pass of 247 addresses.
    w->CheckBox_EvenFrame->setChecked(false);
    w->CheckBox_MarkFrame->setChecked(true);
    w->Button_StartSearch->click();
    EXPECT_EQ(w->ProgressBar_Search->maximum(), 247);
    ASSERT_TRUE(RunUntil([this] { return !SearchRunning(); }, 1000u * 1000u));
    EXPECT_EQ(SearchLines(), (std::vector<std::string>{"Wyniki wyszukiwania: ", "Wyszukiwanie na 19200 Bd, ramka 8M1",
                                                        k.line}));
    meter.reset();
    p->RemoveLine(1);
    line.reset();
  }
}

// The first click has no speed ticked; the second has a speed but no frame, because the default
// 8E1 was unticked. Each click gives its own error and the search never starts.
TEST_F(SearchTest, NothingTickedGivesItsMessage) {
  w->Button_StartSearch->click();
  w->CheckBox_Search600->setChecked(true);
  w->CheckBox_EvenFrame->setChecked(false);
  w->Button_StartSearch->click();
  ASSERT_EQ(dlg.shown.size(), 2u);
  EXPECT_EQ(dlg.shown[0].title, "Błąd");
  EXPECT_EQ(dlg.shown[0].kind, platform::MessageKind::Error);
  EXPECT_EQ(dlg.shown[0].text, "Proszę wybrać przynajmniej jedną prędkość wyszukiwania.");
  EXPECT_EQ(dlg.shown[1].text, "Proszę wybrać przynajmniej jeden format ramki.");
  EXPECT_TRUE(w->Button_StartSearch->isEnabled());
  EXPECT_FALSE(w->Button_StopSearch->isEnabled());
}

// A silent meter makes every probe wait out its full time, so the search is still running when it
// reaches address 3.
TEST_F(SearchTest, StopEndsTheRunningProbeAndTheNextSearchStartsAtAddressOne) {
  auto& m = PutMeter(9, 4800, Parity::Even);
  m.faults.silent = true;
  w->CheckBox_Search4800->setChecked(true);
  w->Button_StartSearch->click();
  ASSERT_TRUE(RunUntil([this] { return w->Label_Address->text() == "Adres: 3"; }, 60000));
  w->Button_StopSearch->click();
  // Nothing may reach the meter after Stop: the count taken now must not grow over the next 10000.
  const std::size_t asked = m.Requests().size();
  p->RunFor(10000);
  EXPECT_EQ(w->Label_Address->text().toStdString(), "Adres: 3");
  EXPECT_EQ(m.Requests().size(), asked);
  EXPECT_FALSE(w->Button_StopSearch->isEnabled());
  EXPECT_TRUE(w->Button_StartSearch->isEnabled());
  EXPECT_TRUE(w->Button_ConfigConnect->isEnabled());
  EXPECT_TRUE(dlg.shown.empty());
  // The search engine is back in its idle msNone state, so a new search can open the port again.
  EXPECT_EQ(ModbusStateText(w->ModbusDevice_Find->GetState()), ModbusStateText(msNone));

  m.faults.silent = false;
  w->Button_StartSearch->click();
  // The restart is seen at once, before any pumping: address 1 and a bar value of 1, not a resume
  // from address 3.
  EXPECT_EQ(w->Label_Address->text().toStdString(), "Adres: 1");
  EXPECT_EQ(w->ProgressBar_Search->value(), 1);
  ASSERT_TRUE(RunUntil([this] { return !SearchRunning(); }, 1000u * 1000u));
  EXPECT_EQ(SearchLines().back(), "Adres Modbus: 9; 521.0000042");
}

// Opening a missing port fails on the first probe; the search must end there, not repeat the
// message for every address during the 30000 run.
TEST_F(SearchTest, PortThatCannotBeOpenedStopsTheSearchWithOneMessage) {
  w->SpinEdit_ComNumber->setValue(7);  // nothing on port 7
  w->CheckBox_Search300->setChecked(true);
  w->Button_StartSearch->click();
  p->RunFor(30000);
  ASSERT_EQ(dlg.shown.size(), 1u);
  EXPECT_EQ(dlg.shown[0].kind, platform::MessageKind::Error);
  EXPECT_EQ(dlg.shown[0].title, "Błąd");
  EXPECT_EQ(dlg.shown[0].text, "Nie można otworzyć portu szeregowego nr 7");
  EXPECT_FALSE(SearchRunning());
  EXPECT_TRUE(w->Button_StartSearch->isEnabled());
  EXPECT_TRUE(w->Button_ConfigConnect->isEnabled());
}

}  // namespace
}  // namespace main_cfg_test
