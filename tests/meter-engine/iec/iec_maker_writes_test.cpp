// Writes to the maker's meters once the dynamic password is accepted: a zUQ's
// clock write goes out character by character with 5 ms between them, and a
// UQR's "W1U()" carries the password derived from the seed, masked in the logs.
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

// The thread blocks 5 ms after each character, so the frame reaches the
// meter 5 ms per character later than an ordinary write sent the same way.
TEST_F(IecMakerWrites, ZuqClockWriteGoesCharacterByCharacter) {
  SignOn("zUQ-12345678-VP03.12");
  struct Sent {
    std::string command, frame;
    double delayMs = 0;
  } writes[] = {{"W1A(1)", Framed('\x01', "W1\x02" "A(1)")}, {"W1Z(12:00:00)", Framed('\x01', "W1\x02Z(12:00:00)")}};
  for (Sent& w : writes) {
    arrivals.clear();
    completed.clear();
    const std::uint64_t asked = sim.NowMicros();
    ASSERT_TRUE(lzqj->SendCommand(w.command));
    ASSERT_TRUE(sim.RunUntil([&] { return !completed.empty(); }, 30000));
    EXPECT_EQ(completed, std::vector<std::string>{w.command});
    std::string got;
    for (const auto& a : arrivals) got.push_back(static_cast<char>(a.byte));
    EXPECT_EQ(Hex(got), Hex(w.frame));
    ASSERT_FALSE(arrivals.empty());
    w.delayMs = (arrivals.back().micros - asked) / 1000.0;
  }
  EXPECT_NEAR(writes[1].delayMs - writes[0].delayMs, 5.0 * writes[1].frame.size(), 15);
  EXPECT_EQ(iec->Written("Z"), "12:00:00");
}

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
