// Readings of the Corvant_Modbus window: progress, the save dialog and the
// saved readout file.
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>

#include "modbus-configurator/main_cfg_texts.h"
#include "tests/modbus-configurator/main_cfg_fixture.h"
#include "tests/modbus-configurator/readout_checks.h"
#include "tests/sim/zuq_fixture.h"
#include "tests/sim/zuq_meter_plausible.h"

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
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.golden; }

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
  EXPECT_EQ(dlg.shown[0].text, documents->Path() + "/521.0000042.org");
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
  Identify();
  w->Button_Read->click();
  ASSERT_TRUE(RunUntil([this] { return ReadingEnded(); }, 600000));
  ASSERT_EQ(dlg.shown.size(), 1u);
  EXPECT_EQ(dlg.shown[0].what, "save");
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(appDir)) files += e.path().extension() == ".org";
  EXPECT_EQ(files, 0u);
}

TEST_F(ReadoutTest, SaveDialogOpensInTheDocumentsFolderThenWhereTheLastFileWent) {
  Identify();
  const std::string archive = appDir + "/archiwum";
  std::filesystem::create_directories(archive);
  dlg.saveAnswers.push_back(archive + "/pierwszy.org");
  w->Button_Read->click();
  ASSERT_TRUE(RunUntil([this] { return ReadingEnded(); }, 600000));
  ASSERT_EQ(dlg.shown.size(), 1u);
  EXPECT_EQ(dlg.shown[0].text, documents->Path() + "/721.0012345.org");
  EXPECT_TRUE(std::filesystem::is_regular_file(archive + "/pierwszy.org"));

  dlg.shown.clear();
  w->Button_Read->click();  // cancelled this time
  ASSERT_TRUE(RunUntil([this] { return ReadingEnded(); }, 600000));
  ASSERT_EQ(dlg.shown.size(), 1u);
  EXPECT_EQ(dlg.shown[0].text, archive + "/721.0012345.org");
}

// A save that fails says why in the system's words and offers the dialog
// again, with the failed name, until the user saves or cancels: a long
// reading is never lost to a bad folder.
TEST_F(ReadoutTest, FailedSaveGivesTheReasonAndIsOfferedAgain) {
  Identify();
  const std::string missing = appDir + "/brak/odczyt.org";
  const std::string folder = appDir + "/folder.org";
  const std::string good = appDir + "/dobry.org";
  std::filesystem::create_directories(folder);
  struct Case {
    std::string target;
    int error;
    std::optional<std::string> second;  // the answer to the dialog offered again
  };
  const Case cases[] = {{missing, ENOENT, std::nullopt}, {folder, EISDIR, std::nullopt}, {missing, ENOENT, good}};
  for (const Case& c : cases) {
    dlg.shown.clear();
    dlg.saveAnswers = {c.target, c.second};
    w->Button_Read->click();
    ASSERT_TRUE(RunUntil([this] { return ReadingEnded(); }, 600000)) << c.target;
    p->RunFor(100);
    ASSERT_EQ(dlg.shown.size(), 3u) << c.target;
    EXPECT_EQ(dlg.shown[0].what, "save");
    EXPECT_EQ(dlg.shown[1].what, "message");
    EXPECT_EQ(dlg.shown[1].kind, platform::MessageKind::Error);
    EXPECT_EQ(dlg.shown[1].title, "Błąd");
    EXPECT_EQ(dlg.shown[1].text, "Nie można zapisać pliku: " + c.target + "\n" + std::strerror(c.error));
    EXPECT_EQ(dlg.shown[2].what, "save");
    EXPECT_EQ(dlg.shown[2].text, c.target);
    EXPECT_TRUE(dlg.saveAnswers.empty());
    EXPECT_TRUE(w->GroupBox_Readout->isVisibleTo(w.get()));  // the link stays open
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_FALSE(ReadAll(good).empty());
  for (const auto& e : std::filesystem::directory_iterator(appDir))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

// A readout "odczyt.org" is there already. Whether the user types the name
// with ".org" or without, the dialog asks before it is replaced, and the
// file written is the one asked about.
struct OverwriteCase {
  const char* name;
  std::vector<std::optional<std::string>> typed;  // names typed into the dialog, in turn
  std::deque<bool> replace;                        // answers to the replace question
  std::vector<std::string> dialogs;                // what was shown: kind and file
  bool replaced;                                   // odczyt.org holds the new readout
  const char* otherFile;                           // a second file written, or nullptr
};
void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.name; }

class SaveOverExisting : public ReadoutTest, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(SaveOverExisting, AsksAboutTheFileThatIsWritten) {
  const OverwriteCase& c = GetParam();
  Identify();
  const std::string existing = appDir + "/odczyt.org";
  std::ofstream(existing, std::ios::binary) << "stary odczyt";
  for (const auto& t : c.typed) dlg.saveAnswers.push_back(t ? std::optional<std::string>(appDir + "/" + *t) : t);
  dlg.overwriteAnswers = c.replace;
  w->Button_Read->click();
  ASSERT_TRUE(RunUntil([this] { return ReadingEnded(); }, 600000));
  p->RunFor(100);
  std::vector<std::string> shown;
  for (const auto& s : dlg.shown)
    shown.push_back(s.what + " " + s.text.substr(s.text.rfind('/') + 1));
  EXPECT_EQ(shown, c.dialogs);
  const std::string now = ReadAll(existing);
  if (c.replaced) {
    EXPECT_EQ(now.rfind("/QVN", 0), 0u) << now.substr(0, 40);
  } else {
    EXPECT_EQ(now, "stary odczyt");
  }
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(appDir)) files += e.path().extension() == ".org";
  EXPECT_EQ(files, c.otherFile ? 2u : 1u);
  if (c.otherFile) {
    EXPECT_EQ(ReadAll(appDir + "/" + c.otherFile).rfind("/QVN", 0), 0u);
  }
  EXPECT_TRUE(w->GroupBox_Readout->isVisibleTo(w.get()));  // the link stays open
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SaveOverExisting,
    ::testing::Values(
        OverwriteCase{"WithoutExtensionKept", {"odczyt", std::nullopt}, {false},
                      {"save 721.0012345.org", "overwrite odczyt.org"}, false, nullptr},
        OverwriteCase{"WithoutExtensionReplaced", {"odczyt"}, {true},
                      {"save 721.0012345.org", "overwrite odczyt.org"}, true, nullptr},
        OverwriteCase{"WithoutExtensionKeptThenAnotherName", {"odczyt", "nowy"}, {false},
                      {"save 721.0012345.org", "overwrite odczyt.org"}, false, "nowy.org"},
        OverwriteCase{"WithExtensionKept", {"odczyt.org", std::nullopt}, {false},
                      {"save 721.0012345.org", "overwrite odczyt.org"}, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadoutTest, ProgressStartsAgainFromZeroOnTheNextConnection) {
  Identify();
  w->Button_Read->click();
  ASSERT_TRUE(RunUntil([this] { return ReadingEnded(); }, 600000));
  EXPECT_EQ(w->ProgressBar_Readout->value(), 100);
  w->Button_ConfigDisconnect->click();
  ASSERT_TRUE(RunUntil([this] { return Disconnected(); }, 20000));
  dlg.shown.clear();
  ASSERT_TRUE(ConnectAndIdentify());
  EXPECT_EQ(w->ProgressBar_Readout->value(), 0);
}

// The meter meter-sim serves, read through the window: real numbers, archives
// with dates and a profile that ends with the last quarter hour before the
// meter's clock.
TEST_F(ReadoutTest, MeterInServiceGivesARealReadout) {
  PutMeter(1, 19200, Parity::Even);
  sim::LoadPlausibleZuq(*meter, 42, sim::ZuqMeterSeconds(p->Now()));  // 2017-05-10 12:00 summer time
  SelectBus(6, 0);
  ASSERT_TRUE(ConnectAndIdentify());
  struct Case {
    int readType;
    const char* file;
  };
  for (const Case c : {Case{3, "/archiwum.org"}, Case{4, "/profil.org"}}) {
    dlg.shown.clear();
    dlg.saveAnswers.push_back(appDir + c.file);
    w->RadioGroup_ReadTypes->SetItemIndex(c.readType);
    w->SpinEdit_Cycles->setValue(4);
    w->Button_Read->click();
    ASSERT_TRUE(RunUntil([this] { return ReadingEnded(); }, 600000)) << c.file;
    ASSERT_EQ(dlg.MessageTexts(), std::vector<std::string>{}) << c.file;
  }
  const std::string archive = ReadAll(appDir + "/archiwum.org");
  ExpectReadoutOfAMeterInService(archive);
  const auto lines = ReadoutLines(archive);
  EXPECT_EQ(ReadoutValue(lines, "29."), "10-05-17");  // the meter's clock is today
  EXPECT_EQ(ReadoutValue(lines, "28."), "12:00:00");
  for (int a = 1; a <= 12; ++a) {
    const std::string aa = (a < 10 ? "0" : "") + std::to_string(a);
    const std::string closed = ReadoutValue(lines, "0.8.1." + aa);
    EXPECT_NE(closed.substr(0, 14), "00:00 00-00-00") << "archive " << aa << " has no date";
    EXPECT_TRUE(HasNonZeroDigit(closed.substr(15))) << aa << ": " << closed;
  }
  // The four newest quarter hours, oldest first: 10:15 to 11:00 standard
  // time on day 130 of 2017, quarters 12426 to 12429 (hex 308A..308D).
  const auto profile = ReadoutLines(ReadAll(appDir + "/profil.org"));
  std::vector<std::string> quarters;
  for (const auto& l : profile)
    if (l.rfind("3.4.0.1(", 0) == 0 || (l.size() > 8 && l[0] == '(')) quarters.push_back(l.substr(l.find('(') + 1, 7));
  EXPECT_EQ(quarters, (std::vector<std::string>{"17308A;", "17308B;", "17308C;", "17308D;"}));
}

TEST_F(ReadoutTest, DisconnectDuringAReadingLeavesReadUsableNextTime) {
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
