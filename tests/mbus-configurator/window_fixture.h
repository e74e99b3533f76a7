/*
 * Builds the configurator window offscreen over a simulated platform, with a SimLine placed on
 * port 3 whose B side carries an M-Bus bus, plus scripted message boxes and a temporary folder for
 * the INI file. Every port open passes through OpenFault, which sets the bus to that port's baud,
 * so a meter hears the master clean only at its own rate. A test adds meters, calls Open to build
 * and show the window, ticks search speeds, then runs a search in virtual time and reads back the
 * result lines. The destructor drops the window first and the meters next, while the bus, line and
 * simulation still exist.
 */
#pragma once
// The Corvant_MBus window offscreen, its engines on the simulation backend,
// simulated meters on a shared bus behind port 3 and scripted message boxes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QCheckBox>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "mbus-configurator/main_cfg.h"
#include "platform/sim/scripted_dialogs.h"
#include "platform/sim/sim_line.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/mbus_bus.h"
#include "tests/sim/mbus_meter.h"

namespace mbus_test {

// Creates the one QApplication of the process on first use. The offscreen platform is set only
// when QT_QPA_PLATFORM is unset, so the environment can choose another. argc and argv are static
// because QApplication needs them to stay valid for its whole lifetime.
inline void EnsureApp() {
  if (QCoreApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "mbus_configurator_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives until the process ends
}

// Splits the memo's text on newlines. An empty memo gives one empty string, not an empty vector.
inline std::vector<std::string> Lines(const QPlainTextEdit* memo) {
  std::vector<std::string> out;
  for (const QString& l : memo->toPlainText().split(QLatin1Char('\n'))) out.push_back(l.toStdString());
  return out;
}

}  // namespace mbus_test

class MbusWindowTest : public ::testing::Test {
 protected:
  static constexpr int kPort = 3;

  // Members are built in declaration order: sim, then line, then bus. The bus sits on the line's B
  // side and starts at 2400 baud.
  MbusWindowTest() : line(sim), bus(sim, line.B(), 2400) {
    mbus_test::EnsureApp();
    sim.PlaceLine(kPort, &line);
    // The bus converter passes whatever speed the master uses; each meter
    // hears it clean only at its own rate.
    sim.OpenFault = [this](const platform::Port& p) -> std::optional<platform::OpenErrorKind> {
      bus.SetBaud(p.Baud());
      return std::nullopt;
    };
    // Each time the window asks for ports, it gets whatever this vector holds. A test can change
    // it before Open or before Refresh.
    ports = {{kPort, "ttyS2 (symulowana magistrala)"}};
  }
  ~MbusWindowTest() override {
    window.reset();
    meters.clear();
  }

  // The meter number is the decimal text of the secondary address, for example 12345678 gives
  // "12345678". Each meter gets its own tap on the bus. The unique_ptr keeps the returned
  // reference valid as more meters are added.
  corvant::sim::MBusMeter& AddMeter(std::uint8_t primary, std::uint32_t baud, std::uint32_t secondary) {
    corvant::sim::MBusMeterConfig c;
    c.primaryAddress = primary;
    c.baud = baud;
    c.secondaryAddress = secondary;
    c.meterNumber = std::to_string(secondary);
    meters.push_back(std::make_unique<corvant::sim::MBusMeter>(sim, bus.AddTap(), c));
    return *meters.back();
  }

  // The port lister is a lambda over the current ports, so later edits to ports are seen. The INI
  // folder is the temporary directory. Assigning a new window destroys the previous one first.
  TfrmMainMbusConfig& Open() {
    window = std::make_unique<TfrmMainMbusConfig>(
        MbusWindowServices{sim, &dialogs, [this] { return ports; }, dir.path().toStdString()});
    window->show();
    return *window;
  }

  // cbSearch[i] is taken to be the box for mbus_texts_speeds()[i]. Speeds missing from the table
  // are ignored. Tick({2400, 9600}) checks boxes 3 and 5 and leaves the rest as they are.
  void Tick(std::initializer_list<int> speeds) {
    for (std::size_t i = 0; i < mbus_texts_speeds().size(); ++i)
      for (int s : speeds)
        if (mbus_texts_speeds()[i] == s) window->cbSearch[i]->setChecked(true);
  }
  static const std::array<int, 6>& mbus_texts_speeds() {
    static const std::array<int, 6> s = {300, 600, 1200, 2400, 4800, 9600};
    return s;
  }

  // Runs a search to its end (virtual time).
  bool RunSearch(std::uint32_t limitMs = 3000000) {
    // The search counts as finished once the start button is enabled again. The result is whether
    // that happened within limitMs of virtual time.
    window->btnStartSearch->click();
    return sim.RunUntil([&] { return window->btnStartSearch->isEnabled(); }, limitMs);
  }

  // rfind(prefix, 0) == 0 keeps only the lines that begin with the prefix.
  std::vector<std::string> Found() const {
    std::vector<std::string> out;
    for (const auto& l : mbus_test::Lines(window->memSearch))
      if (l.rfind("Adres podstawowy: ", 0) == 0) out.push_back(l);
    return out;
  }

  platform::sim::SimPlatform sim;
  platform::sim::SimLine line;
  corvant::sim::MBusBus bus;
  std::vector<std::unique_ptr<corvant::sim::MBusMeter>> meters;
  platform::sim::ScriptedDialogs dialogs;
  QTemporaryDir dir;
  std::vector<mbus_cfg::PortItem> ports;
  std::unique_ptr<TfrmMainMbusConfig> window;
};
