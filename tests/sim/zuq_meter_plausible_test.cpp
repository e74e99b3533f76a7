// The zUQ meter that meter-sim serves: data of a meter in service, a clock
// that runs and a profile that follows it.
#include "tests/sim/zuq_meter_plausible.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/sim/sim_platform.h"

namespace sim {
namespace {

constexpr std::uint32_t kQuarter = 900;

class PlausibleZuqTest : public ::testing::Test {
 protected:
  // 2026-12-12 21:37:10 standard time.
  const std::uint32_t clock = ZuqMeterSeconds(platform::EncodeDate(2026, 12, 12) + platform::EncodeTime(21, 37, 10, 0));
  platform::sim::SimPlatform p;
  ZuqMeter meter{p, 1};

  void SetUp() override { LoadPlausibleZuq(meter, 12345, clock); }

  std::uint32_t Newest() const { return meter.GetProfileRecord(meter.ProfileIndex()).stamp; }
  // Every record of the ring, from the newest back, one quarter hour apart.
  void ExpectRingEndsAt(std::uint32_t newest) const {
    for (int age = 0; age < ZuqMeter::kRingSize; ++age) {
      const int index = (meter.ProfileIndex() - age + ZuqMeter::kRingSize) % ZuqMeter::kRingSize;
      ASSERT_EQ(meter.GetProfileRecord(index).stamp, newest - static_cast<std::uint32_t>(age) * kQuarter) << age;
    }
  }
};

TEST_F(PlausibleZuqTest, MeterSecondsAreStandardTimeAfter2000) {
  EXPECT_EQ(ZuqMeterSeconds(platform::EncodeDate(2000, 1, 2)), 86400u);
  // Summer time runs an hour ahead of the meter.
  EXPECT_EQ(ZuqMeterSeconds(platform::EncodeDate(2017, 7, 1) + platform::EncodeTime(12, 0, 0, 0)) % 86400, 11u * 3600);
  EXPECT_EQ(ZuqMeterSeconds(platform::EncodeDate(1999, 12, 31)), 0u);
}

TEST_F(PlausibleZuqTest, ProfileRingIsFullAndEndsWithTheLastQuarterBeforeTheClock) {
  EXPECT_EQ(meter.Clock(), clock);
  EXPECT_EQ(Newest(), clock / kQuarter * kQuarter);
  ExpectRingEndsAt(Newest());
  // Consumption all day, some export around noon, reactive energy always.
  std::uint32_t imported = 0, exported = 0, reactive = 0;
  for (int age = 0; age < 96; ++age) {
    const auto& r = meter.GetProfileRecord((meter.ProfileIndex() - age + ZuqMeter::kRingSize) % ZuqMeter::kRingSize);
    imported += r.channels[0];
    exported += r.channels[1];
    reactive += r.channels[2];
  }
  EXPECT_GT(imported, 0u);
  EXPECT_GT(exported, 0u);
  EXPECT_GT(reactive, 0u);
}

TEST_F(PlausibleZuqTest, ClockRunsAndClosesTheQuartersItPasses) {
  const std::uint32_t first = Newest();
  AdvancePlausibleZuq(meter, 1);
  EXPECT_EQ(meter.Clock(), clock + 1);
  EXPECT_EQ(Newest(), first);
  AdvancePlausibleZuq(meter, 2 * kQuarter);  // two more quarters end
  EXPECT_EQ(meter.Clock(), clock + 1 + 2 * kQuarter);
  EXPECT_EQ(Newest(), first + 2 * kQuarter);
  ExpectRingEndsAt(first + 2 * kQuarter);
  // The online values carry the time of the clock.
  EXPECT_EQ(static_cast<std::uint32_t>(meter.InputRegister(101)) << 16 | meter.InputRegister(102), meter.Clock());
}

TEST_F(PlausibleZuqTest, ClockSetByTheProgramIsFollowed) {
  // Forward by two days: the quarters in between are written.
  meter.SetClock(clock + 2 * 86400);
  AdvancePlausibleZuq(meter, 0);
  EXPECT_EQ(Newest(), (clock + 2 * 86400) / kQuarter * kQuarter);
  ExpectRingEndsAt(Newest());
  // Forward by years: the whole ring is new.
  meter.SetClock(clock + 3 * 365 * 86400);
  AdvancePlausibleZuq(meter, 0);
  EXPECT_EQ(Newest(), (clock + 3 * 365 * 86400) / kQuarter * kQuarter);
  ExpectRingEndsAt(Newest());
  // Back by a day: nothing is written until the clock passes the newest record.
  const std::uint32_t newest = Newest();
  meter.SetClock(newest - 86400);
  AdvancePlausibleZuq(meter, 60);
  EXPECT_EQ(Newest(), newest);
  EXPECT_EQ(meter.Clock(), newest - 86400 + 60);
}

TEST_F(PlausibleZuqTest, FactorsAndVersionAreRealAndTheAccountReadable) {
  for (std::uint16_t reg : {601, 604, 605, 606, 607, 608}) EXPECT_NE(meter.InputRegister(reg), 0) << reg;
  const std::uint16_t firmware = meter.InputRegister(4 + 7);  // device information bytes 14..15
  EXPECT_NE(firmware, 0);
  std::string account;
  for (std::uint16_t reg = 4 + 9; reg < 4 + 14; ++reg) {  // bytes 18..27
    account += static_cast<char>(meter.InputRegister(reg) >> 8);
    account += static_cast<char>(meter.InputRegister(reg) & 0xFF);
  }
  EXPECT_EQ(account.size(), 10u);
  for (char c : account) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << account;
  EXPECT_NE(account.find("12345"), std::string::npos);
}

}  // namespace
}  // namespace sim
