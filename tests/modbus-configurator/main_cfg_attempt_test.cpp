// "Wyszukaj" and "Połącz" share the serial port: neither may start while the
// other holds it. A connection attempt keeps the search disabled until it
// ends, and a search keeps "Połącz" disabled.
#include <ostream>

#include "tests/modbus-configurator/main_cfg_fixture.h"

namespace main_cfg_test {
namespace {

platform::sim::SimPort& PortOf(TModbusDevice& device) {
  return *static_cast<platform::sim::SimPort*>(device.PortObject());
}

const char* OnOff(const QWidget* widget) { return widget->isEnabled() ? "on" : "off"; }

// What the user can press and see of the search and the bus group.
std::string WindowState(const TfrmMainModbusConfig& w) {
  return std::string("Wyszukaj ") + OnOff(w.Button_StartSearch) + ", Przerwij " + OnOff(w.Button_StopSearch) +
         ", Połącz " + OnOff(w.Button_ConfigConnect) + ", Rozłącz " + OnOff(w.Button_ConfigDisconnect) +
         ", speed " + OnOff(w.RadioGroup_Speed) + ", frame " + OnOff(w.RadioGroup_InterfaceFrame) + ", port " +
         OnOff(w.SpinEdit_ComNumber) + ", address " + OnOff(w.Edit_ConfigAddress) + ", groups " +
         (w.GroupBox_Config->isVisibleTo(&w) ? "shown" : "hidden") + "/" +
         (w.GroupBox_Readout->isVisibleTo(&w) ? "shown" : "hidden");
}

bool EngineIdle(const TModbusDevice& device) {
  return device.GetState() == msNone || device.GetState() == msDone;
}

class AttemptTest : public WindowTest {
 protected:
  // Runs until done() while watching, after every event, that "Wyszukaj" is
  // never offered while the connection engine works on the port.
  bool RunWatching(const std::function<bool()>& done, std::uint32_t limitMs) {
    return RunUntil(
        [&] {
          if (w->Button_StartSearch->isEnabled() && !EngineIdle(*w->ModbusDevice_Main)) searchOfferedDuringLink = true;
          return done();
        },
        limitMs);
  }
  bool searchOfferedDuringLink = false;
};

// A silent address: "Połącz", then "Wyszukaj" and "Połącz" again while the
// attempt waits for the meter. Neither can be pressed; the one attempt runs
// to its end alone.
TEST_F(AttemptTest, SearchCannotStartDuringAnAttemptAndNoSecondAttemptFollows) {
  auto& m = PutMeter(1, 4800, Parity::Even);
  m.faults.silent = true;
  w->CheckBox_Search4800->setChecked(true);
  w->Button_ConfigConnect->click();
  EXPECT_FALSE(w->Button_StartSearch->isEnabled());
  ASSERT_TRUE(RunWatching([&] { return m.Requests().size() == 1; }, 5000));
  p->RunFor(1000);

  w->Button_StartSearch->click();
  p->RunFor(200);
  w->Button_ConfigConnect->click();
  ASSERT_TRUE(RunWatching([this] { return !dlg.shown.empty(); }, 60000));
  EXPECT_TRUE(RunWatching([this] { return EngineIdle(*w->ModbusDevice_Main); }, 5000));
  p->RunFor(100);

  EXPECT_FALSE(searchOfferedDuringLink);
  EXPECT_EQ(dlg.MessageTexts(), std::vector<std::string>{"Wystąpił błąd w transmisji!"});
  EXPECT_EQ(m.Requests().size(), 4u);  // one request and its three repeats, no second attempt
  EXPECT_EQ(SearchLines(), std::vector<std::string>{"Wyniki wyszukiwania:"});  // no search ran
  EXPECT_TRUE(w->Button_StartSearch->isEnabled());
  EXPECT_TRUE(Disconnected());
}

// Every way an attempt can end. An identified meter keeps the search
// disabled as long as the link stands; any other end gives the window back
// as it was before "Połącz".
enum class Peer { Served, OtherType, Silent, Garbled, NoPort };

struct EndCase {
  const char* name;
  Peer peer;
  void (*whileWaiting)(TfrmMainModbusConfig&);  // once the first request is out; may be null
  std::vector<std::string> messages;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class AttemptEnd : public AttemptTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(AttemptEnd, LeavesTheSearchButtonAsTheLinkNeedsIt) {
  const EndCase& c = GetParam();
  if (c.peer == Peer::NoPort) {
    w->SpinEdit_ComNumber->setValue(9);  // nothing there
  } else {
    auto& m = PutMeter(1, 4800, Parity::Even, c.peer == Peer::OtherType ? 100 : 521);
    m.faults.silent = c.peer == Peer::Silent;
    m.faults.corruptCrc = c.peer == Peer::Garbled;
  }
  w->CheckBox_Search4800->setChecked(true);
  const std::string before = WindowState(*w);

  w->Button_ConfigConnect->click();
  EXPECT_FALSE(w->Button_StartSearch->isEnabled());
  if (c.whileWaiting) {
    ASSERT_TRUE(RunWatching([this] { return meter->Requests().size() == 1; }, 5000));
    c.whileWaiting(*w);
  }
  const bool identified = c.peer == Peer::Served && !c.whileWaiting;
  ASSERT_TRUE(RunWatching(
      [&] {
        return identified ? w->GroupBox_Readout->isVisibleTo(w.get())
                          : EngineIdle(*w->ModbusDevice_Main) && w->Button_ConfigConnect->isEnabled();
      },
      60000));
  p->RunFor(100);

  EXPECT_FALSE(searchOfferedDuringLink);
  EXPECT_EQ(dlg.MessageTexts(), c.messages);
  if (identified)
    EXPECT_EQ(WindowState(*w),
              "Wyszukaj off, Przerwij off, Połącz off, Rozłącz on, speed off, frame off, port off, address off, "
              "groups shown/shown");
  else
    EXPECT_EQ(WindowState(*w), before);
}

void Disconnect(TfrmMainModbusConfig& w) { w.Button_ConfigDisconnect->click(); }
void LosePort(TfrmMainModbusConfig& w) { PortOf(*w.ModbusDevice_Main).Lose(); }

const std::string kTransmission = "Wystąpił błąd w transmisji!";

INSTANTIATE_TEST_SUITE_P(
    Ways, AttemptEnd,
    ::testing::Values(EndCase{"Identified", Peer::Served, nullptr, {}},
                      EndCase{"OtherMeterType", Peer::OtherType, nullptr, {"Nieobsługiwany typ licznika: 100"}},
                      EndCase{"NoAnswerInTime", Peer::Silent, nullptr, {kTransmission}},
                      EndCase{"GarbledAnswers", Peer::Garbled, nullptr, {kTransmission}},
                      EndCase{"PortCannotBeOpened", Peer::NoPort, nullptr,
                              {"Nie można otworzyć portu szeregowego nr 9"}},
                      EndCase{"PortLost", Peer::Silent, LosePort, {kTransmission}},
                      EndCase{"Rozlacz", Peer::Silent, Disconnect, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The other way round, as before: a running search keeps "Połącz" disabled,
// and stopping it gives it back.
TEST_F(AttemptTest, SearchKeepsConnectDisabledUntilItStops) {
  auto& m = PutMeter(9, 4800, Parity::Even);
  m.faults.silent = true;
  w->CheckBox_Search4800->setChecked(true);
  w->Button_StartSearch->click();
  bool connectOffered = false;
  ASSERT_TRUE(RunUntil(
      [&] {
        connectOffered = connectOffered || w->Button_ConfigConnect->isEnabled();
        return w->Label_Address->text() == "Adres: 3";
      },
      60000));
  w->Button_ConfigConnect->click();
  p->RunFor(100);
  EXPECT_FALSE(connectOffered);
  EXPECT_TRUE(EngineIdle(*w->ModbusDevice_Main));
  EXPECT_FALSE(w->Button_ConfigDisconnect->isEnabled());

  w->Button_StopSearch->click();
  p->RunFor(100);
  EXPECT_TRUE(w->Button_ConfigConnect->isEnabled());
  EXPECT_TRUE(dlg.shown.empty());
}

}  // namespace
}  // namespace main_cfg_test
