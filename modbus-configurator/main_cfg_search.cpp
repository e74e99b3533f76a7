// The bus search: every ticked speed (ascending), every ticked frame format
// (8E1, 8O1, 8M1, 8S1), every address from 1 to 247, one connect-read-
// disconnect cycle of ModbusDevice_Find per address.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "modbus-configurator/main_cfg.h"
#include "modbus-configurator/main_cfg_texts.h"
#include "platform/qt/qt_widgets.h"
#include "platform/text.h"

using namespace main_cfg;

namespace {

// Index in kFrames of a frame number of the search (1 = 8E1 .. 4 = 8S1).
const FrameFormat& FrameOf(int number) { return kFrames[static_cast<std::size_t>(number - 1)]; }

// Counts the ticked boxes; a zero count for speeds or frames stops the search before it starts.
int Ticked(const std::vector<QCheckBox*>& boxes) {
  int n = 0;
  for (QCheckBox* b : boxes) n += b->isChecked() ? 1 : 0;
  return n;
}

}  // namespace

// Big-endian two-byte code, e.g. bytes 2 and 9 give 521; under two bytes gives -1, which matches
// no accepted type.
int MeterTypeCode(const std::vector<std::uint8_t>& data) { return data.size() < 2 ? -1 : data[0] * 256 + data[1]; }

// The meter number text of an identification block: type code, ".", serial
// number (signed 32-bit) padded with "0" to 7 digits.
std::string MeterNumberText(const std::vector<std::uint8_t>& data) {
  const int type = MeterTypeCode(data);
  // Bytes 2 to 5 form the serial big-endian, e.g. 02 09 00 00 30 39 gives 521 and 12345, shown as
  // 521.0012345.
  const auto serial = static_cast<std::int32_t>((std::uint32_t{data[2]} << 24) | (std::uint32_t{data[3]} << 16) |
                                                (std::uint32_t{data[4]} << 8) | std::uint32_t{data[5]});
  return std::to_string(type) + "." + platform::ZeroPad(serial, 7);
}

bool AcceptedType(const std::vector<std::uint8_t>& data) {
  // Three input registers are six bytes; a shorter answer counts as an unknown device.
  if (data.size() < 6) return false;
  const int type = MeterTypeCode(data);
  for (int t : kAcceptedTypes)
    if (t == type) return true;
  return false;
}

// Must match kSpeeds index by index, since NextSearchSpeed pairs checks[i] with kSpeeds[i].
std::vector<QCheckBox*> TfrmMainModbusConfig::SpeedChecks() const {
  return {CheckBox_Search300,  CheckBox_Search600,  CheckBox_Search1200, CheckBox_Search2400,
          CheckBox_Search4800, CheckBox_Search9600, CheckBox_Search19200};
}

// Position plus one is the frame number held in FActualParity and passed to FrameOf, so this order
// must match kFrames.
std::vector<QCheckBox*> TfrmMainModbusConfig::FrameChecks() const {
  return {CheckBox_EvenFrame, CheckBox_OddFrame, CheckBox_MarkFrame, CheckBox_SpaceFrame};
}

void TfrmMainModbusConfig::AddSearchLine(const std::string& line) {
  Memo_Search->appendPlainText(QString::fromStdString(line));
}

void TfrmMainModbusConfig::NextSearchFrame() {
  const auto checks = FrameChecks();
  int next = 0;
  // First ticked frame after the current one: with Even and Mark ticked, 0 gives 1, 1 gives 3, and
  // 3 gives 0, meaning used up.
  for (int f = FActualParity + 1; f <= static_cast<int>(checks.size()); ++f) {
    if (checks[static_cast<std::size_t>(f - 1)]->isChecked()) {
      next = f;
      break;
    }
  }
  FActualParity = next;
  FSearchAddress = kFirstAddress;
}

void TfrmMainModbusConfig::NextSearchSpeed() {
  const auto checks = SpeedChecks();
  int next = 0;
  for (std::size_t i = 0; i < kSpeeds.size(); ++i) {
    // kSpeeds ascends, so this finds the next larger ticked speed: with 1200 and 9600 ticked, 0
    // gives 1200, then 9600, then 0.
    if (kSpeeds[i] > FActualSpeed && checks[i]->isChecked()) {
      next = kSpeeds[i];
      break;
    }
  }
  FActualSpeed = next;
  FSearchAddress = kFirstAddress;
}

void TfrmMainModbusConfig::Button_StartSearchClick() {
  FInSearching = true;
  Memo_Search->clear();
  AddSearchLine(kSearchResultsStart);
  ProgressBar_Search->setValue(0);
  const int speeds = Ticked(SpeedChecks());
  const int frames = Ticked(FrameChecks());
  if (speeds == 0) {
    dialogs_.Message(platform::MessageKind::Error, kTitleError, kNoSpeed);
    return;
  }
  if (frames == 0) {
    dialogs_.Message(platform::MessageKind::Error, kTitleError, kNoFrame);
    return;
  }
  // One progress step per probed address: two speeds and two frames give 247*2*2 = 988.
  ProgressBar_Search->setRange(0, kLastAddress * frames * speeds);
  ProgressBar_Search->setValue(0);
  // Zero counters make the two calls below pick the first ticked frame and the slowest ticked
  // speed.
  FActualSpeed = 0;
  FActualParity = 0;
  FBreakingSearch = false;
  FComNumber = SpinEdit_ComNumber->value();
  Button_StopSearch->setEnabled(true);
  Button_StartSearch->setEnabled(false);
  Button_ConfigConnect->setEnabled(false);
  NextSearchFrame();
  NextSearchSpeed();
  ModbusDevice_Find->SetComNumber(FComNumber);
  ModbusDevice_Find->SetDeviceType(dvtzUQ);
  // Each address then runs Probe, Connect, the connect event's read, Disconnect from the read or
  // error event, and the disconnect event, which moves on.
  StartSearchPass();
}

void TfrmMainModbusConfig::StartSearchPass() {
  ModbusDevice_Find->Memo = memoLog_.get();
  ModbusDevice_Find->SetDeviceID(static_cast<std::uint8_t>(FSearchAddress));
  ModbusDevice_Find->SetComSpeed(FActualSpeed);
  ModbusDevice_Find->SetParity(FrameOf(FActualParity).parity);
  AddSearchLine(kSearchPass + std::to_string(FActualSpeed) + kSearchPassFrame + FrameOf(FActualParity).text);
  Probe();
}

void TfrmMainModbusConfig::Probe() {
  Label_Address->setText(QString::fromStdString(kAddressLabel + std::to_string(FSearchAddress)));
  ProgressBar_Search->setValue(ProgressBar_Search->value() + 1);
  ModbusDevice_Find->SetDeviceID(static_cast<std::uint8_t>(FSearchAddress));
  ModbusDevice_Find->Connect();
}

// Three input registers from register 1 give the six-byte identification block judged by
// AcceptedType.
void TfrmMainModbusConfig::ModbusDevice_FindConnect() { ModbusDevice_Find->ReadInputRegs(1, 3); }

void TfrmMainModbusConfig::ModbusDevice_FindReadInputRegs(std::uint8_t DeviceID, const std::vector<std::uint8_t>& Data) {
  const std::string address = kFoundPrefix + std::to_string(DeviceID);
  if (AcceptedType(Data))
    AddSearchLine(address + "; " + MeterNumberText(Data));
  else
    AddSearchLine(address + kUnknownDevice);
  ModbusDevice_Find->Disconnect();
}

void TfrmMainModbusConfig::ModbusDevice_FindError(int ErrorCode) {
  if (ErrorCode == errPortOpen || ErrorCode == errNoPort) {
    // The engine stops without a disconnect here: the search would wait for
    // good. It ends with one message instead.
    Button_StopSearchClick();
    dialogs_.Message(platform::MessageKind::Error, kTitleError, kPortOpenFailed + std::to_string(FComNumber));
    return;
  }
  // Any other error, such as no answer at this address, ends the probe like an answer does, so the
  // search moves on.
  ModbusDevice_Find->Disconnect();
}

void TfrmMainModbusConfig::ModbusDevice_FindDisconnect() {
  // Set by Button_StopSearchClick before its Disconnect, so that disconnect starts no further
  // probe.
  if (FBreakingSearch) return;
  if (FSearchAddress < kLastAddress) {
    ++FSearchAddress;
    Probe();
    return;
  }
  NextSearchFrame();
  if (FActualParity != 0) {
    StartSearchPass();
    return;
  }
  // Frames used up: restarting from 0 picks the first ticked frame again, so each speed gets every
  // ticked frame.
  NextSearchFrame();
  NextSearchSpeed();
  if (FActualSpeed != 0) {
    StartSearchPass();
    return;
  }
  // Last speed done: the search ends as a stop by the user does.
  Button_StopSearchClick();
}

void TfrmMainModbusConfig::Button_StopSearchClick() {
  Button_StopSearch->setEnabled(false);
  Button_StartSearch->setEnabled(true);
  Button_ConfigConnect->setEnabled(true);
  FBreakingSearch = true;
  FInSearching = false;
  ModbusDevice_Find->Disconnect();
}
