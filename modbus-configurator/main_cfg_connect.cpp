// Connection to one zUQ meter, its commands and readings, and saving the
// readout file.
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeEdit>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "modbus-configurator/main_cfg.h"
#include "modbus-configurator/main_cfg_texts.h"
#include "platform/qt/qt_widgets.h"
#include "modbus-engine/readout_file.h"
#include "platform/datetime.h"
#include "platform/text.h"

using namespace main_cfg;

namespace {

QDateTime ToQDateTime(platform::TDateTime t) {
  const auto p = platform::DecodeDateTime(t);
  return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second));
}

platform::TDateTime FromPickers(const QDate& d, const QTime& t) {
  return platform::EncodeDate(d.year(), d.month(), d.day()) + platform::EncodeTime(t.hour(), t.minute(), t.second(), 0);
}

int SpeedAt(int index) {
  if (index < 0 || index >= static_cast<int>(kSpeeds.size())) return kSpeeds[kDefaultSpeedIndex];
  return kSpeeds[static_cast<std::size_t>(index)];
}

platform::Parity ParityAt(int index) {
  if (index < 0 || index >= static_cast<int>(kFrames.size())) return kFrames[0].parity;
  return kFrames[static_cast<std::size_t>(index)].parity;
}

}  // namespace

// A Modbus address of the edit, 1 to 247. Anything else (empty, not a number,
// out of range, also a number whose low bits would fall in range) gets the
// range message and false.
bool TfrmMainModbusConfig::TakeAddress(QLineEdit* edit, int& address) {
  const auto v = platform::TryStrToInt64(edit->text().trimmed().toStdString());
  if (!v || *v < kFirstAddress || *v > kLastAddress) {
    dialogs_.Message(platform::MessageKind::Information, kTitleInfo, kAddressRange);
    return false;
  }
  address = static_cast<int>(*v);
  return true;
}

void TfrmMainModbusConfig::SetBusControlsEnabled(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{RadioGroup_Speed, RadioGroup_InterfaceFrame, GroupBox_ComNumber,
                                                    GroupBox_Address, SpinEdit_ComNumber, Edit_ConfigAddress})
    w->setEnabled(on);
}

// While a reading runs the commands and a second reading stay disabled: each
// would abandon the running reading without a word.
void TfrmMainModbusConfig::SetReadingState(bool reading) {
  FReading = reading;
  for (QPushButton* b : {Button_SetAddress, Button_SetFrame, Button_SetSpeed, Button_SetTime, Button_Read})
    b->setEnabled(!reading);
}

void TfrmMainModbusConfig::Button_ConfigConnectClick() {
  if (FComNumber == 0) FComNumber = SpinEdit_ComNumber->value();
  int address = 0;
  if (!TakeAddress(Edit_ConfigAddress, address)) return;

  Edit_Address->setText(QStringLiteral("1"));
  ProgressBar_Readout->setValue(0);
  ComboBox_Speed->setCurrentIndex(kDefaultSpeedIndex);
  RadioGroup_Time->SetItemIndex(0);
  RadioGroup_TimeClick();
  const QDateTime now = ToQDateTime(platform_.Now());
  DateTimePicker_Date->setDate(now.date());
  DateTimePicker_Time->setTime(now.time());

  Button_ConfigConnect->setEnabled(false);
  Button_ConfigDisconnect->setEnabled(true);
  SetBusControlsEnabled(false);
  // The search needs the same port: it waits until the link is closed again
  // (ShowDisconnected), also while the meter has not answered yet.
  Button_StartSearch->setEnabled(false);

  TModbusDevice& m = *ModbusDevice_Main;
  m.Memo = memoLog_.get();
  m.SetComNumber(FComNumber);
  m.SetComSpeed(SpeedAt(RadioGroup_Speed->ItemIndex()));
  m.SetParity(ParityAt(RadioGroup_InterfaceFrame->ItemIndex()));
  m.SetDeviceID(static_cast<std::uint8_t>(address));
  m.Connect();
}

void TfrmMainModbusConfig::ModbusDevice_MainConnect() { ModbusDevice_Main->ReadInputRegs(1, 3); }

void TfrmMainModbusConfig::ModbusDevice_MainReadInputRegs(const std::vector<std::uint8_t>& Data) {
  if (!AcceptedType(Data)) {
    // The user learns why the connection ends: the meter is of a type the
    // window does not work with.
    dialogs_.Message(platform::MessageKind::Error, kTitleError, kUnservedType + std::to_string(MeterTypeCode(Data)));
    Button_ConfigDisconnectClick();
    return;
  }
  const std::string number = MeterNumberText(Data);
  GroupBox_Config->setTitle(QString::fromStdString(kConfigCaption + number + kCaptionEnd));
  GroupBox_Config->setVisible(true);
  GroupBox_Readout->setTitle(QString::fromStdString(kReadoutCaption + number + kCaptionEnd));
  GroupBox_Readout->setVisible(true);
  ComboBox_Speed->setCurrentIndex(RadioGroup_Speed->ItemIndex());
  // The frame command writes the bus speed back: its frame box starts at the
  // bus frame too, so pressing it at once changes nothing on the meter.
  ComboBox_InterfaceFrame->setCurrentIndex(RadioGroup_InterfaceFrame->ItemIndex());
  Edit_Address->setText(Edit_ConfigAddress->text());
  Button_StartSearch->setEnabled(false);
  SetReadingState(false);
}

// A command the engine refused to send: the user learns why, and the link
// stays as it is.
void TfrmMainModbusConfig::ShowRefused(const std::string& reason) {
  dialogs_.Message(platform::MessageKind::Error, kTitleError, kCommandRefused + reason);
}

void TfrmMainModbusConfig::Button_SetAddressClick() {
  int address = 0;
  if (!TakeAddress(Edit_Address, address)) return;
  if (!ModbusDevice_Main->Write_DeviceID(static_cast<std::uint16_t>(address))) ShowRefused(kAddressRange);
}

void TfrmMainModbusConfig::SendFrameBaud(platform::Parity parity, int baud) {
  if (!ModbusDevice_Main->Write_FrameBaud(parity, baud)) ShowRefused(kSpeedRefused + std::to_string(baud));
}

void TfrmMainModbusConfig::Button_SetFrameClick() {
  SendFrameBaud(ParityAt(ComboBox_InterfaceFrame->currentIndex()), SpeedAt(RadioGroup_Speed->ItemIndex()));
}

void TfrmMainModbusConfig::Button_SetSpeedClick() {
  SendFrameBaud(ParityAt(RadioGroup_InterfaceFrame->ItemIndex()), SpeedAt(ComboBox_Speed->currentIndex()));
}

void TfrmMainModbusConfig::Button_SetTimeClick() {
  const platform::TDateTime when = RadioGroup_Time->ItemIndex() == 1
                                       ? FromPickers(DateTimePicker_Date->date(), DateTimePicker_Time->time())
                                       : platform_.Now();
  if (!ModbusDevice_Main->Write_DateTime(when)) ShowRefused(kDateRefused);
}

void TfrmMainModbusConfig::ModbusDevice_MainWriteMultiRegs() {
  dialogs_.Message(platform::MessageKind::Information, kTitleInfo, kCommandAccepted);
  Button_ConfigDisconnectClick();
}

// Read type index of the window: 0 full profile, 1 extended profile,
// 2 current data, 3 current and archived data, 4 cycles back (date profile).
bool TfrmMainModbusConfig::StartReading(int readType) {
  TModbusDevice& m = *ModbusDevice_Main;
  switch (readType) {
    case 0: return m.Read_FullProfile();
    case 1: return m.Read_ExtProfile();
    case 2: return m.Read_CurrentData();
    case 3: return m.Read_ArchiveData();
    case 4:
      m.SetCyclesBack(static_cast<std::uint16_t>(SpinEdit_Cycles->value()));
      return m.Read_DateProfile();
    default: return false;
  }
}

void TfrmMainModbusConfig::Button_ReadClick() {
  SetReadingState(true);
  ProgressBar_Readout->setValue(0);
  if (!StartReading(RadioGroup_ReadTypes->ItemIndex())) SetReadingState(false);
}

void TfrmMainModbusConfig::ModbusDevice_MainDataReading(std::uint32_t Counter, std::uint32_t Limit) {
  if (Limit == 0) return;
  ProgressBar_Readout->setValue(static_cast<int>(std::uint64_t{Counter} * 100 / Limit));
}

// The save dialog opens in the folder of the last save, at first in the
// user's documents folder: the program's own folder is often not writable.
std::string TfrmMainModbusConfig::SaveFolder() const {
  if (!FLastSaveFolder.empty()) return FLastSaveFolder;
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents.toStdString();
  return QDir::homePath().toStdString();
}

void TfrmMainModbusConfig::ModbusDevice_MainDataReaded() {
  SetReadingState(false);
  // The meter number names the file. A save that fails is offered again, so
  // a long reading is not lost: until it is saved or the user cancels.
  std::string proposed = (std::filesystem::path(SaveFolder()) / (ModbusDevice_Main->SerialNo() + kSaveExtension)).string();
  for (;;) {
    // The dialog adds ".org" to a name typed without it, before it asks
    // about replacing an existing file: what it returns is written as it is.
    auto chosen = dialogs_.SaveFile("", proposed, kSaveFilter, kSaveExtension);
    if (!chosen || chosen->empty()) return;
    const std::string path = *chosen;
    std::string reason;
    if (SaveReadout(path, reason)) {
      FLastSaveFolder = std::filesystem::path(path).parent_path().string();
      return;
    }
    dialogs_.Message(platform::MessageKind::Error, kTitleError, kSaveFailed + path + "\n" + reason);
    proposed = path;
  }
}

// Writes the readout beside the chosen file first and puts it in place only
// when the whole text is on disk: a failure leaves nothing half-written under
// the chosen name. On failure `reason` holds the system's words for it.
bool TfrmMainModbusConfig::SaveReadout(const std::string& path, std::string& reason) {
  namespace fs = std::filesystem;
  const std::string text = DataORGFileText(ModbusDevice_Main->Data_ORG());
  const fs::path target(path);
  const fs::path temp = target.parent_path() / ("." + target.filename().string() + ".part");
  std::error_code ec;
  if (fs::is_directory(target, ec)) {
    reason = std::make_error_code(std::errc::is_a_directory).message();
    return false;
  }
  errno = 0;
  std::FILE* out = std::fopen(temp.c_str(), "wb");
  if (!out) {
    reason = std::generic_category().message(errno);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  const int writeError = errno;
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) {
    reason = std::generic_category().message(writeError ? writeError : errno);
    fs::remove(temp, ec);
    return false;
  }
  fs::rename(temp, target, ec);
  if (ec) {
    reason = ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

void TfrmMainModbusConfig::ModbusDevice_MainError(int ErrorCode) {
  const bool noPort = ErrorCode == errPortOpen || ErrorCode == errNoPort;
  // The same words as the search uses for a port that cannot be opened.
  dialogs_.Message(platform::MessageKind::Error, kTitleError,
                   noPort ? kPortOpenFailed + std::to_string(FComNumber) : std::string(kTransmissionError));
  SetReadingState(false);
  Button_ConfigDisconnectClick();
  // A port that could not be opened leaves the engine stopped: no disconnect
  // event will follow, so the window shows the closed link itself.
  if (noPort) ShowDisconnected();
}

void TfrmMainModbusConfig::Button_ConfigDisconnectClick() {
  ProgressBar_Search->setValue(0);
  GroupBox_Config->setVisible(false);
  Button_ConfigConnect->setEnabled(true);
  Button_ConfigDisconnect->setEnabled(false);
  SetBusControlsEnabled(true);
  ModbusDevice_Main->Disconnect();
}

void TfrmMainModbusConfig::ModbusDevice_MainDisconnect() { ShowDisconnected(); }

void TfrmMainModbusConfig::ShowDisconnected() {
  Button_ConfigConnect->setEnabled(true);
  Button_ConfigDisconnect->setEnabled(false);
  GroupBox_Config->setVisible(false);
  GroupBox_Readout->setVisible(false);
  Button_StartSearch->setEnabled(!Button_StopSearch->isEnabled());  // not while a search runs
  SetReadingState(false);
}
