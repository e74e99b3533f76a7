// Window life: engines, INI storage, port list, address type and time pickers.
#include "mbus-configurator/main_cfg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTimeEdit>

#include "mbus-configurator/mbus_texts.h"
#include "mbus-configurator/whole_number.h"
#include "platform/qt/qt_widgets.h"
#include "platform/qt/window_placement.h"

// Without a dialog service from the host the window owns a WidgetDialogs on itself; dialogs_
// points at whichever one is used, and ShowMessage goes through it.
TfrmMainMbusConfig::TfrmMainMbusConfig(MbusWindowServices services, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)) {
  if (services_.dialogs) {
    dialogs_ = services_.dialogs;
  } else {
    ownDialogs_ = std::make_unique<platform::qt::WidgetDialogs>(this);
    dialogs_ = ownDialogs_.get();
  }
  setObjectName(QStringLiteral("frmMainMbusConfig"));
  // The order matters: CreateEngines wraps Memo1 in memo1_, BindHandlers connects buttons that
  // must already exist, and FormCreate registers storage that reads and sets the controls.
  CreateControls();
  CreateEngines();
  BindHandlers();
  FormCreate();
}

TfrmMainMbusConfig::~TfrmMainMbusConfig() {
  // The engines go first: their last events must not reach half-destroyed controls.
  Met.reset();
  mCFG.reset();
}

void TfrmMainMbusConfig::CreateEngines() {
  memo1_ = std::make_unique<platform::qt::WidgetMemo>(Memo1);
  // Both engines get the same settings from this one builder; the search and the connect click
  // later overwrite port, speed, address kind and number for each use.
  auto make = [this] {
    // Each engine keeps memo1_.get(), which stays valid because the destructor resets both engines
    // in its body, before any member is destroyed.
    auto engine = std::make_unique<TLZQJ>(services_.platform, memo1_.get());
    // The values stored with both instances.
    engine->SetComNumber(1);
    engine->SetComSpeed(19200);
    engine->SetConnectTries(3);
    engine->SetMaxTries(3);
    engine->SetLZQJMode(lcmRR);
    engine->SetMeterType(mtQVN);
    engine->SetWithCLO(true);
    engine->SetWith485(false);
    engine->SetWithIrda(false);
    engine->SetWithElester(false);
    engine->SetWithRadio(false);
    engine->SetWithMBus(true);
    engine->SetMBusAddr(atExtended);
    engine->SetWatchDogInterval(3000);
    engine->SetDefaultSpeeds(true);
    return engine;
  };
  Met = make();
  mCFG = make();
  // Met reports only connect, disconnect and error; mCFG also reports completed commands and state
  // changes, which the configure group needs to offer and close its commands.
  Met->OnConnect = [this](TCustomLZQJ& s) { MetConnect(s); };
  Met->OnDisconnect = [this](TCustomLZQJ& s) { MetDisconnect(s); };
  Met->OnError = [this](TCustomLZQJ& s, const std::string& c, std::int32_t e) { MetError(s, c, e); };
  mCFG->OnConnect = [this](TCustomLZQJ& s) { mCFGConnect(s); };
  mCFG->OnDisconnect = [this](TCustomLZQJ& s) { mCFGDisconnect(s); };
  mCFG->OnError = [this](TCustomLZQJ& s, const std::string& c, std::int32_t e) { mCFGError(s, c, e); };
  mCFG->OnCommandCompleted = [this](TCustomLZQJ& s, const std::string& c) { mCFGCommandCompleted(s, c); };
  mCFG->OnChangeState = [this](TCustomLZQJ& s) { mCFGChangeState(s); };
}

void TfrmMainMbusConfig::BindHandlers() {
  connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
  connect(cbCOM, &QComboBox::currentIndexChanged, this, [this] { cbCOMChange(); });
  connect(rgAddressType, &TRadioGroup::Clicked, this, [this] { rgAddressTypeClick(); });
  connect(rgTime, &TRadioGroup::Clicked, this, [this] { rgTimeClick(); });
  connect(btnStartSearch, &QPushButton::clicked, this, [this] { btnStartSearchClick(); });
  connect(btnStopSearch, &QPushButton::clicked, this, [this] { btnStopSearchClick(); });
  connect(btnCfgConnect, &QPushButton::clicked, this, [this] { btnCfgConnectClick(); });
  connect(btnCfgDisconnect, &QPushButton::clicked, this, [this] { btnCfgDisconnectClick(); });
  connect(btnSetBasicAddress, &QPushButton::clicked, this, [this] { btnSetBasicAddressClick(); });
  connect(btnSetExtendedAddress, &QPushButton::clicked, this, [this] { btnSetExtendedAddressClick(); });
  connect(btnSetSpeed, &QPushButton::clicked, this, [this] { btnSetSpeedClick(); });
  connect(btnSetTime, &QPushButton::clicked, this, [this] { btnSetTimeClick(); });
}

// The folder is used only when it is named, is a writable directory and holds no read-only INI
// file; otherwise the file goes to the user's Qt configuration folder, which mkpath creates when
// needed.
std::string TfrmMainMbusConfig::IniPathFor(const std::string& dir) {
  const QString folder = QString::fromStdString(dir);
  const QFileInfo folderInfo(folder);
  const QFileInfo fileInfo(QDir(folder).filePath(QString::fromLatin1(mbus_texts::kIniFileName)));
  const bool usable = !dir.empty() && folderInfo.isDir() && folderInfo.isWritable() &&
                      (!fileInfo.exists() || fileInfo.isWritable());
  if (usable) return fileInfo.filePath().toStdString();
  const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  QDir().mkpath(config);
  return QDir(config).filePath(QString::fromLatin1(mbus_texts::kIniFileName)).toStdString();
}

void TfrmMainMbusConfig::CreateStorage() {
  fstorg.SetSection(mbus_texts::kIniSection);
  // Each item pairs a getter, whose string Save writes, with a setter that Restore calls with the
  // stored string.
  auto position = [this](const char* key, bool x) {
    fstorg.AddItem({key, [this, x] { return std::to_string(x ? pos().x() : pos().y()); },
                    [this, x](const std::string& v) {
                      long long n = 0;
                      // An unparsable value or one beyond ±100000 is ignored; Left moves only x
                      // and Top only y, so a stored Left of 320 puts the window at x 320 on its
                      // current row.
                      if (!mbus_cfg::ParseSigned(v, n) || n < -100000 || n > 100000) return;
                      move(x ? static_cast<int>(n) : pos().x(), x ? pos().y() : static_cast<int>(n));
                    }});
  };
  position("Left", true);
  position("Top", false);
  // An index that is not a number or not one of the items keeps the control as it is.
  auto index = [this](const char* key, std::function<int()> get, std::function<int()> count,
                      std::function<void(int)> set) {
    fstorg.AddItem({key, [get] { return std::to_string(get()); },
                    [count, set](const std::string& v) {
                      long long n = 0;
                      if (mbus_cfg::ParseWhole(v, n) && n < count()) set(static_cast<int>(n));
                    }});
  };
  index("rgSpeed_ItemIndex", [this] { return rgSpeed->ItemIndex(); }, [this] { return rgSpeed->Count(); },
        [this](int i) { rgSpeed->SetItemIndex(i); });
  // After a restored address type the click handler runs so that edAddress gets the matching
  // length limit.
  index("rgAddressType_ItemIndex", [this] { return rgAddressType->ItemIndex(); },
        [this] { return rgAddressType->Count(); },
        [this](int i) { rgAddressType->SetItemIndex(i); rgAddressTypeClick(); });
  // The port list is filled after the restore: the stored port is taken by
  // FormShow, by its number (or, from an older file, by its place).
  fstorg.AddItem({"cbCOM_ItemIndex", [this] { return std::to_string(cbCOM->currentIndex()); },
                  [this](const std::string& v) {
                    long long n = 0;
                    // Only values below 100000 are kept, and SelectPort uses the index only when
                    // no port number was kept.
                    if (mbus_cfg::ParseWhole(v, n) && n < 100000) storedComIndex_ = static_cast<int>(n);
                  }});
  fstorg.AddItem({"cbCOM_Port", [this] { return COMNR; },
                  [this](const std::string& v) {
                    long long n = 0;
                    // The port is kept as the stored text itself once it parses, and SelectPort
                    // compares it as a string with each line's port number.
                    if (mbus_cfg::ParseWhole(v, n)) storedComPort_ = v;
                  }});
}

// Nothing is read from the INI file here: the items are registered and the path fixed, and Restore
// runs only at the first show; primary addressing with its 3-digit limit is the starting state.
void TfrmMainMbusConfig::FormCreate() {
  const std::string dir = services_.iniDir.empty() ? services_.platform.AppDir() : services_.iniDir;
  CreateStorage();
  fstorg.SetIniFileName(IniPathFor(dir));
  rgAddressType->SetItemIndex(0);
  rgAddressTypeClick();
}

void TfrmMainMbusConfig::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Only the first show the program asks for is handled; shows that the window system sends on its
  // own change nothing.
  if (shown_ || event->spontaneous()) return;
  shown_ = true;
  // The size is fixed to the laid-out size and the window centred first, so a stored Left and Top
  // read by Restore override the centre.
  adjustSize();
  setFixedSize(size());
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  fstorg.Restore();
  platform::qt::KeepOnScreen(*this);  // a stored place off every screen comes back
  FormShow();
}

void TfrmMainMbusConfig::closeEvent(QCloseEvent* event) {
  // Save writes each registered item as it is at closing: position, speed and address type
  // indexes, the current list index and COMNR.
  fstorg.Save();
  QMainWindow::closeEvent(event);
}

// At start the port kept in the INI file is chosen again when it is still
// listed; otherwise, and when nothing was kept, the first port.
void TfrmMainMbusConfig::FormShow() {
  SelectPort(storedComPort_, storedComIndex_);
  storedComPort_.clear();
  storedComIndex_ = -1;
}

// A fresh list keeps the chosen port when it is still there.
void TfrmMainMbusConfig::btnRefreshClick() { SelectPort(COMNR, -1); }

// Fills the list and selects the port numbered `port`, else the item at
// `index` when no port is named, else the first.
void TfrmMainMbusConfig::SelectPort(const std::string& port, int index) {
  DetectComPorts();
  // The first item is the fallback; -1 when the list is empty, in which case no index is set and
  // COMNR keeps its old value.
  int pick = cbCOM->count() > 0 ? 0 : -1;
  bool named = false;
  // The loop does not stop at a match, so when two lines give the same number the last one is
  // taken.
  for (int i = 0; i < cbCOM->count() && !port.empty(); ++i)
    if (mbus_cfg::PortNumberOfLine(cbCOM->itemText(i).toStdString()) == port) {
      pick = i;
      named = true;
    }
  // A named port that is no longer listed falls back to the first item, not to index.
  if (!named && port.empty() && index >= 0 && index < cbCOM->count()) pick = index;
  if (pick >= 0) cbCOM->setCurrentIndex(pick);
  // Called directly as well, because the list was filled with signals blocked and COMNR must
  // follow the pick.
  cbCOMChange();
}

void TfrmMainMbusConfig::DetectComPorts() {
  // Signals are blocked while the list is rebuilt: port may be COMNR itself (btnRefreshClick), and
  // a change signal during the fill would rewrite it before the matching.
  const QSignalBlocker quiet(cbCOM);
  cbCOM->clear();
  if (!services_.ports) return;
  for (const std::string& line : mbus_cfg::PortListLines(services_.ports()))
    cbCOM->addItem(QString::fromStdString(line));
}

void TfrmMainMbusConfig::cbCOMChange() {
  if (cbCOM->currentIndex() < 0) return;  // nothing selected: COMNR keeps its value
  COMNR = mbus_cfg::PortNumberOfLine(cbCOM->currentText().toStdString());
}

bool TfrmMainMbusConfig::TakeComNumber(int& number) {
  long long n = 0;
  // COMNR must be a whole number from 1 to 100000; an empty COMNR or "0" brings the no-port
  // message.
  if (!mbus_cfg::ParseWhole(COMNR, n) || n <= 0 || n > 100000) {
    ShowMessage(platform::MessageKind::Error, mbus_texts::kNoPort);
    return false;
  }
  number = static_cast<int>(n);
  return true;
}

void TfrmMainMbusConfig::rgAddressTypeClick() {
  // Item 0 is primary addressing: at most 3 digits, and longer text is cut, so "12345678" becomes
  // "123"; the secondary limit is 8 and the text is kept.
  if (rgAddressType->ItemIndex() == 0) {
    edAddress->setMaxLength(3);
    edAddress->setText(edAddress->text().left(3));
  } else {
    edAddress->setMaxLength(8);
  }
}

void TfrmMainMbusConfig::rgTimeClick() {
  const bool defined = rgTime->ItemIndex() == 1;
  // Item 1 shows the date and time pickers; they keep their room while hidden, so the group does
  // not change size.
  dtpDate->setVisible(defined);
  dtpTime->setVisible(defined);
}

void TfrmMainMbusConfig::ShowMessage(platform::MessageKind kind, const std::string& text) {
  const char* title = kind == platform::MessageKind::Error ? mbus_texts::kTitleError : mbus_texts::kTitleInformation;
  dialogs_->Message(kind, title, text);
}
