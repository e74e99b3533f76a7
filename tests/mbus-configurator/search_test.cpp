// The bus search of the window: passes, memo lines, progress, stop and errors.
#include <QProgressBar>

#include "tests/mbus-configurator/window_fixture.h"

using ::testing::ElementsAre;

TEST_F(MbusWindowTest, SearchOverTwoRatesListsEachMeterOnceWithItsPass) {
  AddMeter(5, 2400, 12345678);
  AddMeter(7, 9600, 23456789);
  Open();
  Tick({2400, 9600});
  ASSERT_TRUE(RunSearch());
  EXPECT_THAT(mbus_test::Lines(window->memSearch),
              ElementsAre("Wyniki wyszukiwania:", "Wyszukiwanie na 2400 Bd",
                          "Adres podstawowy: 5; Typ: QVN zUQ 03.06; Adres rozszerzony: 12345678",
                          "Wyszukiwanie na 9600 Bd",
                          "Adres podstawowy: 7; Typ: QVN zUQ 03.06; Adres rozszerzony: 23456789"));
  // One step per address 0 to 250 per ticked rate: 2 × 251 = 502.
  EXPECT_EQ(window->Progr->maximum(), 502);
  EXPECT_EQ(window->Progr->value(), 502);
  // The label keeps the last address probed, 250.
  EXPECT_EQ(window->lblAdr->text().toStdString(), "Adres: 250");
  EXPECT_FALSE(window->btnStopSearch->isEnabled());
  EXPECT_TRUE(window->btnCfgConnect->isEnabled());
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MbusWindowTest, FullSearchOverAllRatesRunsInVirtualTime) {
  AddMeter(0, 300, 11111111);
  AddMeter(250, 9600, 22222222);
  Open();
  Tick({300, 600, 1200, 2400, 4800, 9600});
  ASSERT_TRUE(RunSearch());
  // Six rates × 251 addresses = 1506.
  EXPECT_EQ(window->Progr->maximum(), 1506);
  EXPECT_EQ(window->Progr->value(), 1506);
  EXPECT_THAT(Found(), ElementsAre("Adres podstawowy: 0; Typ: QVN zUQ 03.06; Adres rozszerzony: 11111111",
                                   "Adres podstawowy: 250; Typ: QVN zUQ 03.06; Adres rozszerzony: 22222222"));
  int passes = 0;
  // Counts memo lines starting with the pass header; rfind at 0 is a prefix test.
  for (const auto& l : mbus_test::Lines(window->memSearch)) passes += l.rfind("Wyszukiwanie na ", 0) == 0;
  EXPECT_EQ(passes, 6);
}

TEST_F(MbusWindowTest, StopDuringAProbeListsThatMeterAndGoesNoFurther) {
  AddMeter(17, 9600, 17171717);
  Open();
  Tick({9600});
  window->btnStartSearch->click();
  // The meter at 17 is under probe when stop is clicked.
  ASSERT_TRUE(sim.RunUntil([&] { return window->lblAdr->text() == "Adres: 17"; }, 60000));
  window->btnStopSearch->click();
  EXPECT_TRUE(window->btnStartSearch->isEnabled());
  EXPECT_FALSE(window->btnStopSearch->isEnabled());
  // Running on 5000 shows nothing more is probed after the stop, while the meter under probe is
  // still listed.
  sim.RunFor(5000);
  EXPECT_THAT(Found(), ElementsAre("Adres podstawowy: 17; Typ: QVN zUQ 03.06; Adres rozszerzony: 17171717"));
  EXPECT_EQ(window->lblAdr->text().toStdString(), "Adres: 17");
  // 18 steps: addresses 0 to 17.
  EXPECT_EQ(window->Progr->value(), 18);
}

TEST_F(MbusWindowTest, NoTickedRateIsRefusedWithAMessage) {
  Open();
  window->btnStartSearch->click();
  // One Error dialog, and the buttons stay as they were.
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, platform::MessageKind::Error);
  EXPECT_EQ(dialogs.shown[0].title, "Error");
  EXPECT_EQ(dialogs.shown[0].text, "Proszę wybrać przynajmniej jedną prędkość wyszukiwania.");
  EXPECT_TRUE(window->btnStartSearch->isEnabled());
  EXPECT_FALSE(window->btnStopSearch->isEnabled());
}

TEST_F(MbusWindowTest, BusyPortStopsTheSearchWithOneMessage) {
  auto other = sim.CreatePort();
  other->SetComNumber(kPort);
  other->Open();  // another program holds the port
  Open();
  Tick({2400, 9600});
  // The search ends on its own after the failed open. The extra 10000 below shows no second
  // message follows for the second rate.
  ASSERT_TRUE(RunSearch(60000));
  sim.RunFor(10000);
  EXPECT_EQ(dialogs.MessageTexts(), std::vector<std::string>{"Błąd połączenia"});
  EXPECT_FALSE(window->btnStopSearch->isEnabled());
  // Progress stays at the first step.
  EXPECT_EQ(window->Progr->value(), 1);
}

TEST_F(MbusWindowTest, MetersThatAnswerGarbageDoNotHoldTheSearchUp) {
  // With SetCorruptReplies(-1) this meter is never listed.
  AddMeter(2, 9600, 22222222).SetCorruptReplies(-1);
  auto& stops = AddMeter(3, 9600, 33333333);
  stops.SetRecordBytesPerTelegram(40);  // a readout of several telegrams
  AddMeter(4, 9600, 44444444);
  Open();
  Tick({9600});
  // The meter at 3 goes silent after its first telegram.
  stops.OnReply = [&](const std::string& r) {
    // One-byte replies do not count; only a longer reply silences the meter.
    if (r.size() > 1) stops.SetSilent(true);
  };
  ASSERT_TRUE(RunSearch());
  // The meter at 3 named itself in its first telegram; the one at 2 never did.
  EXPECT_THAT(Found(), ElementsAre("Adres podstawowy: 3; Typ: QVN zUQ 03.06; Adres rozszerzony: 33333333",
                                   "Adres podstawowy: 4; Typ: QVN zUQ 03.06; Adres rozszerzony: 44444444"));
  // 251 is the whole single pass, so neither meter held the search up.
  EXPECT_EQ(window->Progr->value(), 251);
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MbusWindowTest, EmptyPortListIsSaidAndChangesNoButton) {
  // With no port listed, both start and connect are refused with the same message.
  ports.clear();
  Open();
  Tick({9600});
  window->btnStartSearch->click();
  window->btnCfgConnect->click();
  EXPECT_EQ(dialogs.MessageTexts(),
            (std::vector<std::string>{
                "Nie wybrano portu szeregowego. Podłącz port i naciśnij \"Odśwież\".",
                "Nie wybrano portu szeregowego. Podłącz port i naciśnij \"Odśwież\"."}));
  EXPECT_TRUE(window->btnStartSearch->isEnabled());
  EXPECT_FALSE(window->btnStopSearch->isEnabled());
  EXPECT_TRUE(window->btnCfgConnect->isEnabled());
  EXPECT_FALSE(window->btnCfgDisconnect->isEnabled());
}

// The converter is unplugged during the search: it stops at once with one
// message, and the buttons are back.
TEST_F(MbusWindowTest, ALostPortStopsTheSearchWithOneMessage) {
  // At 200 the meter lies beyond the address where the port is lost, so nothing is found.
  AddMeter(200, 2400, 12345678);
  Open();
  Tick({2400});
  window->btnStartSearch->click();
  auto* port = dynamic_cast<platform::sim::SimPort*>(window->Met->FComPort);
  ASSERT_NE(port, nullptr);
  // The port must be open before it can be lost.
  ASSERT_TRUE(sim.RunUntil([&] { return window->lblAdr->text() == "Adres: 17" && port->IsOpen(); }, 60000));
  port->Lose();
  // Removing the line as well means a reopen cannot succeed.
  sim.PlaceLine(kPort, nullptr);  // and the port is gone from the system
  sim.RunFor(20);
  EXPECT_EQ(dialogs.MessageTexts(), std::vector<std::string>{"Błąd połączenia"});
  EXPECT_TRUE(window->btnStartSearch->isEnabled());
  EXPECT_TRUE(window->btnCfgConnect->isEnabled());
  EXPECT_FALSE(window->btnStopSearch->isEnabled());
  sim.RunFor(10000);
  // Still 17 after 10000 more, so no probe followed.
  EXPECT_EQ(window->lblAdr->text().toStdString(), "Adres: 17");  // no further probe
  EXPECT_EQ(dialogs.shown.size(), 1u);
  EXPECT_TRUE(Found().empty());
}
