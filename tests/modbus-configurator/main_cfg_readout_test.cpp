// Readings of the Corvant_Modbus window: progress, the save dialog and the
// saved readout file.
#include <fstream>
#include <sstream>

#include "modbus-configurator/main_cfg_texts.h"
#include "tests/modbus-configurator/main_cfg_fixture.h"
#include "tests/sim/zuq_fixture.h"

namespace main_cfg_test {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ReadoutTest : public WindowTest {
 protected:
  void Identify() {
    PutMeter(1, 19200, Parity::Even, 721, 12345);
    SelectBus(6, 0);
    ASSERT_TRUE(ConnectAndIdentify());
  }
  bool ReadingEnded() { return w->Button_Read->isEnabled() || !dlg.shown.empty(); }
};

// Each read type of the window against the meter that holds the golden files'
// contents, on the line speed and with the meter variant each golden file was
// built for. Cycles back is read at 9600 Bd: its file was built at 115200 Bd,
// which has the same speed digit in the identification line.
struct ReadCase {
  int index;  // read type in RadioGroup_ReadTypes
  const char* golden;
  int speedIndex;  // 0 = 300, 3 = 2400, 5 = 9600, 6 = 19200 Bd
  std::uint8_t versionType;
  std::uint16_t config2;
  int cycles;
};

class ReadEachType : public ReadoutTest, public ::testing::WithParamInterface<ReadCase> {
 protected:
  void IdentifyFixtureMeter(const ReadCase& c) {
    PutMeter(1, static_cast<std::uint32_t>(main_cfg::kSpeeds[static_cast<std::size_t>(c.speedIndex)]), Parity::Even);
    sim::LoadZuqFixture(*meter, c.versionType, c.config2);
    SelectBus(c.speedIndex, 0);
    ASSERT_TRUE(ConnectAndIdentify());
  }
};

TEST_P(ReadEachType, SavesTheGoldenFileThroughTheSaveDialog) {
  SKIP_UNLESS_ENGINE_HAS("Read_*", main_cfg::MissingOperations().empty());
  const ReadCase c = GetParam();
  const std::string golden = ReadAll(std::string(CORVANT_SOURCE_DIR) + "/tests/modbus-engine/data/" + c.golden);
  ASSERT_FALSE(golden.empty()) << c.golden;
  IdentifyFixtureMeter(c);
  w->RadioGroup_ReadTypes->SetItemIndex(c.index);
  w->SpinEdit_Cycles->setValue(c.cycles);
  const std::string chosen = appDir + "/odczyt";  // no extension: ".org" is added
  dlg.saveAnswers.push_back(chosen);
  w->Button_Read->click();
  EXPECT_FALSE(w->Button_Read->isEnabled());
  EXPECT_FALSE(w->Button_SetAddress->isEnabled());
  if (c.index == 4) {
    EXPECT_EQ(w->ModbusDevice_Main->CyclesBack(), c.cycles);
  }
  ASSERT_TRUE(RunUntil([this] { return ReadingEnded(); }, 4000u * 1000u));

  ASSERT_EQ(dlg.shown.size(), 1u) << (dlg.shown.empty() ? "" : dlg.shown[0].text);
  EXPECT_EQ(dlg.shown[0].what, "save");
  EXPECT_EQ(dlg.shown[0].text, appDir + "/521.0000042.org");
  EXPECT_EQ(w->ProgressBar_Readout->value(), 100);
  EXPECT_TRUE(ReadAll(chosen + ".org") == golden) << c.golden;  // byte for byte, no diff of 33600 lines
  EXPECT_TRUE(w->Button_Read->isEnabled());
  EXPECT_TRUE(w->Button_SetAddress->isEnabled());
  EXPECT_TRUE(w->GroupBox_Readout->isVisibleTo(w.get()));  // the link stays open
}

INSTANTIATE_TEST_SUITE_P(FiveReadTypes, ReadEachType,
                         ::testing::Values(ReadCase{2, "current_data.org", 5, 0, 0x00, 1},
                                           ReadCase{3, "archive_data.org", 6, 1, 0x80, 1},
                                           ReadCase{0, "full_profile.org", 0, 2, 0x00, 1},
                                           ReadCase{1, "ext_profile.org", 3, 3, 0x00, 1},
                                           ReadCase{4, "cycles_back.org", 5, 0, 0x00, 3}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           const std::string file = info.param.golden;
                           return file.substr(0, file.find('.'));
                         });

TEST_F(ReadoutTest, CancelledSaveWritesNothing) {
  SKIP_UNLESS_ENGINE_HAS("Read_CurrentData", main_cfg::HasRead_CurrentData<TModbusDevice>);
  Identify();
  w->Button_Read->click();
  ASSERT_TRUE(RunUntil([this] { return ReadingEnded(); }, 600000));
  ASSERT_EQ(dlg.shown.size(), 1u);
  EXPECT_EQ(dlg.shown[0].what, "save");
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(appDir)) files += e.path().extension() == ".org";
  EXPECT_EQ(files, 0u);
}

TEST_F(ReadoutTest, FailedSaveIsShownAndLeavesNothingBehind) {
  SKIP_UNLESS_ENGINE_HAS("Read_CurrentData", main_cfg::HasRead_CurrentData<TModbusDevice>);
  Identify();
  const std::string missing = appDir + "/brak/odczyt.org";
  const std::string folder = appDir + "/folder.org";
  std::filesystem::create_directories(folder);
  for (const std::string& target : {missing, folder}) {
    dlg.shown.clear();
    dlg.saveAnswers.push_back(target);
    w->Button_Read->click();
    ASSERT_TRUE(RunUntil([this] { return dlg.shown.size() >= 2; }, 600000)) << target;
    EXPECT_EQ(dlg.shown[1].kind, platform::MessageKind::Error);
    EXPECT_EQ(dlg.shown[1].title, "Błąd");
    EXPECT_EQ(dlg.shown[1].text, "Nie można zapisać pliku: " + target);
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  for (const auto& e : std::filesystem::directory_iterator(appDir))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST_F(ReadoutTest, DisconnectDuringAReadingLeavesReadUsableNextTime) {
  SKIP_UNLESS_ENGINE_HAS("Read_ExtProfile", main_cfg::HasRead_ExtProfile<TModbusDevice>);
  Identify();
  w->RadioGroup_ReadTypes->SetItemIndex(1);
  w->Button_Read->click();
  ASSERT_TRUE(RunUntil([this] { return w->ProgressBar_Readout->value() >= 1; }, 600000));
  EXPECT_FALSE(w->Button_Read->isEnabled());
  for (QPushButton* b : {w->Button_SetAddress, w->Button_SetFrame, w->Button_SetSpeed, w->Button_SetTime})
    EXPECT_FALSE(b->isEnabled());
  w->Button_ConfigDisconnect->click();
  ASSERT_TRUE(RunUntil([this] { return Disconnected(); }, 20000));
  EXPECT_TRUE(w->Button_Read->isEnabled());
  p->RunFor(2000);  // the meter's answer to the abandoned request dies away
  ASSERT_TRUE(ConnectAndIdentify()) << w->Memo1->toPlainText().right(600).toStdString();
  EXPECT_TRUE(w->Button_Read->isEnabled());
  EXPECT_TRUE(w->Button_SetAddress->isEnabled());
  EXPECT_TRUE(dlg.shown.empty());
}

TEST_F(ReadoutTest, ErrorDuringAReadingShowsTheMessageAndClosesTheLink) {
  SKIP_UNLESS_ENGINE_HAS("Read_CurrentData", main_cfg::HasRead_CurrentData<TModbusDevice>);
  Identify();
  meter->faults.answersBeforeSilence = static_cast<int>(meter->AnswersSent()) + 3;
  w->Button_Read->click();
  ASSERT_TRUE(RunUntil([this] { return !dlg.shown.empty(); }, 600000));
  EXPECT_EQ(dlg.MessageTexts(), std::vector<std::string>{"Wystąpił błąd w transmisji!"});
  ASSERT_TRUE(RunUntil([this] { return Disconnected(); }, 20000));
  EXPECT_TRUE(w->Button_Read->isEnabled());
}

}  // namespace
}  // namespace main_cfg_test
