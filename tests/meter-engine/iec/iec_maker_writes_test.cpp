// A write to the maker's meter once the dynamic password is accepted: a UQR's
// "W1U()" carries the password derived from the seed of the sign-on, the
// meter takes it, and the logs keep it hidden.
#include "tests/meter-engine/iec/iec_fixture.h"

namespace iectest {
namespace {

constexpr std::int32_t kOffset = 23456, kModulus = 54321;

class IecMakerWrites : public IecFixture {
 protected:
  // A maker's meter in the writing mode, signed on with the converted seed.
  void SignOn(const std::string& type) {
    IecMeterConfig cfg = IecPreset(IecFamily::Maker);
    cfg.type = type;
    cfg.seedOffset = kOffset;
    cfg.seedModulus = kModulus;
    MakeMeter(cfg);
    MakeIecEngine(lcmRRW);
    lzqj->SetPasswordOffset(kOffset);
    lzqj->SetPasswordModulus(kModulus);
    lzqj->Connect();
    ASSERT_TRUE(sim.RunUntil([&] { return connects == 1 && lzqj->MachineState == 1; }, 60000));
    ASSERT_TRUE(Logged("Status: Connected13 [ms_WaitForAcceptDynamicPass]"));
    ASSERT_EQ(iec->GetAccess(), IecMeter::Access::Write);
  }
};

TEST_F(IecMakerWrites, UqrPasswordWriteCarriesTheDerivedPassword) {
  SignOn("UQR-12345678-VP03.12");
  ASSERT_EQ(lzqj->typek, "UQR");
  const std::string derived =
      corvant::sim::IecConvertSeed(corvant::sim::IecConvertSeed(iec->Config().seed, kOffset, kModulus), kOffset,
                                   kModulus);
  ASSERT_EQ(lzqj->PassToU, derived);
  ASSERT_TRUE(lzqj->SendCommand("W1U()"));
  ASSERT_TRUE(sim.RunUntil([&] { return !completed.empty(); }, 30000));
  EXPECT_EQ(iec->Written("U"), derived);
  EXPECT_EQ(CountRequests(Framed('\x01', "W1\x02U(" + derived + ")")), 1);
  for (const auto& l : log) EXPECT_EQ(l.find(derived), std::string::npos) << l;
  for (const auto& l : memo.Lines()) EXPECT_EQ(l.find(derived), std::string::npos) << l;
  EXPECT_TRUE(LoggedContaining("W1U("));
}

}  // namespace
}  // namespace iectest
