// The bus search: every primary address 0..250 at each ticked baud rate, one
// complete connection of Met per address.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "mbus-configurator/main_cfg.h"
#include "mbus-configurator/mbus_texts.h"
#include "platform/qt/qt_widgets.h"

namespace {
constexpr int kLastAddress = 250;
}

void TfrmMainMbusConfig::btnStartSearchClick() {
  using namespace mbus_texts;
  // The results are reset even when the checks below refuse to start.
  memSearch->clear();
  memSearch->appendPlainText(QString::fromUtf8(kSearchResults));
  Progr->setValue(0);
  Met->SetConnectTries(1);  // one link reset per address
  int port = 0;
  if (!TakeComNumber(port)) return;
  Met->SetComNumber(port);
  int ticked = 0;
  for (QCheckBox* box : cbSearch) ticked += box->isChecked() ? 1 : 0;
  if (ticked == 0) {
    ShowMessage(platform::MessageKind::Error, kNoSpeedTicked);
    return;
  }
  // One step per probe: with 3 speeds ticked the bar runs to 251 * 3 = 753.
  Progr->setRange(0, (kLastAddress + 1) * ticked);
  Progr->setValue(0);
  actualSpeed = 0;
  btnStopSearch->setEnabled(true);
  btnStartSearch->setEnabled(false);
  btnCfgConnect->setEnabled(false);
  breakingSearch = false;
  // From actualSpeed 0 this takes the first ticked entry of kSpeeds; at least one box is ticked,
  // so the pass has a speed.
  ReadNextSpeed();
  StartPass();
}

void TfrmMainMbusConfig::ReadNextSpeed() {
  int next = 0;
  // Takes the first entry of kSpeeds above actualSpeed whose box is ticked; 0 when none is left,
  // which ends the search.
  for (std::size_t i = 0; i < mbus_texts::kSpeeds.size() && next == 0; ++i)
    if (mbus_texts::kSpeeds[i] > actualSpeed && cbSearch[i]->isChecked()) next = mbus_texts::kSpeeds[i];
  actualSpeed = next;
  searchAddress = 0;
}

void TfrmMainMbusConfig::StartPass() {
  memSearch->appendPlainText(QString::fromUtf8(mbus_texts::kSearchingAt) + QString::number(actualSpeed) +
                             QString::fromUtf8(mbus_texts::kBd));
  Met->Memo = memo1_.get();
  Met->SetMBusNo(std::to_string(searchAddress));
  Met->SetComSpeed(actualSpeed);
  Met->SetMBusAddr(atBasic);
  Probe();
}

void TfrmMainMbusConfig::Probe() {
  lblAdr->setText(QString::fromUtf8(mbus_texts::kAddressLabel) + QString::fromStdString(Met->MBusNo()));
  // The next probe is started only from MetDisconnect, so each address waits for the previous
  // connection to end.
  Progr->setValue(Progr->value() + 1);
  Met->Connect();
}

void TfrmMainMbusConfig::MetConnect(TCustomLZQJ&) {
  memSearch->appendPlainText(QString::fromUtf8(mbus_texts::kFoundPrimary) + QString::number(searchAddress) +
                             QStringLiteral("; ") + QString::fromStdString(Met->GetMBusData()));
  // The disconnect event moves the search on.
  Met->Disconnect();
}

void TfrmMainMbusConfig::MetDisconnect(TCustomLZQJ&) {
  // Stop only sets this flag: the connection in progress ends normally and its disconnect ends the
  // chain.
  if (breakingSearch) return;
  // Addresses 0 to 250 give 251 probes per speed, then ReadNextSpeed starts the next ticked speed
  // again at address 0.
  if (searchAddress < kLastAddress) {
    ++searchAddress;
    Met->SetMBusNo(std::to_string(searchAddress));
    Probe();
    return;
  }
  ReadNextSpeed();
  if (actualSpeed != 0)
    StartPass();
  else
    btnStopSearchClick();
}

void TfrmMainMbusConfig::MetError(TCustomLZQJ&, const std::string&, std::int32_t ErrorCode) {
  const std::int32_t code = ErrorCode < 0 ? -ErrorCode : ErrorCode;
  // The port failed to open, is busy or missing, or a watchdog fired: the
  // search cannot go on. Silent addresses (3) and broken readouts (9) are not
  // errors of the search.
  if (code == 1 || (code >= 100 && code <= 107)) {
    btnStopSearchClick();
    ShowMessage(platform::MessageKind::Error, mbus_texts::kConnectionError);
  }
}

void TfrmMainMbusConfig::btnStopSearchClick() {
  // Met is not disconnected here; this also runs when the last speed is done.
  btnStopSearch->setEnabled(false);
  btnStartSearch->setEnabled(true);
  btnCfgConnect->setEnabled(true);
  breakingSearch = true;
}
