/*
 * Tests how port numbers map to serial device names and how the catalogue of placed ports behaves.
 * Device names map to numbers by a fixed rule, with or without the /dev/ prefix: ttyS n gives n+1,
 * ttyUSB n gives 101+n, and ttyACM n gives 201+n. Numbers 1 to 300 map back to names. Place links
 * a number to a device, Unplace removes the link, and List, DeviceFor and NumberFor read the
 * links. The fixture gives each test its own pseudo-terminal and unplaces its number afterwards.
 */
#include "platform/qt/port_catalogue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/pty.h"
#include "platform/qt/qt_port.h"
#include "qt_test_support.h"

namespace {

using platform::qt::PortCatalogue;

TEST(PortNumberRule, DeviceNamesMapToNumbers) {
  // Worked cases: ttyUSB3 gives 101+3 = 104 and ttyACM12 gives 201+12 = 213. A leading zero, a
  // missing or non-numeric index, or any other device family yields no number.
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"/dev/ttyS0", 1},     {"ttyS3", 4},          {"ttyS99", 100},      {"/dev/ttyUSB0", 101},
      {"/dev/ttyUSB3", 104}, {"ttyACM0", 201},      {"/dev/ttyACM12", 213},
      {"ttyS100", std::nullopt},  // beyond the ttyS range: would collide with ttyUSB0
      {"ttyS01", std::nullopt},   {"ttyUSB", std::nullopt}, {"ttyUSBx", std::nullopt},
      {"/dev/pts/7", std::nullopt}, {"ttyAMA0", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(PortCatalogue::NumberForDeviceName(name), number) << name;
}

TEST(PortNumberRule, NumbersMapBackToDeviceNames) {
  // Each number must come back from its own device name. 300 is the top of the rule's range
  // (ttyACM99), so 0 and 301 have no name.
  for (int n : {1, 4, 100, 101, 104, 201, 300}) {
    const auto device = PortCatalogue::DeviceNameForNumber(n);
    ASSERT_TRUE(device) << n;
    EXPECT_EQ(PortCatalogue::NumberForDeviceName(*device), n);
  }
  EXPECT_EQ(PortCatalogue::DeviceNameForNumber(0), std::nullopt);
  EXPECT_EQ(PortCatalogue::DeviceNameForNumber(301), std::nullopt);
}

// A number of its own per test process, so parallel test runs do not meet.
class PlacedPort : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_test::EnsureApp();
    pty = platform::OpenPty();
  }
  void TearDown() override {
    PortCatalogue::Unplace(number);
    platform::ClosePty(pty);
  }
  // getpid() % 4000 keeps the number within 5000..8999, above the rule's 1..300. For example, pid
  // 12345 gives 5345.
  const int number = 5000 + static_cast<int>(::getpid() % 4000);
  platform::PtyPair pty;
};

TEST_F(PlacedPort, PlacedPtyIsListedWithItsDescriptionAndResolvesBothWays) {
  ASSERT_TRUE(PortCatalogue::Place(number, pty.slavePath));
  const auto list = PortCatalogue::List();
  const auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.number == number; });
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->device, pty.slavePath);
  // substr(5) drops the five characters of "/dev/" from the slave path.
  EXPECT_EQ(it->description, pty.slavePath.substr(5) + " (placed)");  // "pts/7 (placed)"
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.number < b.number; }));
  EXPECT_EQ(PortCatalogue::DeviceFor(number), pty.slavePath);
  EXPECT_EQ(PortCatalogue::NumberFor(pty.slavePath), number);

  PortCatalogue::Unplace(number);
  EXPECT_EQ(PortCatalogue::DeviceFor(number), std::nullopt);
  EXPECT_EQ(PortCatalogue::NumberFor(pty.slavePath), std::nullopt);
}

// A link left behind for the same device under another number (its program
// ended without taking it away, and the pseudo-terminal's name came round
// again) gives way: the device resolves to the number it was placed on.
TEST_F(PlacedPort, AStaleLinkToTheSameDeviceGivesWay) {
  // Adding 4000 puts the stale number in 9000..12999, outside every process's own range. The test
  // unplaces it itself because TearDown removes only number.
  const int stale = number + 4000;
  ASSERT_TRUE(PortCatalogue::Place(stale, pty.slavePath));
  ASSERT_TRUE(PortCatalogue::Place(number, pty.slavePath));
  EXPECT_EQ(PortCatalogue::NumberFor(pty.slavePath), number);
  EXPECT_EQ(PortCatalogue::DeviceFor(stale), std::nullopt);
  PortCatalogue::Unplace(stale);
}

TEST_F(PlacedPort, PlacingAgainReplacesTheLinkAndAVanishedTargetIsNotListed) {
  platform::PtyPair other = platform::OpenPty();
  ASSERT_TRUE(PortCatalogue::Place(number, pty.slavePath));
  ASSERT_TRUE(PortCatalogue::Place(number, other.slavePath));
  EXPECT_EQ(PortCatalogue::DeviceFor(number), other.slavePath);

  // A link to a path that does not exist is still placed, but DeviceFor resolves it to nothing and
  // List leaves it out.
  ASSERT_TRUE(PortCatalogue::Place(number, "/dev/corvant-gone"));
  EXPECT_EQ(PortCatalogue::DeviceFor(number), std::nullopt);
  const auto list = PortCatalogue::List();
  EXPECT_TRUE(std::none_of(list.begin(), list.end(), [&](const auto& e) { return e.number == number; }));
  platform::ClosePty(other);
}

TEST_F(PlacedPort, PortOpensByItsPlacedNumber) {
  ASSERT_TRUE(PortCatalogue::Place(number, pty.slavePath));
  // The port is opened by number alone, so it must find the device through the catalogue. The
  // bytes then arrive on the pseudo-terminal's master side.
  platform::qt::QtPort port;
  port.SetComNumber(number);
  port.Open();
  EXPECT_EQ(port.DevicePath(), pty.slavePath);
  port.PutString("hi");
  EXPECT_EQ(platform::ReadWithTimeout(pty.masterFd, 2, 1000), "hi");
}

TEST(PortCatalogueList, EveryListedPortMatchesTheRuleOrIsPlaced) {
  qt_test::EnsureApp();
  for (const auto& e : PortCatalogue::List()) {
    SCOPED_TRACE(e.device);
    // A placed entry may carry any number, so only entries outside the catalogue are checked
    // against the naming rule.
    const bool placed = e.description.ends_with(" (placed)");
    if (!placed) {
      EXPECT_EQ(PortCatalogue::NumberForDeviceName(e.device), e.number);
    }
    EXPECT_FALSE(e.description.empty());
  }
}

}  // namespace
