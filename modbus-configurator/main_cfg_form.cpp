// The window's controls, its two engines, the INI storage of the user's last
// choices and the small control handlers.
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "modbus-configurator/main_cfg.h"
#include "modbus-configurator/main_cfg_texts.h"
#include "platform/qt/qt_widgets.h"
#include "platform/qt/window_placement.h"
#include "platform/text.h"

using namespace main_cfg;

namespace {

// Converts a C string as UTF-8, so literals with Polish letters show correctly.
QString Q(const char* s) { return QString::fromUtf8(s); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Yields one text per entry of kSpeeds, in the same order. An item's index in the speed radio
// group or combo box is therefore the kSpeeds index that SpeedAt looks up.
std::vector<std::string> SpeedItems() {
  std::vector<std::string> items;
  for (int s : kSpeeds) items.push_back(std::to_string(s));
  return items;
}

// Same rule as SpeedItems for kFrames: an item's index in a frame control is the kFrames index
// that ParityAt reads the parity from.
std::vector<std::string> FrameItems() {
  std::vector<std::string> items;
  for (const auto& f : kFrames) items.push_back(f.text);
  return items;
}

// Builds the read-only log and result views, with no wrapping and a vertical scroll bar always
// shown.
QPlainTextEdit* MakeMemo(QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setReadOnly(true);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  return memo;
}

// The range 0 to 100 matches the percentage that the reading progress handler computes as Counter
// * 100 / Limit. For example, 30 of 120 blocks shows 25.
QProgressBar* MakeProgress(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  return bar;
}

// Stored value readers: a value the control cannot take keeps the default.
std::optional<int> IndexIn(const std::string& text, int count) {
  // Examples: "1" with count 2 gives 1. "2" with count 2, "-1" and "x" all give nothing, so the
  // control keeps the index set when the window was built.
  auto v = platform::TryStrToInt(text);
  if (!v || *v < 0 || *v >= count) return std::nullopt;
  return v;
}

// A control that shows and hides with the connection keeps its room while
// hidden: the window is laid out once for both states.
void KeepRoomWhenHidden(QWidget* w) {
  // Without retained size the layout would close the gap, and the window would jump each time the
  // connection opens or closes.
  QSizePolicy policy = w->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  w->setSizePolicy(policy);
}

template <class T>
T* Named(T* w, const char* name) {
  // Returns the same pointer, so a widget can be created, named and stored in one expression.
  w->setObjectName(name);
  return w;
}

}  // namespace

// An empty appDir means the current directory. The INI file stays beside the program when it can
// be written there: the existing file must be writable, or the folder must be writable when there
// is no file yet. Otherwise it goes to the per-user configuration folder, which is created first.
std::string ModbusIniPath(const std::string& appDir) {
  const QString dir = appDir.empty() ? QDir::currentPath() : Q(appDir);
  const QFileInfo file(QDir(dir).filePath(Q(kIniFileName)));
  const bool usable = file.exists() ? file.isWritable() : QFileInfo(dir).isWritable();
  if (usable) return file.absoluteFilePath().toStdString();
  const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  QDir().mkpath(config);
  return QDir(config).filePath(Q(kIniFileName)).toStdString();
}

// The order of the calls matters. The storage lambdas read controls made by CreateControls. The
// engines are handed memoLog_, which CreateControls also creates. FormCreate sets the INI path
// that the first show then restores from.
TfrmMainModbusConfig::TfrmMainModbusConfig(platform::Platform& platform, platform::Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), platform_(platform), dialogs_(dialogs) {
  setObjectName("frmMainModbusConfig");
  setWindowTitle(Q(kWindowCaption));
  // With CustomizeWindowHint only the listed buttons appear, so the window has no maximize button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  CreateControls();
  SetupFormStorage();
  CreateEngines();
  FormCreate();
}

TfrmMainModbusConfig::~TfrmMainModbusConfig() {
  // The engines log into Memo1 and call back into the window: they go first.
  ModbusDevice_Find.reset();
  ModbusDevice_Main.reset();
}

// The search column is on the left. On the right, the bus settings come above the configuration
// and readout groups, and a stretch keeps them at the top.
void TfrmMainModbusConfig::CreateControls() {
  auto* top = new QHBoxLayout(this);
  top->addWidget(CreateSearchColumn());
  auto* right = new QVBoxLayout;
  right->addWidget(CreateBusColumn());
  right->addWidget(CreateConfigGroup());
  right->addWidget(CreateReadoutGroup());
  right->addStretch(1);
  top->addLayout(right);
  // These widgets are shown or hidden later by the connection and selection handlers.
  for (QWidget* w : std::initializer_list<QWidget*>{GroupBox_Config, GroupBox_Readout, DateTimePicker_Date,
                                                    DateTimePicker_Time, SpinEdit_Cycles})
    KeepRoomWhenHidden(w);

  // Memo1 is never shown. It only backs memoLog_, the log that both engines write to. This is why
  // the destructor resets the engines before the members are destroyed.
  Memo1 = Named(MakeMemo(this), "Memo1");
  Memo1->hide();
  memoLog_ = std::make_unique<platform::qt::WidgetMemo>(Memo1);
}

QWidget* TfrmMainModbusConfig::CreateSearchColumn() {
  GroupBox_SearchDevice = Named(new QGroupBox(Q("  Wyszukaj urządzenia zUQ:  "), this), "GroupBox_SearchDevice");
  auto* col = new QVBoxLayout(GroupBox_SearchDevice);
  // The array holds the addresses of the member pointers, so the loop below can create and store
  // each checkbox. kSpeeds must have no more than these seven entries.
  QCheckBox** speeds[] = {&CheckBox_Search300,  &CheckBox_Search600,  &CheckBox_Search1200, &CheckBox_Search2400,
                          &CheckBox_Search4800, &CheckBox_Search9600, &CheckBox_Search19200};
  auto* speedGrid = new QGridLayout;
  for (std::size_t i = 0; i < kSpeeds.size(); ++i) {
    const std::string s = std::to_string(kSpeeds[i]);
    *speeds[i] = Named(new QCheckBox(Q("Wyszukuj na " + s + " Bd"), GroupBox_SearchDevice), ("CheckBox_Search" + s).c_str());
    // The grid is filled column by column, four rows high. With seven speeds, i = 5 lands in row 1
    // of column 1, and the last one in row 2 of column 1.
    speedGrid->addWidget(*speeds[i], static_cast<int>(i % 4), static_cast<int>(i / 4));
  }
  col->addLayout(speedGrid);

  GroupBox_Frame = Named(new QGroupBox(Q("  Ramka:  "), GroupBox_SearchDevice), "GroupBox_Frame");
  auto* frames = new QHBoxLayout(GroupBox_Frame);
  CheckBox_EvenFrame = Named(new QCheckBox(Q(" 8E1"), GroupBox_Frame), "CheckBox_EvenFrame");
  CheckBox_OddFrame = Named(new QCheckBox(Q(" 8O1"), GroupBox_Frame), "CheckBox_OddFrame");
  CheckBox_MarkFrame = Named(new QCheckBox(Q(" 8M1"), GroupBox_Frame), "CheckBox_MarkFrame");
  CheckBox_SpaceFrame = Named(new QCheckBox(Q(" 8S1"), GroupBox_Frame), "CheckBox_SpaceFrame");
  // 8E1 starts checked, so a search tries at least one frame unless the user clears it.
  CheckBox_EvenFrame->setChecked(true);
  for (QCheckBox* c : FrameChecks()) frames->addWidget(c);
  col->addWidget(GroupBox_Frame);

  auto* buttons = new QHBoxLayout;
  Button_StartSearch = Named(new QPushButton(Q("Wyszukaj"), GroupBox_SearchDevice), "Button_StartSearch");
  Button_StopSearch = Named(new QPushButton(Q("Przerwij"), GroupBox_SearchDevice), "Button_StopSearch");
  // Stop is enabled only while a search runs. ShowDisconnected reads this state to decide whether
  // Start may be enabled again.
  Button_StopSearch->setEnabled(false);
  Label_Address = Named(new QLabel(Q(kAddressLabel), GroupBox_SearchDevice), "Label_Address");
  Label_Address->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  buttons->addWidget(Button_StartSearch);
  buttons->addWidget(Button_StopSearch);
  buttons->addWidget(Label_Address, 1);
  col->addLayout(buttons);

  Memo_Search = Named(MakeMemo(GroupBox_SearchDevice), "Memo_Search");
  // The typewriter style hint picks a fixed-width fallback font where Courier New is missing, so
  // the result text lines up character for character.
  QFont courier(QStringLiteral("Courier New"));
  courier.setStyleHint(QFont::TypeWriter);
  Memo_Search->setFont(courier);
  Memo_Search->setPlainText(Q(kSearchResults));
  Memo_Search->setMinimumSize(380, 300);
  // Stretch factor 1 gives this memo the extra height of the column.
  col->addWidget(Memo_Search, 1);
  ProgressBar_Search = Named(MakeProgress(GroupBox_SearchDevice), "ProgressBar_Search");
  col->addWidget(ProgressBar_Search);

  // The window is the context object, so these connections end when it is destroyed.
  connect(Button_StartSearch, &QPushButton::clicked, this, [this] { Button_StartSearchClick(); });
  connect(Button_StopSearch, &QPushButton::clicked, this, [this] { Button_StopSearchClick(); });
  return GroupBox_SearchDevice;
}

QWidget* TfrmMainModbusConfig::CreateBusColumn() {
  GroupBox_InterfaceConfig =
      Named(new QGroupBox(Q("  Konfiguracja magistrali:  "), this), "GroupBox_InterfaceConfig");
  auto* grid = new QGridLayout(GroupBox_InterfaceConfig);
  RadioGroup_Speed = Named(new TRadioGroup(Q("  Prędkość [Bd]:  "), SpeedItems(), 2, GroupBox_InterfaceConfig),
                           "RadioGroup_Speed");
  // The default index is kDefaultSpeedIndex, the same index that ComboBox_Speed uses and that
  // SpeedAt falls back to.
  RadioGroup_Speed->SetItemIndex(kDefaultSpeedIndex);
  RadioGroup_InterfaceFrame =
      Named(new TRadioGroup(Q("  Ramka:  "), FrameItems(), 1, GroupBox_InterfaceConfig), "RadioGroup_InterfaceFrame");
  RadioGroup_InterfaceFrame->SetItemIndex(0);
  grid->addWidget(RadioGroup_Speed, 0, 0, 3, 1);
  grid->addWidget(RadioGroup_InterfaceFrame, 0, 1, 3, 1);

  GroupBox_ComNumber = Named(new QGroupBox(Q("  Port szeregowy:  "), GroupBox_InterfaceConfig), "GroupBox_ComNumber");
  SpinEdit_ComNumber = Named(new TSpinEdit(1, 250, 1, 3, GroupBox_ComNumber), "SpinEdit_ComNumber");
  (new QVBoxLayout(GroupBox_ComNumber))->addWidget(SpinEdit_ComNumber);
  GroupBox_Address = Named(new QGroupBox(Q("  Adres Modbus:  "), GroupBox_InterfaceConfig), "GroupBox_Address");
  Edit_ConfigAddress = Named(new QLineEdit(Q("1"), GroupBox_Address), "Edit_ConfigAddress");
  // Eight characters matches the longest text the INI restore accepts. TakeAddress still refuses
  // anything outside 1 to 247, for example "300".
  Edit_ConfigAddress->setMaxLength(8);
  // The event filter drops typed non-digit characters. Text arriving by other routes is checked
  // only when TakeAddress reads it.
  Edit_ConfigAddress->installEventFilter(this);
  (new QVBoxLayout(GroupBox_Address))->addWidget(Edit_ConfigAddress);
  grid->addWidget(GroupBox_ComNumber, 0, 2);
  grid->addWidget(GroupBox_Address, 1, 2);

  auto* buttons = new QHBoxLayout;
  Button_ConfigConnect = Named(new QPushButton(Q("Połącz"), GroupBox_InterfaceConfig), "Button_ConfigConnect");
  Button_ConfigDisconnect = Named(new QPushButton(Q("Rozłącz"), GroupBox_InterfaceConfig), "Button_ConfigDisconnect");
  // Disconnect stays disabled until a connection is started.
  Button_ConfigDisconnect->setEnabled(false);
  buttons->addWidget(Button_ConfigConnect);
  buttons->addWidget(Button_ConfigDisconnect);
  grid->addLayout(buttons, 2, 2);

  // Each change is copied into FComNumber, which Button_ConfigConnectClick hands to the main
  // engine.
  connect(SpinEdit_ComNumber, &QSpinBox::valueChanged, this, [this](int) { SpinEdit_ComNumberChange(); });
  connect(Button_ConfigConnect, &QPushButton::clicked, this, [this] { Button_ConfigConnectClick(); });
  connect(Button_ConfigDisconnect, &QPushButton::clicked, this, [this] { Button_ConfigDisconnectClick(); });
  return GroupBox_InterfaceConfig;
}

QGroupBox* TfrmMainModbusConfig::CreateConfigGroup() {
  GroupBox_Config = Named(new QGroupBox(Q("  Konfiguruj:  "), this), "GroupBox_Config");
  auto* grid = new QGridLayout(GroupBox_Config);
  Button_SetAddress = Named(new QPushButton(Q("Ustaw adres Modbus na:"), GroupBox_Config), "Button_SetAddress");
  Edit_Address = Named(new QLineEdit(Q("1"), GroupBox_Config), "Edit_Address");
  // Three digits cover the highest address, 247. The range itself is checked by TakeAddress.
  Edit_Address->setMaxLength(3);
  Edit_Address->installEventFilter(this);
  Button_SetFrame = Named(new QPushButton(Q("Ustaw ramkę licznika na:"), GroupBox_Config), "Button_SetFrame");
  ComboBox_InterfaceFrame = Named(new QComboBox(GroupBox_Config), "ComboBox_InterfaceFrame");
  for (const auto& f : kFrames) ComboBox_InterfaceFrame->addItem(Q(f.text));
  // Index 0 is only a start value. When the meter answers, the box is set to the bus frame.
  ComboBox_InterfaceFrame->setCurrentIndex(0);
  Button_SetSpeed = Named(new QPushButton(Q("Ustaw prędkość licznika na:"), GroupBox_Config), "Button_SetSpeed");
  ComboBox_Speed = Named(new QComboBox(GroupBox_Config), "ComboBox_Speed");
  for (const auto& s : SpeedItems()) ComboBox_Speed->addItem(Q(s));
  ComboBox_Speed->setCurrentIndex(kDefaultSpeedIndex);
  Button_SetTime = Named(new QPushButton(Q("Ustaw datę i czas licznika na:"), GroupBox_Config), "Button_SetTime");
  // Index 1 means the date and time pickers are used, as Button_SetTimeClick and
  // RadioGroup_TimeClick expect. Index 0 means the system clock.
  RadioGroup_Time = Named(new TRadioGroup(QString(), {"Systemowy", "Zdefiniowany"}, 2, GroupBox_Config), "RadioGroup_Time");
  RadioGroup_Time->SetItemIndex(0);
  DateTimePicker_Date = Named(new QDateEdit(GroupBox_Config), "DateTimePicker_Date");
  DateTimePicker_Date->setDisplayFormat(QStringLiteral("dd-MM-yyyy"));
  // The days the meter's clock can hold (seconds after 2000 in 32 bits).
  DateTimePicker_Date->setDateRange(QDate(2000, 1, 1), QDate(2136, 2, 7));
  DateTimePicker_Time = Named(new QTimeEdit(GroupBox_Config), "DateTimePicker_Time");
  DateTimePicker_Time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  // The pickers are hidden until "Zdefiniowany" is chosen.
  DateTimePicker_Date->hide();
  DateTimePicker_Time->hide();

  grid->addWidget(Button_SetAddress, 0, 0);
  grid->addWidget(Edit_Address, 0, 1);
  grid->addWidget(Button_SetFrame, 1, 0);
  grid->addWidget(ComboBox_InterfaceFrame, 1, 1);
  grid->addWidget(Button_SetSpeed, 2, 0);
  grid->addWidget(ComboBox_Speed, 2, 1);
  grid->addWidget(Button_SetTime, 3, 0);
  grid->addWidget(RadioGroup_Time, 3, 1);
  grid->addWidget(DateTimePicker_Date, 4, 0);
  grid->addWidget(DateTimePicker_Time, 4, 1);
  // The group is hidden until the meter answers its type query in ModbusDevice_MainReadInputRegs.
  GroupBox_Config->hide();

  connect(Button_SetAddress, &QPushButton::clicked, this, [this] { Button_SetAddressClick(); });
  connect(Button_SetFrame, &QPushButton::clicked, this, [this] { Button_SetFrameClick(); });
  connect(Button_SetSpeed, &QPushButton::clicked, this, [this] { Button_SetSpeedClick(); });
  connect(Button_SetTime, &QPushButton::clicked, this, [this] { Button_SetTimeClick(); });
  RadioGroup_Time->OnClick = [this] { RadioGroup_TimeClick(); };
  return GroupBox_Config;
}

QGroupBox* TfrmMainModbusConfig::CreateReadoutGroup() {
  GroupBox_Readout = Named(new QGroupBox(Q("  Odczytaj:  "), this), "GroupBox_Readout");
  auto* col = new QGridLayout(GroupBox_Readout);
  // The order of kReadTypes must follow StartReading: 0 full profile through 4 cycles back.
  std::vector<std::string> types(kReadTypes.begin(), kReadTypes.end());
  RadioGroup_ReadTypes = Named(new TRadioGroup(Q("  Typy odczytu:  "), types, 1, GroupBox_Readout), "RadioGroup_ReadTypes");
  // Index 2 selects reading the current data.
  RadioGroup_ReadTypes->SetItemIndex(2);
  // The cycle count is shown only for the cycles-back reading. StartReading passes its value to
  // SetCyclesBack.
  SpinEdit_Cycles = Named(new TSpinEdit(1, 125, 1, 3, GroupBox_Readout), "SpinEdit_Cycles");
  SpinEdit_Cycles->hide();
  Button_Read = Named(new QPushButton(Q("Odczytaj"), GroupBox_Readout), "Button_Read");
  ProgressBar_Readout = Named(MakeProgress(GroupBox_Readout), "ProgressBar_Readout");
  col->addWidget(RadioGroup_ReadTypes, 0, 0, 3, 1);
  col->addWidget(SpinEdit_Cycles, 0, 1);
  col->addWidget(Button_Read, 2, 1);
  col->addWidget(ProgressBar_Readout, 3, 0, 1, 2);
  GroupBox_Readout->hide();

  RadioGroup_ReadTypes->OnClick = [this] { RadioGroup_ReadTypesClick(); };
  // An edit left empty is reset to 1 when focus moves away.
  SpinEdit_Cycles->OnExit = [this] { SpinEdit_CyclesExit(); };
  connect(SpinEdit_Cycles, &QSpinBox::valueChanged, this, [this](int) { SpinEdit_ComNumberChange(); });
  connect(Button_Read, &QPushButton::clicked, this, [this] { Button_ReadClick(); });
  return GroupBox_Readout;
}

// Each item has a key, a function that produces the text to save and one that applies a stored
// text. Every applier ignores a value the control cannot take, so a damaged INI leaves the
// built-in defaults.
void TfrmMainModbusConfig::SetupFormStorage() {
  FormStorage_Main.SetSection(kIniSection);
  FormStorage_Main.AddItem({"RadioGroup_Speed_ItemIndex", [this] { return std::to_string(RadioGroup_Speed->ItemIndex()); },
                            [this](const std::string& v) {
                              if (auto i = IndexIn(v, RadioGroup_Speed->Count())) RadioGroup_Speed->SetItemIndex(*i);
                            }});
  FormStorage_Main.AddItem({"Edit_ConfigAddress_Text", [this] { return Edit_ConfigAddress->text().toStdString(); },
                            [this](const std::string& v) {
                              // An empty string contains no non-digit, so it passes and empties
                              // the edit. Connecting then stops at TakeAddress until an address is
                              // typed.
                              const bool digits = v.find_first_not_of("0123456789") == std::string::npos;
                              if (digits && v.size() <= 8) Edit_ConfigAddress->setText(Q(v));
                            }});
  FormStorage_Main.AddItem({"RadioGroup_InterfaceFrame_ItemIndex",
                            [this] { return std::to_string(RadioGroup_InterfaceFrame->ItemIndex()); },
                            [this](const std::string& v) {
                              if (auto i = IndexIn(v, RadioGroup_InterfaceFrame->Count()))
                                RadioGroup_InterfaceFrame->SetItemIndex(*i);
                            }});
  FormStorage_Main.AddItem({"SpinEdit_ComNumber_Value", [this] { return std::to_string(SpinEdit_ComNumber->value()); },
                            [this](const std::string& v) {
                              // The stored number is compared against the spin box's own limits,
                              // so the check follows whatever range the box was built with.
                              auto n = platform::TryStrToInt(v);
                              if (n && *n >= SpinEdit_ComNumber->minimum() && *n <= SpinEdit_ComNumber->maximum())
                                SpinEdit_ComNumber->setValue(*n);
                            }});
}

// These port settings are only starting values. Button_ConfigConnectClick sets the COM number,
// speed, parity and address again from the controls before each connection.
void TfrmMainModbusConfig::CreateEngines() {
  ModbusDevice_Main = std::make_unique<TModbusDevice>(platform_, memoLog_.get());
  ModbusDevice_Main->SetComNumber(1);
  ModbusDevice_Main->SetComSpeed(9600);
  ModbusDevice_Main->SetDataBits(8);
  ModbusDevice_Main->SetParity(platform::Parity::None);
  // The main engine repeats a request up to three times and waits 10000 for an answer. The search
  // engine below uses no repeats and 1500, so each silent probe moves on sooner.
  ModbusDevice_Main->SetMaxRepeat(3);
  ModbusDevice_Main->SetProtocol(mbpRTU);
  ModbusDevice_Main->SetInterfaceType(mbiRS485);
  ModbusDevice_Main->SetDeviceID(1);
  ModbusDevice_Main->SetEthPort(0);
  ModbusDevice_Main->SetDeviceType(dvtzUQ);
  ModbusDevice_Main->SetTimeout(10000);

  ModbusDevice_Find = std::make_unique<TModbusDevice>(platform_, memoLog_.get());
  ModbusDevice_Find->SetComNumber(1);
  ModbusDevice_Find->SetComSpeed(9600);
  ModbusDevice_Find->SetDataBits(8);
  ModbusDevice_Find->SetParity(platform::Parity::None);
  ModbusDevice_Find->SetMaxRepeat(0);
  ModbusDevice_Find->SetProtocol(mbpRTU);
  ModbusDevice_Find->SetInterfaceType(mbiRS485);
  ModbusDevice_Find->SetDeviceID(1);
  ModbusDevice_Find->SetEthPort(0);
  ModbusDevice_Find->SetDeviceType(dvtzUQ);
  ModbusDevice_Find->SetTimeout(1500);
  // Binding needs both engines to exist, so it comes last.
  BindEngines();
}

void TfrmMainModbusConfig::BindEngines() {
  TModbusDevice& f = *ModbusDevice_Find;
  f.OnConnect = [this](TModbusDevice&) { ModbusDevice_FindConnect(); };
  // The search handler keeps the answering device ID, which tells it which address replied. The
  // main handler needs only the data.
  f.OnReadInputRegs = [this](TModbusDevice&, std::uint8_t id, std::uint16_t, std::uint16_t,
                             const std::vector<std::uint8_t>& data) { ModbusDevice_FindReadInputRegs(id, data); };
  f.OnError = [this](TModbusDevice&, int code) { ModbusDevice_FindError(code); };
  f.OnDisconnect = [this](TModbusDevice&) { ModbusDevice_FindDisconnect(); };

  TModbusDevice& m = *ModbusDevice_Main;
  // Only the main engine reports command writes, reading progress and finished readings. These
  // callbacks drive the configuration and readout groups.
  m.OnConnect = [this](TModbusDevice&) { ModbusDevice_MainConnect(); };
  m.OnReadInputRegs = [this](TModbusDevice&, std::uint8_t, std::uint16_t, std::uint16_t,
                             const std::vector<std::uint8_t>& data) { ModbusDevice_MainReadInputRegs(data); };
  m.OnWriteMultiRegs = [this](TModbusDevice&) { ModbusDevice_MainWriteMultiRegs(); };
  m.OnDataReading = [this](TModbusDevice&, std::uint32_t c, std::uint32_t l) { ModbusDevice_MainDataReading(c, l); };
  m.OnDataReaded = [this](TModbusDevice&) { ModbusDevice_MainDataReaded(); };
  m.OnError = [this](TModbusDevice&, int code) { ModbusDevice_MainError(code); };
  m.OnDisconnect = [this](TModbusDevice&) { ModbusDevice_MainDisconnect(); };
}

void TfrmMainModbusConfig::FormCreate() {
  // The INI path is fixed here, but values are read only at the first show, after the window is
  // complete.
  FormStorage_Main.SetIniFileName(ModbusIniPath(platform_.AppDir()));
  FInSearching = false;
}

void TfrmMainModbusConfig::FormShow() {
  // restored_ makes the restore run once. Later show events leave the user's current choices
  // alone.
  if (restored_) return;
  restored_ = true;
  FormStorage_Main.Restore();
  // setValue emits no change signal when the restored number equals the current one, so FComNumber
  // is copied here explicitly.
  SpinEdit_ComNumberChange();
}

// Saving happens on every close, so the next start offers the last bus settings.
void TfrmMainModbusConfig::FormClose() { FormStorage_Main.Save(); }

void TfrmMainModbusConfig::showEvent(QShowEvent* e) {
  // Centering runs only before FormShow sets restored_, so the window is placed once and is not
  // moved back on later shows.
  if (!restored_) {
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
      move(screen->availableGeometry().center() - rect().center());
    platform::qt::KeepOnScreen(*this);  // a screen smaller than the window: its title bar stays on it
  }
  FormShow();
  QWidget::showEvent(e);
}

void TfrmMainModbusConfig::closeEvent(QCloseEvent* e) {
  FormClose();
  QWidget::closeEvent(e);
}

bool TfrmMainModbusConfig::eventFilter(QObject* watched, QEvent* e) {
  if ((watched == Edit_ConfigAddress || watched == Edit_Address) && e->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(e);
    const QString text = key->text();
    // Keys such as Backspace, Delete or the arrows carry no text or a non-printable character, so
    // they pass. "a" is dropped and "7" passes. Printable text longer than one character is also
    // dropped.
    const bool character = !text.isEmpty() && text.at(0).isPrint();
    const bool digit = text.size() == 1 && text.at(0) >= QLatin1Char('0') && text.at(0) <= QLatin1Char('9');
    if (character && !digit) return true;  // dropped
  }
  return QWidget::eventFilter(watched, e);
}

// Button_ConfigConnectClick reads FComNumber, and falls back to the spin box only when the value
// is 0.
void TfrmMainModbusConfig::SpinEdit_ComNumberChange() { FComNumber = SpinEdit_ComNumber->value(); }

void TfrmMainModbusConfig::RadioGroup_TimeClick() {
  const bool defined = RadioGroup_Time->ItemIndex() == 1;
  // Index 1, "Zdefiniowany", shows both pickers. The system choice hides them, and their room is
  // kept.
  DateTimePicker_Date->setVisible(defined);
  DateTimePicker_Time->setVisible(defined);
}

void TfrmMainModbusConfig::RadioGroup_ReadTypesClick() {
  // The cycle spin box appears only for the cycles-back read type. Its value is used only by that
  // reading.
  SpinEdit_Cycles->setVisible(RadioGroup_ReadTypes->ItemIndex() == kReadTypeCyclesBack);
}

void TfrmMainModbusConfig::SpinEdit_CyclesExit() {
  // An emptied edit is set back to 1, the lowest cycle count, so the reading never gets a blank
  // value.
  if (SpinEdit_Cycles->Edit()->text().trimmed().isEmpty()) SpinEdit_Cycles->setValue(1);
}
