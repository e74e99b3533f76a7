// Connecting the Corvant_Modbus window to a simulated zUQ meter, its commands
// and its checks.
#include <QDateEdit>
#include <QKeyEvent>
#include <QScreen>
#include <QTimeEdit>
#include <ostream>

#include "modbus-configurator/main_cfg_texts.h"
#include "tests/modbus-configurator/main_cfg_fixture.h"

namespace main_cfg_test {
namespace {

using ConnectTest = WindowTest;

// SelectBus matches the meter placed at address 12, 19200 baud, odd parity. The titles name type
// 721 and serial 12345 padded to seven digits. While connected, the search, connect and bus
// controls are locked; disconnecting unlocks them.
TEST_F(ConnectTest, IdentifiesTheMeterAndShowsBothGroups) {
  PutMeter(12, 19200, Parity::Odd, 721, 12345);
  w->SpinEdit_ComNumber->setValue(1);
  SelectBus(6, 1, "12");
  ASSERT_TRUE(ConnectAndIdentify());
  EXPECT_EQ(w->GroupBox_Config->title().toStdString(), "  Konfiguruj: licznik zUQ nr 721.0012345:  ");
  EXPECT_EQ(w->GroupBox_Readout->title().toStdString(), "  Odczytaj: licznik zUQ nr 721.0012345:  ");
  EXPECT_EQ(w->ComboBox_Speed->currentIndex(), 6);
  EXPECT_EQ(w->Edit_Address->text().toStdString(), "12");
  EXPECT_FALSE(w->Button_StartSearch->isEnabled());
  EXPECT_FALSE(w->Button_ConfigConnect->isEnabled());
  EXPECT_TRUE(w->Button_ConfigDisconnect->isEnabled());
  EXPECT_FALSE(w->RadioGroup_Speed->isEnabled());
  EXPECT_FALSE(w->Edit_ConfigAddress->isEnabled());
  EXPECT_FALSE(w->SpinEdit_ComNumber->isEnabled());
  EXPECT_TRUE(w->Button_Read->isEnabled());
  EXPECT_TRUE(dlg.shown.empty());

  w->Button_ConfigDisconnect->click();
  ASSERT_TRUE(RunUntil([this] { return Disconnected(); }, 5000));
  EXPECT_TRUE(w->Button_StartSearch->isEnabled());
  EXPECT_TRUE(w->RadioGroup_Speed->isEnabled());
  EXPECT_TRUE(w->Edit_ConfigAddress->isEnabled());
}

// The type code in the meter's first register decides: the four zUQ types
// are served, any other is named in a message and the link is closed.
struct TypeCase {
  // Type code the simulated meter reports.
  std::uint16_t type;
  // Whether the window should open its groups for this type.
  bool served;
};
// Names each case in test output, for example "522 not served".
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.type << (c.served ? " served" : " not served"); }

class MeterTypeTest : public WindowTest, public ::testing::WithParamInterface<TypeCase> {};

// The wait ends after the meter's single answer, once either the readout group shows or the link
// is closed, so both outcomes stop it.
TEST_P(MeterTypeTest, ServedOrNamedInAMessageAndDisconnected) {
  const TypeCase c = GetParam();
  PutMeter(1, 4800, Parity::Even, c.type, 1);
  w->Button_ConfigConnect->click();
  ASSERT_TRUE(RunUntil(
      [this] { return meter->AnswersSent() == 1 && (w->GroupBox_Readout->isVisibleTo(w.get()) || Disconnected()); },
      60000));
  p->RunFor(100);
  if (c.served) {
    EXPECT_TRUE(w->GroupBox_Readout->isVisibleTo(w.get()));
    EXPECT_TRUE(dlg.shown.empty());
    return;
  }
  EXPECT_TRUE(Disconnected());
  EXPECT_TRUE(w->RadioGroup_Speed->isEnabled());
  ASSERT_EQ(dlg.shown.size(), 1u);
  EXPECT_EQ(dlg.shown[0].kind, platform::MessageKind::Error);
  EXPECT_EQ(dlg.shown[0].title, "Błąd");
  EXPECT_EQ(dlg.shown[0].text, "Nieobsługiwany typ licznika: " + std::to_string(c.type));
}

// The four served codes, 522 as a near miss, and the 16-bit extremes 0 and 65535. Each case is
// named by its number.
INSTANTIATE_TEST_SUITE_P(TypeCodes, MeterTypeTest,
                         ::testing::Values(TypeCase{521, true}, TypeCase{721, true}, TypeCase{523, true},
                                           TypeCase{723, true}, TypeCase{100, false}, TypeCase{522, false},
                                           TypeCase{0, false}, TypeCase{65535, false}),
                         [](const ::testing::TestParamInfo<TypeCase>& info) {
                           return std::to_string(info.param.type);
                         });

// Empty text, 0 and 248 lie just outside 1..247. 257 and 65537 reduce to 1 when cut to 8 or 16
// bits, so they catch a range check made after truncation. No request may reach the meter, and the
// controls stay usable.
TEST_F(ConnectTest, AddressOutsideOneTo247GetsTheRangeMessageAndNothingIsSent) {
  auto& m = PutMeter(1, 4800, Parity::Even);
  for (const char* text : {"", "0", "248", "257", "65537"}) {
    dlg.shown.clear();
    w->Edit_ConfigAddress->setText(text);
    w->Button_ConfigConnect->click();
    p->RunFor(100);
    ASSERT_EQ(dlg.shown.size(), 1u) << text;
    EXPECT_EQ(dlg.shown[0].kind, platform::MessageKind::Information);
    EXPECT_EQ(dlg.shown[0].title, "Informacja");
    EXPECT_EQ(dlg.shown[0].text, "Adres Modbus musi być z zakresu 1..247");
    EXPECT_TRUE(w->Button_ConfigConnect->isEnabled()) << text;
    EXPECT_TRUE(w->Edit_ConfigAddress->isEnabled()) << text;
  }
  EXPECT_TRUE(m.Requests().empty());
}

// The set-address command uses the same range check while connected. The request count taken after
// identification must not grow, and the link stays up.
TEST_F(ConnectTest, SetAddressChecksTheRangeBeforeSending) {
  auto& m = PutMeter(1, 4800, Parity::Even);
  ASSERT_TRUE(ConnectAndIdentify());
  const std::size_t asked = m.Requests().size();
  for (const char* text : {"", "0", "248"}) {
    dlg.shown.clear();
    w->Edit_Address->setText(text);
    w->Button_SetAddress->click();
    p->RunFor(100);
    ASSERT_EQ(dlg.MessageTexts(), std::vector<std::string>{"Adres Modbus musi być z zakresu 1..247"}) << text;
  }
  EXPECT_EQ(m.Requests().size(), asked);
  EXPECT_TRUE(w->GroupBox_Config->isVisibleTo(w.get()));
}

// The main device waits 10000 ms and repeats three times (see DefaultsOfTheControls). A silent
// meter therefore gets four requests, about 40 s, inside the 60 s limit, before the single error
// and the disconnect.
TEST_F(ConnectTest, SilentMeterGivesTheTransmissionErrorAndClosesTheLink) {
  auto& m = PutMeter(1, 4800, Parity::Even);
  m.faults.silent = true;
  w->Button_ConfigConnect->click();
  ASSERT_TRUE(RunUntil([this] { return !dlg.shown.empty(); }, 60000));
  EXPECT_EQ(m.Requests().size(), 4u);  // the request and three repeats
  ASSERT_EQ(dlg.shown.size(), 1u);
  EXPECT_EQ(dlg.shown[0].kind, platform::MessageKind::Error);
  EXPECT_EQ(dlg.shown[0].title, "Błąd");
  EXPECT_EQ(dlg.shown[0].text, "Wystąpił błąd w transmisji!");
  ASSERT_TRUE(RunUntil([this] { return Disconnected(); }, 5000));
  EXPECT_TRUE(w->RadioGroup_Speed->isEnabled());
}

// No simulated port sits at number 9. The search and the connect attempt each report the same
// message, and afterwards the port and the search are usable again.
TEST_F(ConnectTest, PortThatCannotBeOpenedSaysSoAtConnectAsAtSearch) {
  w->SpinEdit_ComNumber->setValue(9);  // nothing there
  w->CheckBox_Search300->setChecked(true);
  w->Button_StartSearch->click();
  p->RunFor(2000);
  w->Button_ConfigConnect->click();
  p->RunFor(2000);
  const std::string text = "Nie można otworzyć portu szeregowego nr 9";
  EXPECT_EQ(dlg.MessageTexts(), (std::vector<std::string>{text, text}));
  EXPECT_EQ(dlg.shown.back().kind, platform::MessageKind::Error);
  EXPECT_TRUE(Disconnected());
  EXPECT_TRUE(w->SpinEdit_ComNumber->isEnabled());
  EXPECT_TRUE(w->Button_StartSearch->isEnabled());
}

// The frame box starts at the frame of the connection: "Ustaw ramkę licznika
// na:" pressed at once leaves the meter as it is.
class FrameBoxTest : public WindowTest, public ::testing::WithParamInterface<int> {};

// Resetting the combo to 0 first means only the connection can move it to the bus frame. Pressing
// the frame button then sends that same frame, so one command is applied and the meter keeps its
// parity and 9600 baud.
TEST_P(FrameBoxTest, FollowsTheBusFrameOnConnect) {
  const int frame = GetParam();
  const Parity parity = main_cfg::kFrames[static_cast<std::size_t>(frame)].parity;
  auto& m = PutMeter(1, 9600, parity);
  w->ComboBox_InterfaceFrame->setCurrentIndex(0);
  SelectBus(5, frame);
  ASSERT_TRUE(ConnectAndIdentify());
  EXPECT_EQ(w->ComboBox_InterfaceFrame->currentIndex(), frame);
  w->Button_SetFrame->click();
  ASSERT_TRUE(RunUntil([this] { return !dlg.shown.empty(); }, 60000));
  EXPECT_EQ(dlg.MessageTexts(), std::vector<std::string>{"Polecenie przyjęte"});
  p->RunFor(100);
  EXPECT_EQ(m.CommandsApplied(), 1u);
  EXPECT_EQ(m.GetParity(), parity);
  EXPECT_EQ(m.Baud(), 9600u);
}

// Frame indexes 1 to 3; the commands case below shows that 3 is space parity.
INSTANTIATE_TEST_SUITE_P(OddMarkSpace, FrameBoxTest, ::testing::Values(1, 2, 3));

// A command the meter cannot take is not sent, and the window says why.
TEST_F(ConnectTest, RefusedClockCommandSaysWhyAndSendsNothing) {
  auto& m = PutMeter(1, 4800, Parity::Even);
  ASSERT_TRUE(ConnectAndIdentify());
  // 2136-02-07 06:28:16 is 2^32 seconds after 2000-01-01 00:00:00. So 06:28:15 is the last second
  // a 32-bit clock counted from 2000 can hold, and the picker limits only the date.
  EXPECT_EQ(w->DateTimePicker_Date->minimumDate(), QDate(2000, 1, 1));
  EXPECT_EQ(w->DateTimePicker_Date->maximumDate(), QDate(2136, 2, 7));
  struct Case {
    const char* name;
    std::function<void()> choose;
  };
  const Case cases[] = {
      {"system clock before 2000",
       [this] {
         // Item 0 sends the system clock, so a wall clock in 1999 falls below the range.
         p->SetWallClock(platform::EncodeDate(1999, 12, 31) + platform::EncodeTime(23, 0, 0, 0));
         w->RadioGroup_Time->SetItemIndex(0);
       }},
      {"defined past the meter's last second",
       [this] {
         // One second past the last second the meter accepts.
         w->RadioGroup_Time->SetItemIndex(1);
         w->DateTimePicker_Date->setDate(QDate(2136, 2, 7));
         w->DateTimePicker_Time->setTime(QTime(6, 28, 16));
       }},
  };
  // Requests sent so far; neither refused command may add one.
  const std::size_t asked = m.Requests().size();
  for (const Case& c : cases) {
    dlg.shown.clear();
    c.choose();
    w->Button_SetTime->click();
    p->RunFor(500);
    ASSERT_EQ(dlg.shown.size(), 1u) << c.name;
    EXPECT_EQ(dlg.shown[0].kind, platform::MessageKind::Error) << c.name;
    EXPECT_EQ(dlg.shown[0].title, "Błąd");
    EXPECT_EQ(dlg.shown[0].text,
              "Polecenie nie zostało wysłane. Licznik przyjmuje datę i czas od 01-01-2000 00:00:00 do "
              "07-02-2136 06:28:15.")
        << c.name;
  }
  EXPECT_EQ(m.Requests().size(), asked);
  EXPECT_EQ(m.CommandsApplied(), 0u);
  EXPECT_TRUE(w->GroupBox_Config->isVisibleTo(w.get()));  // still connected
  EXPECT_TRUE(w->Button_ConfigDisconnect->isEnabled());
}

// --- commands --------------------------------------------------------------------

struct CommandCase {
  const char* name;
  std::function<void(TfrmMainModbusConfig&)> press;
  std::function<void(const sim::ZuqMeter&)> check;
};

class CommandTest : public WindowTest, public ::testing::WithParamInterface<int> {};

// A function-local static built once, so the index from Range(0, 5) picks a case; reordering the
// list changes which test runs under each index.
const std::vector<CommandCase>& Commands() {
  static const std::vector<CommandCase> cases{
      {"address",
       [](TfrmMainModbusConfig& w) {
         w.Edit_Address->setText("17");
         w.Button_SetAddress->click();
       },
       [](const sim::ZuqMeter& m) { EXPECT_EQ(m.Unit(), 17); }},
      {"frame",
       [](TfrmMainModbusConfig& w) {
         // Index 3 is space parity. The command also carries the current bus speed, so the meter's
         // 4800 must survive.
         w.ComboBox_InterfaceFrame->setCurrentIndex(3);
         w.Button_SetFrame->click();
       },
       [](const sim::ZuqMeter& m) {
         EXPECT_EQ(m.GetParity(), Parity::Space);
         EXPECT_EQ(m.Baud(), 4800u);  // the bus speed is written back
       }},
      {"speed",
       [](TfrmMainModbusConfig& w) {
         // Index 6 is 19200 baud, as in IdentifiesTheMeterAndShowsBothGroups. The bus frame goes
         // along unchanged.
         w.ComboBox_Speed->setCurrentIndex(6);
         w.Button_SetSpeed->click();
       },
       [](const sim::ZuqMeter& m) {
         EXPECT_EQ(m.Baud(), 19200u);
         EXPECT_EQ(m.GetParity(), Parity::Even);  // the bus frame is written back
       }},
      {"clock",
       [](TfrmMainModbusConfig& w) {
         // Item 1 sends the picked date and time. 2000-01-02 00:00 is one day, 86400 s, after the
         // meter's zero.
         w.RadioGroup_Time->SetItemIndex(1);
         w.DateTimePicker_Date->setDate(QDate(2000, 1, 2));
         w.DateTimePicker_Time->setTime(QTime(0, 0, 0));
         w.Button_SetTime->click();
       },
       [](const sim::ZuqMeter& m) { EXPECT_EQ(m.Clock(), 86400u); }},
      {"system clock",
       [](TfrmMainModbusConfig& w) { w.Button_SetTime->click(); },
       // 2017-05-10 12:00 summer time is 11:00 standard time.
       [](const sim::ZuqMeter& m) {
         // Days since 2000-01-01 at 11:00 standard time are turned into rounded seconds. The 1 s
         // tolerance covers simulated time passing before the clock is written.
         const auto expected = static_cast<std::uint32_t>(
             std::llround((platform::EncodeDate(2017, 5, 10) + platform::EncodeTime(11, 0, 0, 0) -
                           platform::EncodeDate(2000, 1, 1)) * 86400.0));
         EXPECT_NEAR(static_cast<double>(m.Clock()), static_cast<double>(expected), 1.0);
       }},
  };
  return cases;
}

// Each accepted command closes the link. The test therefore waits for the disconnect, then checks
// that exactly one command reached the meter and that it had the case's own effect.
TEST_P(CommandTest, EndsWithCommandAcceptedAndTheMeterChanged) {
  const CommandCase& c = Commands()[static_cast<std::size_t>(GetParam())];
  auto& m = PutMeter(1, 4800, Parity::Even);
  ASSERT_TRUE(ConnectAndIdentify()) << c.name;
  c.press(*w);
  ASSERT_TRUE(RunUntil([this] { return !dlg.shown.empty(); }, 60000)) << c.name;
  ASSERT_EQ(dlg.shown.size(), 1u);
  EXPECT_EQ(dlg.shown[0].kind, platform::MessageKind::Information);
  EXPECT_EQ(dlg.shown[0].title, "Informacja");
  EXPECT_EQ(dlg.shown[0].text, "Polecenie przyjęte") << c.name;
  ASSERT_TRUE(RunUntil([this] { return Disconnected(); }, 5000));
  p->RunFor(50);
  EXPECT_EQ(m.CommandsApplied(), 1u);
  c.check(m);
  EXPECT_TRUE(w->RadioGroup_Speed->isEnabled());  // the bus settings can follow the meter now
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandTest, ::testing::Range(0, 5));

// --- small handlers ---------------------------------------------------------------------

TEST_F(ConnectTest, SmallHandlers) {
  // The handlers are called directly after setting the item index, as a click would. Item 1 of the
  // time group shows the pickers and item 0 hides them; item 4 of the read types shows the cycles
  // spin and item 3 hides it.
  w->RadioGroup_Time->SetItemIndex(1);
  w->RadioGroup_TimeClick();
  EXPECT_FALSE(w->DateTimePicker_Date->isHidden());
  EXPECT_FALSE(w->DateTimePicker_Time->isHidden());
  w->RadioGroup_Time->SetItemIndex(0);
  w->RadioGroup_TimeClick();
  EXPECT_TRUE(w->DateTimePicker_Date->isHidden());

  w->RadioGroup_ReadTypes->SetItemIndex(4);
  w->RadioGroup_ReadTypesClick();
  EXPECT_FALSE(w->SpinEdit_Cycles->isHidden());
  w->RadioGroup_ReadTypes->SetItemIndex(3);
  w->RadioGroup_ReadTypesClick();
  EXPECT_TRUE(w->SpinEdit_Cycles->isHidden());

  // Blank text in the cycles spin becomes 1 on exit rather than keeping 7.
  w->SpinEdit_Cycles->setValue(7);
  w->SpinEdit_Cycles->Edit()->setText("  ");
  w->SpinEdit_CyclesExit();
  EXPECT_EQ(w->SpinEdit_Cycles->value(), 1);

  // The port spin writes straight through to FComNumber.
  w->SpinEdit_ComNumber->setValue(42);
  EXPECT_EQ(w->FComNumber, 42);
}

// Each edit gets the keys 1, a, -, 2, space, backspace, 7. The letter, minus and space are
// dropped, so the text runs 1, 12, 1, 17.
TEST_F(ConnectTest, AddressEditsTakeOnlyDigitsAndBackspace) {
  for (QLineEdit* edit : {w->Edit_ConfigAddress, w->Edit_Address}) {
    edit->setText("");
    edit->setFocus();
    for (auto [key, text] : std::vector<std::pair<int, QString>>{
             {Qt::Key_1, "1"}, {Qt::Key_A, "a"}, {Qt::Key_Minus, "-"}, {Qt::Key_2, "2"}, {Qt::Key_Space, " "},
             {Qt::Key_Backspace, "\b"}, {Qt::Key_7, "7"}}) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
      QCoreApplication::sendEvent(edit, &press);
    }
    EXPECT_EQ(edit->text().toStdString(), "17");
  }
}

// Pins the starting window: its titles, item indexes and enabled or hidden controls, the edit and
// spin limits, and the timeouts and repeats of both device objects, which the silent-meter request
// counts depend on.
TEST_F(ConnectTest, DefaultsOfTheControls) {
  EXPECT_EQ(w->windowTitle().toStdString(), "Corvant Modbus v. 01.00a");
  EXPECT_EQ(w->GroupBox_SearchDevice->title().toStdString(), "  Wyszukaj urządzenia zUQ:  ");
  EXPECT_EQ(w->GroupBox_InterfaceConfig->title().toStdString(), "  Konfiguracja magistrali:  ");
  EXPECT_EQ(w->RadioGroup_Speed->ItemIndex(), 4);
  EXPECT_EQ(w->RadioGroup_InterfaceFrame->ItemIndex(), 0);
  EXPECT_EQ(w->RadioGroup_ReadTypes->ItemIndex(), 2);
  EXPECT_EQ(w->RadioGroup_ReadTypes->Item(4).toStdString(), " Ilość cykli profilu wstecz");
  EXPECT_TRUE(w->CheckBox_EvenFrame->isChecked());
  EXPECT_FALSE(w->CheckBox_Search9600->isChecked());
  EXPECT_EQ(w->CheckBox_OddFrame->text().toStdString(), " 8O1");
  EXPECT_EQ(w->Memo_Search->toPlainText().toStdString(), "Wyniki wyszukiwania:");
  EXPECT_FALSE(w->Button_StopSearch->isEnabled());
  EXPECT_FALSE(w->Button_ConfigDisconnect->isEnabled());
  EXPECT_FALSE(w->GroupBox_Config->isVisibleTo(w.get()));
  EXPECT_FALSE(w->Memo1->isVisibleTo(w.get()));
  EXPECT_EQ(w->Edit_ConfigAddress->maxLength(), 8);
  EXPECT_EQ(w->Edit_Address->maxLength(), 3);
  EXPECT_EQ(w->SpinEdit_Cycles->maximum(), 125);
  EXPECT_EQ(w->SpinEdit_ComNumber->maximum(), 250);
  EXPECT_EQ(w->ModbusDevice_Main->Timeout(), 10000u);
  EXPECT_EQ(w->ModbusDevice_Main->MaxRepeat(), 3);
  EXPECT_EQ(w->ModbusDevice_Find->Timeout(), 1500u);
  EXPECT_EQ(w->ModbusDevice_Find->MaxRepeat(), 0);
  EXPECT_EQ(w->ModbusDevice_Find->DeviceType(), dvtzUQ);
  EXPECT_NE(w->findChild<QPushButton*>("Button_Read"), nullptr);
  EXPECT_NE(w->findChild<QWidget*>("DateTimePicker_Time"), nullptr);
}

}  // namespace
}  // namespace main_cfg_test

namespace main_cfg_test {
namespace {

// The window is laid out once for both states: it neither grows when the
// meter's groups show nor keeps a grown size afterwards, and its columns
// stay where they are. Shown, it lies on the screen.
TEST_F(ConnectTest, WindowKeepsItsSizeAndColumnsConnectedOrNot) {
  PutMeter(1, 4800, Parity::Even);
  w->show();
  // Pending layout requests are flushed and events processed before measuring, so the size and bus
  // column position read are the settled ones.
  auto layout = [this] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    return std::to_string(w->width()) + "x" + std::to_string(w->height()) + ", bus column at " +
           std::to_string(w->GroupBox_InterfaceConfig->geometry().left());
  };
  // Only the frame's top-left corner must lie inside the screen's available area.
  EXPECT_TRUE(w->screen()->availableGeometry().contains(w->frameGeometry().topLeft()))
      << w->frameGeometry().x() << "," << w->frameGeometry().y() << " " << w->width() << "x" << w->height();
  const std::string before = layout();
  ASSERT_TRUE(ConnectAndIdentify());
  EXPECT_EQ(layout(), before) << "connected";
  // With both pickers and the cycles spin shown while connected, the window content is at its
  // largest.
  w->RadioGroup_Time->SetItemIndex(1);
  w->RadioGroup_TimeClick();
  w->RadioGroup_ReadTypes->SetItemIndex(4);
  w->RadioGroup_ReadTypesClick();
  EXPECT_EQ(layout(), before) << "with the pickers and the cycles";
  w->Button_ConfigDisconnect->click();
  ASSERT_TRUE(RunUntil([this] { return Disconnected(); }, 5000));
  EXPECT_EQ(layout(), before) << "disconnected again";
  w->hide();
}

}  // namespace
}  // namespace main_cfg_test
