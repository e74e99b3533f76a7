// corv_modbus.ini: the four stored choices of the Corvant_Modbus window.
#include <fstream>
#include <sstream>

#include "platform/ini.h"
#include "tests/modbus-configurator/main_cfg_fixture.h"

namespace main_cfg_test {
namespace {

using IniTest = WindowTest;

// Shows that the four choices are written on closing and read back only when a later window is
// shown; appDir is the folder the fixture hands the simulated platform as the program's folder.
TEST_F(IniTest, ChoicesRoundTripThroughTheFileBesideTheProgram) {
  const std::string path = appDir + "/corv_modbus.ini";
  EXPECT_EQ(w->IniFileName(), path);
  w->show();
  w->RadioGroup_Speed->SetItemIndex(6);
  w->RadioGroup_InterfaceFrame->SetItemIndex(2);
  w->Edit_ConfigAddress->setText("123");
  w->SpinEdit_ComNumber->setValue(101);
  // Closing the window is what writes the file read below.
  w->close();

  platform::IniFile ini(path);
  ASSERT_TRUE(ini.Load());
  EXPECT_EQ(ini.ReadString("TfrmMainModbusConfig", "RadioGroup_Speed_ItemIndex", ""), "6");
  EXPECT_EQ(ini.ReadString("TfrmMainModbusConfig", "RadioGroup_InterfaceFrame_ItemIndex", ""), "2");
  EXPECT_EQ(ini.ReadString("TfrmMainModbusConfig", "Edit_ConfigAddress_Text", ""), "123");
  EXPECT_EQ(ini.ReadString("TfrmMainModbusConfig", "SpinEdit_ComNumber_Value", ""), "101");

  TfrmMainModbusConfig again(*p, dlg);
  EXPECT_EQ(again.RadioGroup_Speed->ItemIndex(), 4);  // nothing restored before the window is shown
  again.show();
  EXPECT_EQ(again.RadioGroup_Speed->ItemIndex(), 6);
  EXPECT_EQ(again.RadioGroup_InterfaceFrame->ItemIndex(), 2);
  EXPECT_EQ(again.Edit_ConfigAddress->text().toStdString(), "123");
  EXPECT_EQ(again.SpinEdit_ComNumber->value(), 101);
  // The port number restored into the spin box also reaches FComNumber.
  EXPECT_EQ(again.FComNumber, 101);
  again.hide();
}

TEST_F(IniTest, BadStoredValuesKeepTheDefaults) {
  {
    std::ofstream out(appDir + "/corv_modbus.ini");
    // Each stored value is rejected on its own, whether out of range, not a number or with a stray
    // letter, so every control keeps its default: speed 4, frame 0, address "1", port 1.
    out << "[TfrmMainModbusConfig]\nRadioGroup_Speed_ItemIndex=9\nRadioGroup_InterfaceFrame_ItemIndex=x\n"
           "Edit_ConfigAddress_Text=12a\nSpinEdit_ComNumber_Value=999\n";
  }
  w->show();
  EXPECT_EQ(w->RadioGroup_Speed->ItemIndex(), 4);
  EXPECT_EQ(w->RadioGroup_InterfaceFrame->ItemIndex(), 0);
  EXPECT_EQ(w->Edit_ConfigAddress->text().toStdString(), "1");
  EXPECT_EQ(w->SpinEdit_ComNumber->value(), 1);
  w->hide();
}

TEST_F(IniTest, FolderThatCannotBeWrittenFallsBackToTheUserConfiguration) {
  // A folder that does not exist cannot take the file, so the path moves to the user's
  // configuration folder, which DocumentsFolder pointed at appDir/config through XDG_CONFIG_HOME.
  const std::string path = ModbusIniPath(appDir + "/does-not-exist");
  EXPECT_EQ(path.find(appDir + "/config/"), 0u);  // the user's configuration folder of this test
  EXPECT_EQ(std::filesystem::path(path).filename().string(), "corv_modbus.ini");
  // A folder that exists keeps the file beside the program.
  EXPECT_EQ(ModbusIniPath(appDir), appDir + "/corv_modbus.ini");
}

}  // namespace
}  // namespace main_cfg_test
