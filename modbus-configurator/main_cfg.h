#pragma once
// The main window of Corvant_Modbus: bus search, connection to one zUQ meter,
// its commands and readings. The window gets its host (timers, ports, program
// folder) and its dialogs from the caller, so it runs the same on the real
// Qt backend and offscreen on the simulation backend in tests.
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modbus-configurator/main_cfg_widgets.h"
#include "modbus-engine/modbus_device.h"
#include "platform/dialogs.h"
#include "platform/event_loop.h"
#include "platform/ini.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimeEdit;

namespace platform::qt {
class WidgetMemo;
}

// Where "corv_modbus.ini" lives: beside the executable when that folder can
// be written, else in the user's configuration folder.
std::string ModbusIniPath(const std::string& appDir);

// The type code of an identification block (type code, serial number):
// its first register; -1 for a block without one.
int MeterTypeCode(const std::vector<std::uint8_t>& data);
// An identification block of an accepted zUQ meter type: 521, 721, 523 or
// 723; false for a shorter block.
bool AcceptedType(const std::vector<std::uint8_t>& data);
// Its meter number text: type code, ".", serial number padded to 7 digits.
std::string MeterNumberText(const std::vector<std::uint8_t>& data);

class TfrmMainModbusConfig : public QWidget {
 public:
  TfrmMainModbusConfig(platform::Platform& platform, platform::Dialogs& dialogs, QWidget* parent = nullptr);
  ~TfrmMainModbusConfig() override;

  // --- search controls ---------------------------------------------------------
  QGroupBox* GroupBox_SearchDevice = nullptr;
  QCheckBox* CheckBox_Search300 = nullptr;
  QCheckBox* CheckBox_Search600 = nullptr;
  QCheckBox* CheckBox_Search1200 = nullptr;
  QCheckBox* CheckBox_Search2400 = nullptr;
  QCheckBox* CheckBox_Search4800 = nullptr;
  QCheckBox* CheckBox_Search9600 = nullptr;
  QCheckBox* CheckBox_Search19200 = nullptr;
  QGroupBox* GroupBox_Frame = nullptr;
  QCheckBox* CheckBox_EvenFrame = nullptr;
  QCheckBox* CheckBox_OddFrame = nullptr;
  QCheckBox* CheckBox_MarkFrame = nullptr;
  QCheckBox* CheckBox_SpaceFrame = nullptr;
  QPushButton* Button_StartSearch = nullptr;
  QPushButton* Button_StopSearch = nullptr;
  QPlainTextEdit* Memo_Search = nullptr;
  QProgressBar* ProgressBar_Search = nullptr;
  QLabel* Label_Address = nullptr;
  QPlainTextEdit* Memo1 = nullptr;

  // --- bus settings ---------------------------------------------------------------
  QGroupBox* GroupBox_InterfaceConfig = nullptr;
  main_cfg::TRadioGroup* RadioGroup_Speed = nullptr;
  main_cfg::TRadioGroup* RadioGroup_InterfaceFrame = nullptr;
  QGroupBox* GroupBox_ComNumber = nullptr;
  main_cfg::TSpinEdit* SpinEdit_ComNumber = nullptr;
  QGroupBox* GroupBox_Address = nullptr;
  QLineEdit* Edit_ConfigAddress = nullptr;
  QPushButton* Button_ConfigConnect = nullptr;
  QPushButton* Button_ConfigDisconnect = nullptr;

  // --- commands -------------------------------------------------------------------------
  QGroupBox* GroupBox_Config = nullptr;
  QPushButton* Button_SetAddress = nullptr;
  QLineEdit* Edit_Address = nullptr;
  QPushButton* Button_SetFrame = nullptr;
  QComboBox* ComboBox_InterfaceFrame = nullptr;
  QPushButton* Button_SetSpeed = nullptr;
  QComboBox* ComboBox_Speed = nullptr;
  QPushButton* Button_SetTime = nullptr;
  main_cfg::TRadioGroup* RadioGroup_Time = nullptr;
  QDateEdit* DateTimePicker_Date = nullptr;
  QTimeEdit* DateTimePicker_Time = nullptr;

  // --- readings -------------------------------------------------------------------------
  QGroupBox* GroupBox_Readout = nullptr;
  main_cfg::TRadioGroup* RadioGroup_ReadTypes = nullptr;
  main_cfg::TSpinEdit* SpinEdit_Cycles = nullptr;
  QPushButton* Button_Read = nullptr;
  QProgressBar* ProgressBar_Readout = nullptr;

  // --- components -------------------------------------------------------------------------
  platform::FormStorage FormStorage_Main;
  std::unique_ptr<TModbusDevice> ModbusDevice_Main;
  std::unique_ptr<TModbusDevice> ModbusDevice_Find;

  // --- handlers (public so that tests and the program can drive them) -------------------------
  void FormCreate();
  void FormShow();   // restores the stored choices (once)
  void FormClose();  // saves them
  void SpinEdit_ComNumberChange();

  void Button_StartSearchClick();
  void Button_StopSearchClick();
  void ModbusDevice_FindConnect();
  void ModbusDevice_FindReadInputRegs(std::uint8_t DeviceID, const std::vector<std::uint8_t>& Data);
  void ModbusDevice_FindError(int ErrorCode);
  void ModbusDevice_FindDisconnect();

  void Button_ConfigConnectClick();
  void Button_ConfigDisconnectClick();
  void ModbusDevice_MainConnect();
  void ModbusDevice_MainReadInputRegs(const std::vector<std::uint8_t>& Data);
  void ModbusDevice_MainWriteMultiRegs();
  void ModbusDevice_MainDataReading(std::uint32_t Counter, std::uint32_t Limit);
  void ModbusDevice_MainDataReaded();
  void ModbusDevice_MainError(int ErrorCode);
  void ModbusDevice_MainDisconnect();

  void Button_SetAddressClick();
  void Button_SetFrameClick();
  void Button_SetSpeedClick();
  void Button_SetTimeClick();
  void Button_ReadClick();
  void RadioGroup_TimeClick();
  void RadioGroup_ReadTypesClick();
  void SpinEdit_CyclesExit();

  // Window fields.
  bool FBreakingSearch = false;
  int FSearchAddress = 1;
  int FActualSpeed = 0;
  int FActualParity = 0;
  int FComNumber = 0;
  bool FInSearching = false;
  bool FReading = false;  // a reading of ModbusDevice_Main runs
  std::string FLastSaveFolder;  // folder of the last readout saved

  const std::string& IniFileName() const { return FormStorage_Main.IniFileName(); }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  // Edit_ConfigAddressKeyPress: only digits and Backspace reach the two address edits.
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void CreateControls();
  QWidget* CreateSearchColumn();
  QWidget* CreateBusColumn();
  QGroupBox* CreateConfigGroup();
  QGroupBox* CreateReadoutGroup();
  void CreateEngines();
  void BindEngines();
  void SetupFormStorage();

  // search helpers
  void NextSearchFrame();
  void NextSearchSpeed();
  void StartSearchPass();
  void Probe();
  std::vector<QCheckBox*> SpeedChecks() const;
  std::vector<QCheckBox*> FrameChecks() const;
  void AddSearchLine(const std::string& line);

  // connection helpers
  void SetBusControlsEnabled(bool on);
  void SetReadingState(bool reading);
  void ShowDisconnected();
  bool TakeAddress(QLineEdit* edit, int& address);
  bool SaveReadout(const std::string& path, std::string& reason);
  std::string SaveFolder() const;
  bool StartReading(int readType);
  void SendFrameBaud(platform::Parity parity, int baud);
  void ShowRefused(const std::string& reason);

  platform::Platform& platform_;
  platform::Dialogs& dialogs_;
  std::unique_ptr<platform::qt::WidgetMemo> memoLog_;
  bool restored_ = false;
};
