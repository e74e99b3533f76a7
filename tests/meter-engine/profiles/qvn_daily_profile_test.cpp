// The maker's daily profile read from a simulated zUQ meter.
#include <fstream>
#include <sstream>

#include "tests/meter-engine/profiles/profile_fixture.h"

namespace iectest {
namespace {

using corvant::sim::DailyProfileConfig;

class QvnDailyProfile : public ProfileFixture {
 protected:
  void SetUp() override {}
  void Meter(platform::TDateTime clock, DailyProfileConfig daily = TenBlocks()) {
    SignOn(IecPreset(IecFamily::Maker), clock);
    mem->SetDaily(daily);
  }
  static DailyProfileConfig TenBlocks() {
    DailyProfileConfig d;
    d.blocks = 10;
    d.configWord = 3;
    d.periodIn1101 = true;  // a zUQ from 2.00 on tells its period in 110.1
    return d;
  }
};

TEST_F(QvnDailyProfile, OneDay) {
  Meter(DT(2013, 3, 6, 10, 7, 30));
  Read(0, DT(2013, 3, 5), DT(2013, 3, 5));
  for (auto& a : mem->Asked) std::cerr << a << "\n";
  for (auto& l : log) std::cerr << l << "\n";
  ASSERT_EQ(readouts.size(), 1u);
  std::cerr << readouts[0];
}

}  // namespace
}  // namespace iectest
