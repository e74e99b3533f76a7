// The configuration of one meter: connect checks, the four commands, their
// acknowledgement, and the error messages.
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QTimeEdit>

#include "platform/datetime.h"
#include "tests/mbus-configurator/window_fixture.h"

using ::testing::ElementsAre;

class MbusConfigureTest : public MbusWindowTest {
 protected:
  // Connects by primary address 5 at 2400 Bd to the meter there.
  void ConnectTo(const std::string& address, int addressType = 0, int speedIndex = 3) {
    // Speed index 3 is the 2400 Bd that the meters here answer at. Address type 0 gives a primary
    // address and 1 gives an extended one. The handler is called directly after SetItemIndex, the
    // same pairing the tests use for rgTime.
    window->rgSpeed->SetItemIndex(speedIndex);
    window->rgAddressType->SetItemIndex(addressType);
    window->rgAddressTypeClick();
    window->edAddress->setText(QString::fromStdString(address));
    // Clicking connect is all this does. The caller waits with Identified, Ready or Disconnected,
    // and a refused address leaves only a dialog behind.
    window->btnCfgConnect->click();
  }
  // True once the configure group is shown after the meter has named itself; it gives up after
  // 20000 of simulated time.
  bool Identified() {
    return sim.RunUntil([&] { return window->gbCFG->isVisible(); }, 20000);
  }
  // The readout has ended and the commands are offered.
  bool Ready() {
    return sim.RunUntil([&] { return window->btnSetBasicAddress->isEnabled(); }, 20000);
  }
  bool Disconnected() {
    // The engine has closed the link and stopped its timers.
    return sim.RunUntil([&] { return window->btnCfgConnect->isEnabled() && !window->mCFG->MTEnabled; }, 120000);
  }
  // Unticks every rate, ticks only the given one and searches again. It returns the single memo
  // line found, or an empty string if there were none or several.
  std::string Found(int speed) {
    for (auto* box : window->cbSearch) box->setChecked(false);
    Tick({speed});
    EXPECT_TRUE(RunSearch());
    const auto found = MbusWindowTest::Found();
    return found.size() == 1 ? found[0] : "";
  }
};

TEST_F(MbusConfigureTest, PrimaryConnectionShowsTheMeterInTheGroup) {
  AddMeter(5, 2400, 12345678);
  Open();
  ConnectTo("5");
  // The buttons swap as soon as connect is clicked, before the meter has answered.
  EXPECT_FALSE(window->btnCfgConnect->isEnabled());
  EXPECT_TRUE(window->btnCfgDisconnect->isEnabled());
  ASSERT_TRUE(Identified());
  // The title carries the meter's type, extended address and version from the readout. The edits
  // are filled from the same readout, and the speed box from the rate used.
  EXPECT_EQ(window->gbCFG->title().toStdString(), "Konfiguruj: Licznik zUQ nr 12345678 v.03.06");
  EXPECT_EQ(window->edExtendedAddress->text().toStdString(), "12345678");
  EXPECT_EQ(window->edBasicAddress->text().toStdString(), "5");
  EXPECT_EQ(window->cbSpeed->currentText().toStdString(), "2400");
  // Search is held back while connected and returns only after Disconnected.
  EXPECT_FALSE(window->btnStartSearch->isEnabled());
  window->btnCfgDisconnect->click();
  // The group hides on the click itself, while the engine's closing is waited for separately.
  EXPECT_FALSE(window->gbCFG->isVisible());
  ASSERT_TRUE(Disconnected());
  EXPECT_TRUE(window->btnStartSearch->isEnabled());
}

TEST_F(MbusConfigureTest, SecondaryConnectionLeavesThePrimaryEditAtOne) {
  AddMeter(5, 2400, 12345678);
  Open();
  // Address type 1 connects by the extended address 12345678. The primary edit then shows 1, not
  // the meter's 5.
  ConnectTo("12345678", 1);
  ASSERT_TRUE(Identified());
  EXPECT_EQ(window->edBasicAddress->text().toStdString(), "1");
  EXPECT_EQ(window->edExtendedAddress->text().toStdString(), "12345678");
}

// One row of the parameterised command test: the edit to make and the set button to press, as a
// pointer to the window's member. It also holds the rate, and the memo line that a later search at
// that rate must give.
struct CommandCase {
  const char* name;
  std::function<void(TfrmMainMbusConfig&)> prepare;
  QPushButton* TfrmMainMbusConfig::*button;
  int searchSpeed;
  const char* found;
};
// gtest prints parameters through this overload, so a failing case is named by its name field
// instead of a byte dump.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class MbusCommandTest : public MbusConfigureTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(MbusCommandTest, EndsWithCommandAcceptedAndTheMeterChanged) {
  AddMeter(5, 2400, 12345678);
  Open();
  ConnectTo("5");
  ASSERT_TRUE(Identified());
  ASSERT_TRUE(Ready());
  // The edit is made only after Ready, as the set buttons stay disabled until the readout has
  // ended.
  GetParam().prepare(*window);
  (window.get()->*GetParam().button)->click();
  // One command at a time: the buttons wait for the acknowledgement.
  EXPECT_FALSE(window->btnSetBasicAddress->isEnabled());
  EXPECT_FALSE(window->btnSetTime->isEnabled());
  // The engine closes the link after the acknowledgement, so the test waits for the disconnected
  // state before reading the dialogs.
  ASSERT_TRUE(Disconnected());
  EXPECT_EQ(dialogs.MessageTexts(), std::vector<std::string>{"Polecenie przyjęte"});
  EXPECT_EQ(dialogs.shown[0].kind, platform::MessageKind::Information);
  EXPECT_FALSE(window->gbCFG->isVisible());
  // A fresh search shows the change took hold. The Speed case searches at 9600 because speed index
  // 5 moved the meter there, while the address cases stay at 2400.
  EXPECT_EQ(Found(GetParam().searchSpeed), GetParam().found);
}

// The name lambda makes the three cases appear as Primary, Secondary and Speed in the test names.
INSTANTIATE_TEST_SUITE_P(
    Commands, MbusCommandTest,
    ::testing::Values(
        CommandCase{"Primary", [](TfrmMainMbusConfig& w) { w.edBasicAddress->setText("250"); },
                    &TfrmMainMbusConfig::btnSetBasicAddress, 2400,
                    "Adres podstawowy: 250; Typ: QVN zUQ 03.06; Adres rozszerzony: 12345678"},
        CommandCase{"Secondary", [](TfrmMainMbusConfig& w) { w.edExtendedAddress->setText("99999999"); },
                    &TfrmMainMbusConfig::btnSetExtendedAddress, 2400,
                    "Adres podstawowy: 5; Typ: QVN zUQ 03.06; Adres rozszerzony: 99999999"},
        CommandCase{"Speed", [](TfrmMainMbusConfig& w) { w.cbSpeed->setCurrentIndex(5); },
                    &TfrmMainMbusConfig::btnSetSpeed, 9600,
                    "Adres podstawowy: 5; Typ: QVN zUQ 03.06; Adres rozszerzony: 12345678"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MbusConfigureTest, DefinedDateAndTimeReachTheMeterClock) {
  auto& meter = AddMeter(5, 2400, 12345678);
  Open();
  ConnectTo("5");
  ASSERT_TRUE(Identified());
  ASSERT_TRUE(Ready());
  // Time option 1 is the defined date and time; with its handler called, the date picker is shown,
  // as the next line checks.
  window->rgTime->SetItemIndex(1);
  window->rgTimeClick();
  EXPECT_FALSE(window->dtpDate->isHidden());
  window->dtpDate->setDate(QDate(2027, 3, 4));
  window->dtpTime->setTime(QTime(10, 20, 30));
  window->btnSetTime->click();
  ASSERT_TRUE(Disconnected());
  EXPECT_EQ(dialogs.MessageTexts(), std::vector<std::string>{"Polecenie przyjęte"});
  // The meter's clock is decoded and compared down to the minute; the 30 seconds set are not
  // checked.
  const auto p = platform::DecodeDateTime(meter.Clock());
  EXPECT_EQ(p.year, 2027);
  EXPECT_EQ(p.month, 3);
  EXPECT_EQ(p.day, 4);
  EXPECT_EQ(p.hour, 10);
  EXPECT_EQ(p.minute, 20);
}

TEST_F(MbusConfigureTest, AddressesOutOfRangeAreRefusedAndNothingIsSent) {
  AddMeter(5, 2400, 12345678);
  Open();
  // The three texts differ in range: 0-250 when setting a primary address, 0-255 when connecting
  // by one, and 0-99999999 for an extended address.
  const std::string basic = "Niepoprawny adres podstawowy. \r\nProszę zdefiniować adres z zakresu 0-250.";
  const std::string bus = "Niepoprawny adres podstawowy. \r\nProszę zdefiniować adres z zakresu 0-255.";
  const std::string extended = "Niepoprawny adres rozszerzony. \r\nProszę zdefiniować adres z zakresu 0-99999999.";
  // Three refused connects: 256 is above 255, and an empty field is refused both as a primary and
  // as an extended address.
  ConnectTo("256");
  ConnectTo("");
  ConnectTo("", 1);
  EXPECT_EQ(dialogs.MessageTexts(), (std::vector<std::string>{bus, bus, extended}));
  EXPECT_TRUE(window->btnCfgConnect->isEnabled());
  EXPECT_TRUE(window->btnStartSearch->isEnabled());
  // The meter counting no requests shows the addresses are checked before the port is used.
  EXPECT_EQ(meters[0]->RequestsTaken(), 0);
  // Cleared so the next comparison sees only the messages from the set buttons.
  dialogs.shown.clear();
  ConnectTo("5");
  ASSERT_TRUE(Identified());
  ASSERT_TRUE(Ready());
  // 251 is one past the top of the primary range for a command; each refused click leaves the
  // buttons enabled.
  window->edBasicAddress->setText("251");
  window->btnSetBasicAddress->click();
  window->edExtendedAddress->setText("");
  window->btnSetExtendedAddress->click();
  EXPECT_EQ(dialogs.MessageTexts(), (std::vector<std::string>{basic, extended}));
  EXPECT_TRUE(window->btnSetBasicAddress->isEnabled());
  // Running on for 1000 gives any sent command time to reach the meter. The address staying 5 and
  // the group staying shown show none was sent.
  sim.RunFor(1000);
  EXPECT_EQ(meters[0]->PrimaryAddress(), 5);
  EXPECT_TRUE(window->gbCFG->isVisible());
}

TEST_F(MbusConfigureTest, SilentAddressSaysNoConnection) {
  AddMeter(5, 2400, 12345678);
  Open();
  // No meter answers at 6, so the attempts run out and end in an Error-kind dialog, with the
  // disconnect button off again.
  ConnectTo("6");
  ASSERT_TRUE(Disconnected());
  EXPECT_EQ(dialogs.MessageTexts(), std::vector<std::string>{"Brak połączenia z licznikiem."});
  EXPECT_EQ(dialogs.shown[0].kind, platform::MessageKind::Error);
  EXPECT_FALSE(window->btnCfgDisconnect->isEnabled());
}

TEST_F(MbusConfigureTest, UnacknowledgedCommandSaysTooManyTries) {
  auto& meter = AddMeter(5, 2400, 12345678);
  Open();
  ConnectTo("5");
  ASSERT_TRUE(Identified());
  ASSERT_TRUE(Ready());
  // The meter still answered the connect and readout; only the speed command goes unanswered until
  // the engine gives up.
  meter.SetSilent(true);
  window->btnSetSpeed->click();
  ASSERT_TRUE(Disconnected());
  EXPECT_EQ(dialogs.MessageTexts(), std::vector<std::string>{"Zbyt wiele prób wysłania polecenia."});
  // The rate is still 2400, so the command never took effect.
  EXPECT_EQ(meter.Baud(), 2400u);
  EXPECT_FALSE(window->gbCFG->isVisible());
}

TEST_F(MbusConfigureTest, IdleConnectionEndsWithTheIdleMessage) {
  AddMeter(5, 2400, 12345678);
  Open();
  ConnectTo("5");
  ASSERT_TRUE(Identified());
  // No command is sent, so the disconnect comes from the engine's idle timeout, inside
  // Disconnected's 120000.
  ASSERT_TRUE(Disconnected());
  // Exactly one dialog: the idle message, of kind Information and titled Information.
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Połączenie rozłączono ze względu na bezczynność.");
  EXPECT_EQ(dialogs.shown[0].kind, platform::MessageKind::Information);
  EXPECT_EQ(dialogs.shown[0].title, "Information");
}

TEST_F(MbusConfigureTest, BusyPortSaysConnectionError) {
  // A second simulated port opened on the same number holds it first, so the window's open fails.
  auto other = sim.CreatePort();
  other->SetComNumber(kPort);
  other->Open();
  Open();
  ConnectTo("5");
  ASSERT_TRUE(Disconnected());
  EXPECT_EQ(dialogs.MessageTexts(), std::vector<std::string>{"Błąd połączenia"});
}

// The meter's readout runs on after the telegram that named it: the commands
// are offered once it has ended, and a command then is taken at once.
TEST_F(MbusConfigureTest, CommandsAreOfferedOnceTheReadoutHasEnded) {
  auto& meter = AddMeter(5, 2400, 12345678);
  // At least 10 telegrams makes the readout outlast identification.
  ASSERT_GE(meter.TelegramCount(), 10u);
  Open();
  ConnectTo("5");
  EXPECT_FALSE(window->btnSetBasicAddress->isEnabled());
  ASSERT_TRUE(Identified());
  // Counted here to show below that at least 8 more replies came before the commands were offered.
  const int repliesAtIdentification = meter.RepliesSent();
  for (QPushButton* b : {window->btnSetBasicAddress, window->btnSetExtendedAddress, window->btnSetSpeed,
                         window->btnSetTime})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  window->edBasicAddress->setText("7");
  window->btnSetBasicAddress->click();  // not offered yet: nothing happens
  ASSERT_TRUE(Ready());
  EXPECT_GE(meter.RepliesSent(), repliesAtIdentification + 8);  // the rest of the readout came first
  EXPECT_EQ(window->mCFG->GetMachineState(), 136);
  EXPECT_TRUE(window->btnSetTime->isEnabled());
  // Now offered, the click sends the command at once; the address becomes 7 from this click, not
  // the earlier one.
  window->btnSetBasicAddress->click();
  ASSERT_TRUE(Disconnected());
  EXPECT_EQ(dialogs.MessageTexts(), std::vector<std::string>{"Polecenie przyjęte"});
  EXPECT_EQ(meter.PrimaryAddress(), 7);
}

// The converter is unplugged while connected: the window is back in the
// disconnected state at once, with the connection error.
TEST_F(MbusConfigureTest, ALostPortReturnsTheWindowToDisconnectedAtOnce) {
  AddMeter(5, 2400, 12345678);
  Open();
  ConnectTo("5");
  ASSERT_TRUE(Identified());
  ASSERT_TRUE(Ready());
  // The engine's port in these tests is the simulator's, so it can be taken away through Lose.
  auto* port = dynamic_cast<platform::sim::SimPort*>(window->mCFG->FComPort);
  ASSERT_NE(port, nullptr);
  port->Lose();
  // Only 20 of simulated time pass, so the window must return directly on the loss rather than
  // after a timeout.
  sim.RunFor(20);
  EXPECT_TRUE(window->btnCfgConnect->isEnabled());
  EXPECT_FALSE(window->btnCfgDisconnect->isEnabled());
  EXPECT_FALSE(window->gbCFG->isVisible());
  EXPECT_TRUE(window->btnStartSearch->isEnabled());
  EXPECT_FALSE(window->mCFG->MTEnabled);
  EXPECT_EQ(dialogs.MessageTexts(), std::vector<std::string>{"Błąd połączenia"});
  // Plugged back in, it connects again.
  dialogs.shown.clear();
  // The same number connects again, so the loss left nothing that blocks a new connect.
  ConnectTo("5");
  ASSERT_TRUE(Identified());
}

// While "Połącz" is trying, the port is taken: "Wyszukaj" waits for the end.
TEST_F(MbusConfigureTest, SearchIsNotOfferedWhileAConnectionIsBeingMade) {
  AddMeter(5, 2400, 12345678);
  Open();
  // A rate is ticked so search would otherwise be allowed; only the connection in progress holds
  // it back.
  Tick({2400});
  ConnectTo("6");  // nobody there: three link resets, then no connection
  EXPECT_FALSE(window->btnStartSearch->isEnabled());
  // 300 into the link resets, search is still held.
  sim.RunFor(300);
  EXPECT_FALSE(window->btnStartSearch->isEnabled());
  ASSERT_TRUE(Disconnected());
  EXPECT_TRUE(window->btnStartSearch->isEnabled());
  EXPECT_FALSE(window->btnCfgDisconnect->isEnabled());
}

// Every primary address of the bus may be used to connect; 254 reaches a
// lone meter whatever its own address.
TEST_F(MbusConfigureTest, ConnectingByAddressTwoFiftyFourReachesALoneMeter) {
  AddMeter(5, 2400, 12345678);
  Open();
  // 254 differs from the meter's own 5, yet it identifies the meter with no dialog.
  ConnectTo("254");
  ASSERT_TRUE(Identified());
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(window->edExtendedAddress->text().toStdString(), "12345678");
}

// The window is laid out for both states: it neither grows when the
// configure group shows nor keeps a grown size afterwards, and the line
// between the search and the bus groups stays where it is.
TEST_F(MbusConfigureTest, WindowKeepsItsSizeAndDividerConnectedOrNot) {
  AddMeter(5, 2400, 12345678);
  Open();
  // Flushes posted layout requests and pending events so the geometry is current. It returns
  // width, height and GroupBox2's left edge as one string, so a mismatch shows all three.
  auto layout = [this] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    return std::to_string(window->width()) + "x" + std::to_string(window->height()) + ", divider at " +
           std::to_string(window->GroupBox2->geometry().left());
  };
  const auto before = layout();
  ConnectTo("5");
  ASSERT_TRUE(Identified());
  EXPECT_EQ(layout(), before) << "connected";
  window->rgTime->SetItemIndex(1);
  window->rgTimeClick();
  EXPECT_EQ(layout(), before) << "with the date and time pickers";
  // The group still reaches below the date picker, so the pickers fit without the window growing.
  EXPECT_GE(window->gbCFG->geometry().bottom(), window->dtpDate->geometry().bottom());
  window->btnCfgDisconnect->click();
  ASSERT_TRUE(Disconnected());
  EXPECT_EQ(layout(), before) << "disconnected again";
}
