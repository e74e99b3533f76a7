#pragma once
// The one window of Corvant_MBus: the bus search with the engine Met and the
// configuration of one meter with the engine mCFG.
#include <QMainWindow>
#include <cstdint>
#include <memory>
#include <string>

#include "mbus-configurator/port_list.h"
#include "mbus-configurator/radio_group.h"
#include "meter-engine/custom_lzqj.h"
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
class WidgetDialogs;
}

// What the window takes from its host: the platform its engines run on, the
// dialog service (nullptr: message boxes on the window itself), the port list
// and the folder of its INI file ("" : the platform's program folder).
struct MbusWindowServices {
  platform::Platform& platform;
  platform::Dialogs* dialogs = nullptr;
  mbus_cfg::PortLister ports;
  std::string iniDir;
};

class TfrmMainMbusConfig : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfrmMainMbusConfig(MbusWindowServices services, QWidget* parent = nullptr);
  ~TfrmMainMbusConfig() override;

  // ---- controls (owned by the window) -------------------------------------------
  QGroupBox* GroupBox1 = nullptr;
  QCheckBox* cbSearch[6] = {};  // cbSearch300 .. cbSearch9600
  QPushButton* btnStartSearch = nullptr;
  QPushButton* btnStopSearch = nullptr;
  QPlainTextEdit* memSearch = nullptr;
  QProgressBar* Progr = nullptr;
  QLabel* lblAdr = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QLabel* Label1 = nullptr;
  QComboBox* cbCOM = nullptr;
  QPushButton* btnRefresh = nullptr;
  TRadioGroup* rgSpeed = nullptr;
  TRadioGroup* rgAddressType = nullptr;
  QGroupBox* gbAdres = nullptr;
  QLineEdit* edAddress = nullptr;
  QPushButton* btnCfgConnect = nullptr;
  QPushButton* btnCfgDisconnect = nullptr;
  QGroupBox* gbCFG = nullptr;
  QPushButton* btnSetBasicAddress = nullptr;
  QLineEdit* edBasicAddress = nullptr;
  QPushButton* btnSetExtendedAddress = nullptr;
  QLineEdit* edExtendedAddress = nullptr;
  QPushButton* btnSetSpeed = nullptr;
  QComboBox* cbSpeed = nullptr;
  QPushButton* btnSetTime = nullptr;
  TRadioGroup* rgTime = nullptr;
  QDateEdit* dtpDate = nullptr;
  QTimeEdit* dtpTime = nullptr;

  // ---- engines and storage ------------------------------------------------------
  std::unique_ptr<TLZQJ> Met;   // the bus search
  std::unique_ptr<TLZQJ> mCFG;  // the configuration of one meter
  platform::FormStorage fstorg;

  // ---- window fields --------------------------------------------------------------
  bool breakingSearch = false;
  int searchAddress = 0;
  int actualSpeed = 0;
  std::string COMNR;
  // A configuration command is on its way and not yet acknowledged: the
  // command buttons wait for it.
  bool commandPending = false;

  // The INI file in use (beside the program, or in the user's configuration
  // folder when the program's folder cannot be written).
  static std::string IniPathFor(const std::string& dir);

  // ---- handlers -------------------------------------------------------------------
  void FormCreate();
  void FormShow();
  void btnRefreshClick();
  void cbCOMChange();
  void rgAddressTypeClick();
  void rgTimeClick();

  void btnStartSearchClick();
  void btnStopSearchClick();
  void MetConnect(TCustomLZQJ& Sender);
  void MetDisconnect(TCustomLZQJ& Sender);
  void MetError(TCustomLZQJ& Sender, const std::string& Command, std::int32_t ErrorCode);

  void btnCfgConnectClick();
  void btnCfgDisconnectClick();
  void mCFGConnect(TCustomLZQJ& Sender);
  void mCFGDisconnect(TCustomLZQJ& Sender);
  void mCFGError(TCustomLZQJ& Sender, const std::string& Command, std::int32_t ErrorCode);
  void mCFGCommandCompleted(TCustomLZQJ& Sender, const std::string& Command);
  void mCFGChangeState(TCustomLZQJ& Sender);
  void btnSetBasicAddressClick();
  void btnSetExtendedAddressClick();
  void btnSetSpeedClick();
  void btnSetTimeClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void CreateEngines();
  void CreateStorage();
  void BindHandlers();
  void DetectComPorts();
  void SelectPort(const std::string& port, int index);
  bool TakeComNumber(int& number);  // false (with a message) when no port is chosen
  void ReadNextSpeed();
  void StartPass();
  void Probe();
  void SetCommandButtonsEnabled(bool on);
  void SendCommand(const std::function<void()>& send);
  void ShowMessage(platform::MessageKind kind, const std::string& text);

  MbusWindowServices services_;
  std::unique_ptr<platform::qt::WidgetDialogs> ownDialogs_;
  platform::Dialogs* dialogs_ = nullptr;
  std::unique_ptr<platform::qt::WidgetMemo> memo1_;
  bool shown_ = false;
  // The port the INI file kept, until the first show has taken it.
  std::string storedComPort_;
  int storedComIndex_ = -1;
};
