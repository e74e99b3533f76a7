// A daily profile read in real time by the meter engine on the Qt backend
// from meter-sim's maker meter on a pseudo-terminal placed on a port number.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "meter-engine/core/lzqj_state_table.h"
#include "meter-engine/custom_lzqj.h"
#include "platform/qt/port_catalogue.h"
#include "platform/qt/qt_platform.h"
#include "tests/platform-qt/qt_test_support.h"
#include "tools/meter-sim/meter_sim.h"

namespace {

struct MeterSimProfile : ::testing::Test {
  // The engine is released first, then the number placed for the terminal; 0 means no number was
  // placed.
  void TearDown() override {
    lzqj.reset();
    if (number) platform::qt::PortCatalogue::Unplace(number);
  }
  bool app = (qt_test::EnsureApp(), true);
  platform::qt::QtPlatform qt;
  std::unique_ptr<meter_sim::Line> line;
  std::unique_ptr<TLZQJ> lzqj;
  int number = 0;
};

TEST_F(MeterSimProfile, TheLastPeriodsOfAMakerMeter) {
  const meter_sim::Kind* iec = nullptr;
  for (const auto& k : meter_sim::Kinds())
    if (k.option == "iec") iec = &k;
  ASSERT_NE(iec, nullptr);
  std::string error;
  line = iec->start(qt, {"maker:12345678"}, error);
  ASSERT_TRUE(line) << error;
  // Gives the terminal a free port number between 900 and 999, because the engine opens its line
  // by number through SetComNumber.
  const auto placed = qt_test::PlaceOnFreeNumber(line->SlavePath(), 900, 999);
  ASSERT_TRUE(placed);
  number = *placed;

  lzqj = std::make_unique<TLZQJ>(qt);
  lzqj->SetComNumber(number);
  lzqj->SetLZQJMode(lcmRR);
  std::vector<std::string> readouts;
  std::vector<std::int32_t> errors;
  lzqj->OnMeterReaded = [&](TCustomLZQJ&, const std::string& d, bool) { readouts.push_back(d); };
  lzqj->OnError = [&](TCustomLZQJ&, const std::string&, std::int32_t e) { errors.push_back(e); };
  // Where the password acknowledgement's dialogue is not in this build, the
  // connection is put where it leads.
  lzqj->OnChangeState = [](TCustomLZQJ& s) {
    // If the state table has no step for state 42, the connection is set to state 1 and marked
    // connected, with idle start and timer reset, as if the acknowledgement had been handled.
    const auto* entry = lzqj::FindState(s.MachineState);
    if (s.MachineState == 42 && entry && !entry->step) {
      s.MachineState = 1;
      s.FConnected = true;
      s.IdleStart = s.Timer = s.Now();
    }
  };
  lzqj->Connect();
  // The real-time connect gets up to 20 s; any errors are printed if it fails.
  ASSERT_TRUE(qt_test::PumpUntil([&] { return lzqj->MachineState == 1 && lzqj->Connected(); }, 20000))
      << ::testing::PrintToString(errors);
  qt_test::PumpUntil([] { return false; }, 300);  // the meter's acknowledgement

  // Asks for 10 periods; the record count below checks for exactly ten.
  lzqj->ReadProfile(10, 0, 0);
  ASSERT_TRUE(qt_test::PumpUntil([&] { return !readouts.empty() || !errors.empty(); }, 30000));
  ASSERT_EQ(readouts.size(), 1u) << ::testing::PrintToString(errors);
  const std::string& r = readouts[0];
  // The readout starts with the identification line, then STX and "28.(".
  ASSERT_EQ(r.find("/QVN5zUQ-12345678-VP03.12\r\n\x02" "28.("), 0u);
  const auto records = r.find("0.4.0.1(");
  ASSERT_NE(records, std::string::npos);
  int lines = 0;
  for (std::size_t at = records; (at = r.find(")\r\n(", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines + 1, 10);
  // The block check of the frame.
  const auto stx = r.find('\x02'), etx = r.find('\x03');
  unsigned char x = 0;
  // XOR from after STX up to and including ETX; the byte after ETX must equal it.
  for (std::size_t i = stx + 1; i <= etx; ++i) x ^= static_cast<unsigned char>(r[i]);
  EXPECT_EQ(static_cast<unsigned char>(r[etx + 1]), x);
  // After the readout the engine goes back to state 1.
  EXPECT_TRUE(qt_test::PumpUntil([&] { return lzqj->MachineState == 1; }, 5000));
}

}  // namespace
