// The register table of an old UQR meter in a full readout.
#include "tests/meter-engine/profiles/profile_fixture.h"
#include "tests/sim/iec_meter.h"

namespace iectest {
namespace {

using Strings = std::vector<std::string>;

class RegisterTable : public ProfileFixture {
 protected:
  // An old UQR asked for a full readout: the sign-on turns the mode into
  // lcmRR, and the accepted password leads to the register table.
  void SetUp() override {
    IecMeterConfig cfg = IecPreset(IecFamily::Maker);
    cfg.type = "UQR-12345678-V01.50";
    Prepare(cfg, DT(2013, 3, 6, 10, 7, 30), lcmFR);
    mem->SetOldRegisters(true);
  }
};

TEST_F(RegisterTable, AFullReadoutAsksEveryRegisterAndTheProfileRecords) {
  lzqj->Connect();
  sim.RunUntil([&] { return !readouts.empty() || !errors.empty(); }, 3600000);
  EXPECT_EQ(lzqj->trybuqra, "lcmFR");
  EXPECT_TRUE(Logged("Status: Connected13 [ms_WaitForAcceptDynamicPass]"));
  EXPECT_TRUE(Saw(45));
  Strings expected{"R1T()", "R1K()", "R1E0()", "R1E1()", "R1E2()", "R1E3()", "R1E4()", "R1P()"};
  for (const char* m : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C"}) {
    expected.push_back(std::string("R1Z(0;") + m + ")");
    expected.push_back(std::string("R1Z(1;") + m + ")");
  }
  for (const char* r : {"R1S0()", "R1S1()", "R1C0()", "R1C1()", "R1C2()", "R1C3()", "R1W()", "R1R()"})
    expected.push_back(r);
  ASSERT_EQ(expected.size(), 40u);
  for (int i = 0; i < 224; ++i) {
    const std::string n = std::to_string(100000 + 15 * i).substr(1);
    expected.push_back("R1QI(" + n + ";F)");
  }
  EXPECT_EQ(mem->Asked, expected);
  EXPECT_EQ(lzqj->MaxTries(), 10);
  ASSERT_EQ(readouts.size(), 1u);
  const std::string& r = readouts[0];
  // The first line of the data list is the identification line as it came,
  // with its CR LF; the table follows it after one more CR LF.
  EXPECT_EQ(r.find("/QVN5UQR-12345678-V01.50\r\n\r\n\x02" "T(0001.5)\r\nK(0001.5)\r\n"), 0u);
  // The records follow the registers without their end marks, "!" only once at the end.
  EXPECT_NE(r.find("R(0001.5)\r\n(00000)"), std::string::npos);
  EXPECT_NE(r.find("(03359)(", 0), std::string::npos);
  EXPECT_EQ(r.find("!"), r.size() - 7);  // "!" CR LF ETX, the check, CR LF
  EXPECT_TRUE(RunUntilDisconnected(60000));
}

// After the last try the reading ends in every mode, here in lcmRR.
TEST_F(RegisterTable, SilenceEndsTheReadingAfterTheLastTry) {
  // The meter acknowledges the password and then falls silent.
  iec->OnRequest = [this](const std::string& m) {
    requests.push_back(m);
    if (m.rfind("\x01P2", 0) == 0) iec->SetSilent(true);
  };
  lzqj->Connect();
  sim.RunUntil([&] { return !errors.empty() && lzqj->MachineState != 67; }, 600000);
  EXPECT_EQ(errors.front(), leNoResponse);
  EXPECT_TRUE(Logged("Error: leNoResponse [ms_WaitForRegistryTable]"));
  EXPECT_EQ(std::count(errors.begin(), errors.end(), leNoResponse), 1);
  EXPECT_TRUE(RunUntilDisconnected(60000));
  EXPECT_EQ(ArrivalTimesOf("\x01R1\x02T()\x03").size(), 10u);  // MaxTries of a full readout
}

}  // namespace
}  // namespace iectest
