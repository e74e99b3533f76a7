// The controls of the window, in the order the user meets them.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "mbus-configurator/main_cfg.h"
#include "mbus-configurator/mbus_texts.h"

namespace {

template <class W, class... Args>
W* Named(const char* name, Args&&... args) {
  // Builds the widget from the given arguments, the parent among them, so Qt ownership goes to
  // that parent, and gives it the object name.
  auto* w = new W(std::forward<Args>(args)...);
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// One item per entry of kSpeeds in their order; rgSpeed and cbSpeed share this list, so
// mCFGConnect can copy an index from one to the other.
QStringList SpeedItems() {
  QStringList items;
  for (int s : mbus_texts::kSpeeds) items << QString::number(s);
  return items;
}

// Only the digits 0 to 9 (and Backspace) reach an address edit.
QLineEdit* AddressEdit(const char* name, int maxLength, QWidget* parent) {
  // Each edit starts at "1"; the validator is a child of the edit and also lets empty text
  // through, so emptiness is left to the checks made at click time.
  auto* ed = Named<QLineEdit>(name, QStringLiteral("1"), parent);
  ed->setMaxLength(maxLength);
  ed->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), ed));
  return ed;
}

void KeepRoomWhenHidden(QWidget* w) {
  QSizePolicy policy = w->sizePolicy();
  // The layout keeps the widget's space while it is hidden.
  policy.setRetainSizeWhenHidden(true);
  w->setSizePolicy(policy);
}

}  // namespace

void TfrmMainMbusConfig::CreateControls() {
  using namespace mbus_texts;
  auto* central = new QWidget(this);
  // Two columns: the search group, which takes any spare width, and the bus group.
  auto* columns = new QHBoxLayout(central);
  setCentralWidget(central);

  // Search group.
  GroupBox1 = Named<QGroupBox>("GroupBox1", QString::fromUtf8(kSearchGroup), central);
  auto* search = new QVBoxLayout(GroupBox1);
  auto* ticks = new QGridLayout();
  for (std::size_t i = 0; i < kSpeeds.size(); ++i) {
    const std::string name = "cbSearch" + std::to_string(kSpeeds[i]);
    cbSearch[i] = Named<QCheckBox>(name.c_str(), QString::fromUtf8(kSearchAt).arg(kSpeeds[i]), GroupBox1);
    // Three rows per column: item i goes to row i % 3 and column i / 3, so the fifth box (i = 4)
    // sits in row 1, column 1.
    ticks->addWidget(cbSearch[i], static_cast<int>(i % 3), static_cast<int>(i / 3));
  }
  search->addLayout(ticks);
  auto* searchButtons = new QHBoxLayout();
  btnStartSearch = Named<QPushButton>("btnStartSearch", QString::fromUtf8(kStartSearch), GroupBox1);
  btnStopSearch = Named<QPushButton>("btnStopSearch", QString::fromUtf8(kStopSearch), GroupBox1);
  // Stop is offered only while a search runs.
  btnStopSearch->setEnabled(false);
  searchButtons->addWidget(btnStartSearch);
  searchButtons->addWidget(btnStopSearch);
  search->addLayout(searchButtons);
  memSearch = Named<QPlainTextEdit>("memSearch", GroupBox1);
  memSearch->setReadOnly(true);
  memSearch->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memSearch->setLineWrapMode(QPlainTextEdit::NoWrap);
  memSearch->setPlainText(QString::fromUtf8(kSearchResults));
  memSearch->setMinimumSize(480, 220);
  // Stretch 1 gives the results memo the group's spare height.
  search->addWidget(memSearch, 1);
  Progr = Named<QProgressBar>("Progr", GroupBox1);
  Progr->setTextVisible(false);
  Progr->setValue(0);
  search->addWidget(Progr);
  lblAdr = Named<QLabel>("lblAdr", QString::fromUtf8(kAddressLabel), GroupBox1);
  lblAdr->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  search->addWidget(lblAdr);
  columns->addWidget(GroupBox1, 1);

  // The engines' log memo: hidden, so the engines add nothing to it.
  Memo1 = Named<QPlainTextEdit>("Memo1", central);
  Memo1->setPlainText(QStringLiteral("Memo1"));
  Memo1->hide();

  // Bus group.
  GroupBox2 = Named<QGroupBox>("GroupBox2", QString::fromUtf8(kBusGroup), central);
  auto* bus = new QVBoxLayout(GroupBox2);
  auto* portRow = new QHBoxLayout();
  Label1 = Named<QLabel>("Label1", QString::fromUtf8(kSerialPort), GroupBox2);
  cbCOM = Named<QComboBox>("cbCOM", GroupBox2);
  cbCOM->setMinimumWidth(200);
  btnRefresh = Named<QPushButton>("btnRefresh", QString::fromUtf8(kRefresh), GroupBox2);
  portRow->addWidget(Label1);
  portRow->addWidget(cbCOM, 1);
  portRow->addWidget(btnRefresh);
  bus->addLayout(portRow);
  rgSpeed = new TRadioGroup(QString::fromUtf8(kSpeedGroup), SpeedItems(), 6, GroupBox2);
  rgSpeed->setObjectName(QStringLiteral("rgSpeed"));
  // Index 4 is the fifth speed; cbSpeed starts there too, and btnCfgConnectClick resets cbSpeed to
  // it.
  rgSpeed->SetItemIndex(4);
  bus->addWidget(rgSpeed);
  auto* addressRow = new QHBoxLayout();
  rgAddressType = new TRadioGroup(QString::fromUtf8(kAddressTypeGroup),
                                  {QString::fromUtf8(kPrimary), QString::fromUtf8(kSecondary)}, 1, GroupBox2);
  rgAddressType->setObjectName(QStringLiteral("rgAddressType"));
  // Item 0 is primary addressing, as rgAddressTypeClick and btnCfgConnectClick read it.
  rgAddressType->SetItemIndex(0);
  addressRow->addWidget(rgAddressType);
  gbAdres = Named<QGroupBox>("gbAdres", QString::fromUtf8(kAddressGroup), GroupBox2);
  auto* adres = new QVBoxLayout(gbAdres);
  // Created with room for 8 digits; FormCreate then applies the primary limit of 3.
  edAddress = AddressEdit("edAddress", 8, gbAdres);
  adres->addWidget(edAddress);
  addressRow->addWidget(gbAdres);
  auto* connectButtons = new QVBoxLayout();
  btnCfgConnect = Named<QPushButton>("btnCfgConnect", QString::fromUtf8(kConnect), GroupBox2);
  btnCfgDisconnect = Named<QPushButton>("btnCfgDisconnect", QString::fromUtf8(kDisconnect), GroupBox2);
  // Disconnect is offered only while a meter connection is up.
  btnCfgDisconnect->setEnabled(false);
  connectButtons->addWidget(btnCfgConnect);
  connectButtons->addWidget(btnCfgDisconnect);
  addressRow->addLayout(connectButtons);
  bus->addLayout(addressRow);

  // Configure group (shown once a meter has identified itself).
  gbCFG = Named<QGroupBox>("gbCFG", QString::fromUtf8(kConfigureGroup), GroupBox2);
  auto* cfg = new QGridLayout(gbCFG);
  btnSetBasicAddress = Named<QPushButton>("btnSetBasicAddress", QString::fromUtf8(kSetBasicAddress), gbCFG);
  edBasicAddress = AddressEdit("edBasicAddress", 3, gbCFG);
  btnSetExtendedAddress =
      Named<QPushButton>("btnSetExtendedAddress", QString::fromUtf8(kSetExtendedAddress), gbCFG);
  edExtendedAddress = AddressEdit("edExtendedAddress", 8, gbCFG);
  btnSetSpeed = Named<QPushButton>("btnSetSpeed", QString::fromUtf8(kSetSpeed), gbCFG);
  cbSpeed = Named<QComboBox>("cbSpeed", gbCFG);
  cbSpeed->addItems(SpeedItems());
  cbSpeed->setCurrentIndex(4);
  btnSetTime = Named<QPushButton>("btnSetTime", QString::fromUtf8(kSetTime), gbCFG);
  // Item 0 uses the system time and item 1 the pickers; their visibility is set by rgTimeClick at
  // each connect, while the whole group is still hidden.
  rgTime = new TRadioGroup(QString(), {QString::fromUtf8(kTimeSystem), QString::fromUtf8(kTimeDefined)}, 2, gbCFG);
  rgTime->setObjectName(QStringLiteral("rgTime"));
  rgTime->SetItemIndex(0);
  dtpDate = Named<QDateEdit>("dtpDate", gbCFG);
  dtpDate->setDisplayFormat(QStringLiteral("dd-MM-yyyy"));
  dtpTime = Named<QTimeEdit>("dtpTime", gbCFG);
  dtpTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  // Column 0 holds the buttons and columns 1 to 2 their values; the date and time pickers share
  // row 4 under the time choice.
  cfg->addWidget(btnSetBasicAddress, 0, 0);
  cfg->addWidget(edBasicAddress, 0, 1, 1, 2);
  cfg->addWidget(btnSetExtendedAddress, 1, 0);
  cfg->addWidget(edExtendedAddress, 1, 1, 1, 2);
  cfg->addWidget(btnSetSpeed, 2, 0);
  cfg->addWidget(cbSpeed, 2, 1, 1, 2);
  cfg->addWidget(btnSetTime, 3, 0);
  cfg->addWidget(rgTime, 3, 1, 1, 2);
  cfg->addWidget(dtpDate, 4, 1);
  cfg->addWidget(dtpTime, 4, 2);
  // Hidden before it is added, so the first layout already treats it as hidden, with its room
  // kept.
  gbCFG->hide();
  bus->addWidget(gbCFG);
  // The configure group and the pickers keep their room while hidden: the
  // window is laid out once for both states, connected or not, and neither
  // grows nor moves its columns when they show.
  for (QWidget* w : std::initializer_list<QWidget*>{gbCFG, dtpDate, dtpTime}) KeepRoomWhenHidden(w);
  // The stretch keeps the bus group's controls at the top when the search column is taller.
  bus->addStretch(1);
  columns->addWidget(GroupBox2);

  setWindowTitle(QString::fromUtf8(kCaption));
  // Border icons: system menu and minimise.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
}
