#pragma once
// The Corvant_Modbus window offscreen on the simulation backend, with a
// simulated zUQ meter on the RS-485 line of port 1 and scripted dialogs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "modbus-configurator/main_cfg.h"
#include "platform/sim/scripted_dialogs.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/platform-qt/qt_test_support.h"
#include "tests/sim/zuq_meter.h"

namespace main_cfg_test {

using platform::Parity;

// A fresh folder that plays the executable's folder.
inline std::string FreshDir(const std::string& name) {
  const auto dir = std::filesystem::path(CORVANT_BINARY_DIR) / "main_cfg_test" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

inline std::string Join(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

// Points the user's documents folder (as the desktop names it in
// user-dirs.dirs) at a folder of the test, and back again afterwards.
class DocumentsFolder {
 public:
  explicit DocumentsFolder(const std::string& root) : path_(root + "/Dokumenty") {
    const std::string config = root + "/config";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(path_);
    std::ofstream(config + "/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << path_ << "\"\n";
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }
  ~DocumentsFolder() {
    if (old_)
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::optional<std::string> old_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_test::EnsureApp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    appDir = FreshDir(name);
    documents = std::make_unique<DocumentsFolder>(appDir);
    p = std::make_unique<platform::sim::SimPlatform>(platform::sim::SimPlatform::kDefaultStartTick, appDir);
    p->SetWallClock(platform::EncodeDate(2017, 5, 10) + platform::EncodeTime(12, 0, 0, 0));
    w = std::make_unique<TfrmMainModbusConfig>(*p, dlg);
  }
  void TearDown() override {
    w.reset();
    meter.reset();
    if (line) p->RemoveLine(1);
    line.reset();
    documents.reset();
  }

  // A meter on port 1 with its own line settings. Its UART drops characters
  // that arrive with parity or framing errors, as a meter's does, so it
  // answers only a master with its own speed and frame.
  sim::ZuqMeter& PutMeter(std::uint8_t unit, std::uint32_t baud, Parity parity, std::uint16_t type = 521,
                          std::uint32_t serial = 42) {
    line = std::make_unique<platform::sim::SimLine>(*p);
    p->PlaceLine(1, line.get());
    meter = std::make_unique<sim::ZuqMeter>(*p, unit);
    meter->SetLine(baud, parity);
    meter->SetIdentification(type, serial);
    meter->AttachRtu(line->B());
    platform::Port& b = line->B();
    auto inner = b.OnTriggerAvail;
    b.OnLineError = [this](platform::LineError) { garbled = true; };
    b.OnTriggerAvail = [this, inner, &b](std::size_t n) {
      if (garbled) {
        garbled = false;
        b.FlushIn();
        return;
      }
      if (inner) inner(n);
    };
    return *meter;
  }

  std::vector<std::string> SearchLines() const {
    std::vector<std::string> lines;
    const QStringList all = w->Memo_Search->toPlainText().split('\n');
    for (const QString& l : all) lines.push_back(l.toStdString());
    return lines;
  }

  bool RunUntil(const std::function<bool()>& done, std::uint32_t limitMs) { return p->RunUntil(done, limitMs); }
  bool SearchRunning() const { return w->Button_StopSearch->isEnabled(); }

  void SelectBus(int speedIndex, int frameIndex, const std::string& address = "1") {
    w->RadioGroup_Speed->SetItemIndex(speedIndex);
    w->RadioGroup_InterfaceFrame->SetItemIndex(frameIndex);
    w->Edit_ConfigAddress->setText(QString::fromStdString(address));
  }
  // Connects with the bus settings chosen and waits for the identification.
  bool ConnectAndIdentify() {
    w->Button_ConfigConnect->click();
    return RunUntil([this] { return w->GroupBox_Readout->isVisibleTo(w.get()) || !dlg.shown.empty(); }, 60000) &&
           w->GroupBox_Readout->isVisibleTo(w.get());
  }
  bool Disconnected() const {
    return w->Button_ConfigConnect->isEnabled() && !w->Button_ConfigDisconnect->isEnabled() &&
           !w->GroupBox_Config->isVisibleTo(w.get()) && !w->GroupBox_Readout->isVisibleTo(w.get());
  }

  std::string appDir;
  std::unique_ptr<DocumentsFolder> documents;
  std::unique_ptr<platform::sim::SimPlatform> p;
  platform::sim::ScriptedDialogs dlg;
  std::unique_ptr<TfrmMainModbusConfig> w;
  std::unique_ptr<platform::sim::SimLine> line;
  std::unique_ptr<sim::ZuqMeter> meter;
  bool garbled = false;
};

}  // namespace main_cfg_test
