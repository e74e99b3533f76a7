// The configuration of one meter with mCFG: connect, the four commands, the
// acknowledgement and the error messages.
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <stdexcept>

#include "mbus-configurator/main_cfg.h"
#include "mbus-configurator/mbus_texts.h"
#include "platform/qt/qt_widgets.h"
#include "mbus-configurator/whole_number.h"
#include "platform/datetime.h"

namespace {

struct ErrorMessage {
  std::int32_t code;
  platform::MessageKind kind;
  const char* text;
};
// Codes are matched by absolute value in mCFGError; a code that is not listed shows nothing, and
// -104 gives the same information message as 104.
constexpr ErrorMessage kConfigureErrors[] = {
    {1, platform::MessageKind::Error, mbus_texts::kConnectionError},
    {100, platform::MessageKind::Error, mbus_texts::kConnectionError},
    {101, platform::MessageKind::Error, mbus_texts::kConnectionError},
    {102, platform::MessageKind::Error, mbus_texts::kConnectionError},
    {103, platform::MessageKind::Error, mbus_texts::kConnectionError},
    {105, platform::MessageKind::Error, mbus_texts::kConnectionError},
    {106, platform::MessageKind::Error, mbus_texts::kConnectionError},
    {107, platform::MessageKind::Error, mbus_texts::kConnectionError},
    {3, platform::MessageKind::Error, mbus_texts::kNoConnection},
    {9, platform::MessageKind::Error, mbus_texts::kTooManyTries},
    {104, platform::MessageKind::Information, mbus_texts::kIdleDisconnect},
};

QDateTime ToQDateTime(platform::TDateTime t) {
  const platform::DateTimeParts p = platform::DecodeDateTime(t);
  // Only whole seconds carry over into the QDateTime.
  return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second));
}

// A whole number within [0, max] typed in an edit.
bool InRange(const QLineEdit* ed, long long max, long long& value) {
  // False for text ParseWhole refuses or above max: with max 255, "255" passes and "256" does not.
  return mbus_cfg::ParseWhole(ed->text().toStdString(), value) && value <= max;
}

}  // namespace

void TfrmMainMbusConfig::btnCfgConnectClick() {
  int port = 0;
  // Nothing in the window changes unless a port is chosen and the address is in range.
  if (!TakeComNumber(port)) return;
  // The connect address is checked before anything starts.
  const bool primary = rgAddressType->ItemIndex() == 0;
  long long address = 0;
  // Primary addresses may be 0 to 255 here, secondary ones up to 99999999.
  if (primary && !InRange(edAddress, 255, address)) {
    ShowMessage(platform::MessageKind::Information, mbus_texts::kBadConnectAddress);
    return;
  }
  if (!primary && !InRange(edAddress, 99999999, address)) {
    ShowMessage(platform::MessageKind::Information, mbus_texts::kBadExtendedAddress);
    return;
  }
  // The configure fields go back to their starting values, so nothing from an earlier meter is
  // offered; mCFGConnect then fills in what the meter reports.
  edBasicAddress->setText(QStringLiteral("1"));
  edExtendedAddress->setText(QStringLiteral("1"));
  cbSpeed->setCurrentIndex(4);
  rgTime->SetItemIndex(0);
  rgTimeClick();
  const QDateTime now = ToQDateTime(services_.platform.Now());
  dtpDate->setDate(now.date());
  dtpTime->setTime(now.time());
  btnCfgConnect->setEnabled(false);
  btnCfgDisconnect->setEnabled(true);
  btnStartSearch->setEnabled(false);  // the port is ours until the connection ends
  // The commands wait for mCFGChangeState to see the idle link.
  commandPending = false;
  SetCommandButtonsEnabled(false);
  mCFG->SetComNumber(port);
  // The speed is the text of the chosen rgSpeed item read as a number.
  mCFG->SetComSpeed(rgSpeed->Item(rgSpeed->ItemIndex()).toInt());
  mCFG->SetMBusAddr(primary ? atBasic : atExtended);
  // The number goes to the engine as typed, for example "007" rather than "7".
  mCFG->SetMBusNo(edAddress->text().toStdString());
  mCFG->Memo = memo1_.get();
  mCFG->Connect();
}

void TfrmMainMbusConfig::mCFGConnect(TCustomLZQJ&) {
  gbCFG->setVisible(true);
  gbCFG->setTitle(QString::fromUtf8(mbus_texts::kConfigureMeter) + QString::fromStdString(mCFG->GetMeterType()) +
                  QString::fromUtf8(mbus_texts::kMeterNo) + QString::fromStdString(mCFG->GetMeterNumber()) +
                  QString::fromUtf8(mbus_texts::kMeterVersion) + QString::fromStdString(mCFG->GetMeterSoftStr()));
  // Both lists come from SpeedItems, so the same index means the same speed.
  cbSpeed->setCurrentIndex(rgSpeed->ItemIndex());
  edExtendedAddress->setText(QString::fromStdString(mCFG->GetMBusExtAddr()));
  // A primary connection fills the new basic address with the one just used; the extended address
  // always comes from the meter.
  if (rgAddressType->ItemIndex() == 0) edBasicAddress->setText(edAddress->text());
  btnStartSearch->setEnabled(false);
  commandPending = false;
  // The meter is still sending the rest of its readout: the commands are
  // offered once it has ended (mCFGChangeState).
  SetCommandButtonsEnabled(false);
}

// The link idles once the readout has ended: the commands are offered then,
// unless one is already on its way.
void TfrmMainMbusConfig::mCFGChangeState(TCustomLZQJ& Sender) {
  constexpr std::int32_t kMBusIdle = 136;  // the engine's M-Bus idle state
  // Nothing is offered while the link is not idle, while a command waits for its answer, or once
  // the group is hidden after a disconnect.
  if (Sender.GetMachineState() != kMBusIdle || commandPending || gbCFG->isHidden()) return;
  if (!btnSetBasicAddress->isEnabled()) SetCommandButtonsEnabled(true);
}

void TfrmMainMbusConfig::SetCommandButtonsEnabled(bool on) {
  for (QPushButton* b : {btnSetBasicAddress, btnSetExtendedAddress, btnSetSpeed, btnSetTime}) b->setEnabled(on);
}

// One command at a time: the buttons stay disabled until the meter has
// acknowledged it or the engine has given up.
void TfrmMainMbusConfig::SendCommand(const std::function<void()>& send) {
  commandPending = true;
  SetCommandButtonsEnabled(false);
  // If sending throws a std::exception, the buttons come back and the link is reported as failed.
  try {
    send();
  } catch (const std::exception&) {
    commandPending = false;
    SetCommandButtonsEnabled(true);
    ShowMessage(platform::MessageKind::Error, mbus_texts::kConnectionError);
  }
}

void TfrmMainMbusConfig::btnSetBasicAddressClick() {
  long long n = 0;
  if (!InRange(edBasicAddress, 250, n)) {
    ShowMessage(platform::MessageKind::Information, mbus_texts::kBadBasicAddress);
    return;
  }
  // Capturing by reference is enough because send runs before SendCommand returns; at most 250,
  // the value fits the 8-bit parameter.
  SendCommand([&] { mCFG->SetMBusBasicAddress(static_cast<std::uint8_t>(n)); });
}

void TfrmMainMbusConfig::btnSetExtendedAddressClick() {
  long long n = 0;
  if (!InRange(edExtendedAddress, 99999999, n)) {
    ShowMessage(platform::MessageKind::Information, mbus_texts::kBadExtendedAddress);
    return;
  }
  SendCommand([&] { mCFG->SetMBusExtendedAddress(static_cast<std::int32_t>(n)); });
}

void TfrmMainMbusConfig::btnSetSpeedClick() {
  // The item's text read as a number, so "2400" becomes 2400.
  const auto speed = static_cast<std::uint16_t>(cbSpeed->currentText().toInt());
  SendCommand([&] { mCFG->SetMBusSpeed(speed); });
}

void TfrmMainMbusConfig::btnSetTimeClick() {
  // System time unless item 1 is chosen; then the picked date and time, with milliseconds 0.
  platform::TDateTime when = services_.platform.Now();
  if (rgTime->ItemIndex() == 1) {
    const QDate d = dtpDate->date();
    const QTime t = dtpTime->time();
    when = platform::EncodeDate(d.year(), d.month(), d.day()) +
           platform::EncodeTime(t.hour(), t.minute(), t.second(), 0);
  }
  SendCommand([&] { mCFG->SetMBusDTByAddr(when); });
}

void TfrmMainMbusConfig::mCFGCommandCompleted(TCustomLZQJ&, const std::string&) {
  commandPending = false;
  ShowMessage(platform::MessageKind::Information, mbus_texts::kCommandAccepted);
  // Each accepted command ends the connection; mCFGDisconnect then hides the group, so the next
  // command needs a new connect.
  mCFG->Disconnect();
}

void TfrmMainMbusConfig::mCFGError(TCustomLZQJ&, const std::string&, std::int32_t ErrorCode) {
  const std::int32_t code = ErrorCode < 0 ? -ErrorCode : ErrorCode;
  // The loop does not stop at a hit; as each code appears once in the table, at most one message
  // shows.
  for (const ErrorMessage& e : kConfigureErrors)
    if (e.code == code) ShowMessage(e.kind, e.text);
}

void TfrmMainMbusConfig::btnCfgDisconnectClick() {
  // The window is reset at once, before the engine confirms; mCFGDisconnect repeats this and also
  // gives the search back.
  gbCFG->setVisible(false);
  btnCfgConnect->setEnabled(true);
  btnCfgDisconnect->setEnabled(false);
  mCFG->Disconnect();
}

void TfrmMainMbusConfig::mCFGDisconnect(TCustomLZQJ&) {
  btnCfgConnect->setEnabled(true);
  btnCfgDisconnect->setEnabled(false);
  gbCFG->setVisible(false);
  btnStartSearch->setEnabled(true);
  commandPending = false;
  // After any disconnect the commands stay off until the next connect and idle state.
  SetCommandButtonsEnabled(false);
}
