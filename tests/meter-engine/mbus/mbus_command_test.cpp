// The SND_UD configuration commands on a standing link: the frames byte for
// byte, the meter's acknowledgement, the repeats of an unanswered command and
// the broadcast clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "platform/datetime.h"
#include "tests/meter-engine/mbus_link_fixture.h"

namespace mbus_link_test {
namespace {

// The worked moment for the clock frames: 15 July 2013, 14:05:09.
const platform::TDateTime kJuly15 = platform::EncodeDateTime({2013, 7, 15, 14, 5, 9, 0});

// One configuration command: the addressing it is asked under, how it is asked for, its expected
// frame and what the meter must hold once it has acknowledged.
struct CommandCase {
  const char* name;
  TMBusAddr addr;
  // Calls the engine setter that builds and sends the command.
  std::function<void(TCustomLZQJ&)> send;
  // Hex of the expected frame, bytes separated by single spaces.
  std::string frame;
  // What the meter holds once it has acknowledged.
  std::function<bool(corvant::sim::MBusMeter&)> applied;
};

// Built fresh on every call; the test parameter is an index into this list, used by C(), by the
// Range and by the name generator, so the list must come out the same each time.
std::vector<CommandCase> Cases() {
  return {
      {"BasicAddressPrimary", atBasic, [](TCustomLZQJ& c) { c.SetMBusBasicAddress(5); },
       "68 06 06 68 53 01 51 01 7A 05 25 16", [](corvant::sim::MBusMeter& m) { return m.PrimaryAddress() == 5; }},
      {"BasicAddressSecondary", atExtended, [](TCustomLZQJ& c) { c.SetMBusBasicAddress(5); },
       "68 06 06 68 53 FD 51 01 7A 05 21 16", [](corvant::sim::MBusMeter& m) { return m.PrimaryAddress() == 5; }},
      {"ExtendedAddress", atExtended, [](TCustomLZQJ& c) { c.SetMBusExtendedAddress(12345678); },
       "68 09 09 68 53 FD 51 0C 79 78 56 34 12 3A 16",
       [](corvant::sim::MBusMeter& m) { return m.SecondaryAddress() == 12345678; }},
      {"ExtendedAddressFive", atBasic, [](TCustomLZQJ& c) { c.SetMBusExtendedAddress(5); },
       "68 09 09 68 53 01 51 0C 79 05 00 00 00 2F 16", [](corvant::sim::MBusMeter& m) { return m.SecondaryAddress() == 5; }},
      {"Speed", atExtended, [](TCustomLZQJ& c) { c.SetMBusSpeed(2400); }, "68 03 03 68 53 FD BB 0B 16",
       [](corvant::sim::MBusMeter& m) { return m.Baud() == 2400; }},
      {"DateTime", atBasic, [](TCustomLZQJ& c) { c.SetMBusDTByAddr(kJuly15); },
       "68 0C 0C 68 53 01 51 02 6C AF 17 03 6D 09 05 0E 65 16", [](corvant::sim::MBusMeter& m) {
         // Seconds are not compared.
         const auto p = platform::DecodeDateTime(m.Clock());
         return p.year == 2013 && p.month == 7 && p.day == 15 && p.hour == 14 && p.minute == 5;
       }},
  };
}

class MBusCommandTest : public MBusLinkFixture, public ::testing::WithParamInterface<std::size_t> {
 protected:
  CommandCase C() { return Cases()[GetParam()]; }
  // A link idling against a meter with primary address 1; the secondary address and the meter
  // number given to the engine follow the addressing mode, so each case reaches the meter it
  // addresses.
  void Standing(TMBusAddr addr) {
    corvant::sim::MBusMeterConfig cfg;
    cfg.primaryAddress = 1;
    cfg.secondaryAddress = addr == atExtended ? 87654321 : 12345678;
    MakeMeter(cfg);
    MakeEngine(2400, addr == atExtended ? "87654321" : "1", addr, 3);
    ConnectToIdle();
    // Cleared after connecting, so Sent() holds only the command.
    EnginePort().ClearSentLog();
  }
};

TEST_P(MBusCommandTest, AcknowledgedCommandCompletesWithItsFrame) {
  const CommandCase c = C();
  Standing(c.addr);
  c.send(*lzqj);
  // The frame is built during the setter call itself, before any simulated time passes.
  EXPECT_EQ(Hex(lzqj->LastCommand), c.frame);
  // 137 while the acknowledgement is awaited, 136 once it has come, as the later checks show.
  EXPECT_EQ(lzqj->GetMachineState(), 137);
  ASSERT_TRUE(sim.RunUntil([&] { return !completed.empty(); }, 5000));
  EXPECT_EQ(Hex(completed.at(0)), c.frame);
  // Exactly one copy went out: the acknowledgement stopped any repeat.
  EXPECT_EQ(Hex(Sent()), c.frame);  // sent once
  sim.RunFor(5);
  EXPECT_EQ(lzqj->GetMachineState(), 136);
  EXPECT_TRUE(c.applied(*meter));
  EXPECT_TRUE(errors.empty());
}

TEST_P(MBusCommandTest, UnansweredCommandIsSentMaxTriesTimesThenMinusNine) {
  const CommandCase c = C();
  Standing(c.addr);
  // The meter hears commands but never answers.
  meter->SetSilent(true);
  std::vector<std::uint64_t> sendTimes;
  std::size_t seen = 0;
  c.send(*lzqj);
  const std::uint64_t start = sim.NowMicros();
  // The predicate runs between simulated steps and stamps the time whenever the sent log grows, so
  // each send is timed from the first.
  ASSERT_TRUE(sim.RunUntil(
      [&] {
        if (Sent().size() != seen) {
          seen = Sent().size();
          sendTimes.push_back(sim.NowMicros() - start);
        }
        return disconnects > 0;
      },
      10000));
  // Three identical copies of the command and no fourth before the error.
  EXPECT_EQ(Sent(), lzqj->LastCommand + lzqj->LastCommand + lzqj->LastCommand);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leTooManyTries});
  EXPECT_TRUE(completed.empty());
  EXPECT_TRUE(Logged("Error: leTooManyTries [ms_WaitForAcceptMBusCommand]"));
  // Each repeat follows the 190 ms response time-out and a 200 ms pause.
  ASSERT_EQ(sendTimes.size(), 3u);
  // Worked numbers: 190 + 200 = 390 ms per round, so the second send lands at 390 ms and the third
  // at 780 ms, each with a little slack.
  EXPECT_EQ(sendTimes[0], 0u);
  EXPECT_GE(sendTimes[1], 390000u);
  EXPECT_LT(sendTimes[1], 400000u);
  EXPECT_GE(sendTimes[2], 780000u);
  EXPECT_LT(sendTimes[2], 800000u);
}

// One instance per case, named by its name field.
INSTANTIATE_TEST_SUITE_P(Commands, MBusCommandTest, ::testing::Range<std::size_t>(0, Cases().size()),
                         [](const auto& info) { return std::string(Cases()[info.param].name); });

// The command is still accepted after the mode of an idling link was changed.
TEST_F(MBusLinkFixture, CommandIsAcceptedInAnyModeOfAStandingLink) {
  MakeMeter();
  MakeEngine(2400, "1");
  ConnectToIdle();
  lzqj->SetLZQJMode(lcmRU1);
  lzqj->SetMBusBasicAddress(9);
  ASSERT_TRUE(RunUntilState(136, 5000));
  EXPECT_EQ(completed.size(), 1u);
  EXPECT_EQ(meter->PrimaryAddress(), 9);
}

TEST_F(MBusLinkFixture, DisconnectInsideOnCommandCompletedEndsTheLink) {
  MakeMeter();
  MakeEngine(2400, "1");
  ConnectToIdle();
  // Disconnecting from inside the completion handler ends the link without an error.
  lzqj->OnCommandCompleted = [](TCustomLZQJ& s, const std::string&) { s.Disconnect(); };
  lzqj->SetMBusBasicAddress(9);
  ASSERT_TRUE(RunUntilDisconnected(5000));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(std::count(states.begin(), states.end(), 136), 1);  // only the first idle
}

// Each rejected argument throws before anything is sent, and the engine stays idle.
TEST_F(MBusLinkFixture, BadCommandArgumentsSendNothing) {
  MakeMeter();
  MakeEngine(2400, "1");
  ConnectToIdle();
  EnginePort().ClearSentLog();
  EXPECT_THROW(lzqj->SetMBusSpeed(19200), std::invalid_argument);
  // Nine digits are rejected here, while the eight of 12345678 pass in the cases above.
  EXPECT_THROW(lzqj->SetMBusExtendedAddress(100000000), std::invalid_argument);
  EXPECT_THROW(lzqj->SetMBusExtendedAddress(-1), std::invalid_argument);
  // With a non-numeric meter number the basic-address command throws as well.
  lzqj->SetMBusNo("abc");
  EXPECT_THROW(lzqj->SetMBusBasicAddress(3), std::invalid_argument);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(lzqj->GetMachineState(), 136);
  // The entry line is logged before the check throws.
  EXPECT_TRUE(Logged("Status: Wejście w SetMBusBasicAddress 3 [SetMBusBasicAddress]"));
}

TEST_F(MBusLinkFixture, SynchAllBroadcastsTheClockAndEndsAfterHalfASecond) {
  sim.SetWallClock(kJuly15);
  MakeMeter();
  MakeEngine(2400, "1");
  // Set before Connect, so the link only broadcasts the clock and then ends.
  lzqj->SetLZQJMode(lcmSynchAll);
  std::uint64_t completedAt = 0, sentAt = 0;
  // A fault that alters nothing: the filter passes every byte and only stamps the moment the first
  // one reaches the bus.
  platform::sim::LineFault watch;
  watch.filter = [&](std::uint8_t&) {
    if (sentAt == 0) sentAt = sim.NowMicros();  // the first byte reaches the bus
    return true;
  };
  line.SetFault(0, watch);
  lzqj->OnCommandCompleted = [&](TCustomLZQJ&, const std::string& c) {
    completed.push_back(c);
    completedAt = sim.NowMicros();
  };
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(5000));
  ASSERT_EQ(completed.size(), 1u);
  // Nine bytes as spaced hex are 9 × 3 − 1 = 26 characters.
  EXPECT_EQ(Hex(completed[0]).substr(0, 26), "68 0C 0C 68 53 FF 51 02 6C");
  EXPECT_EQ(Sent(), completed[0]);  // once, nothing repeated
  ASSERT_NE(sentAt, 0u);
  // Completion comes no sooner than 490 ms after the first byte reached the bus.
  EXPECT_GE(completedAt - sentAt, 490000u);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(Logged("Status: Wysyłanie rozkazu rozgłośnego [ms_MBusSynchronizeAll]"));
  // The meter takes the broadcast clock.
  const auto p = platform::DecodeDateTime(meter->Clock());
  EXPECT_EQ(p.year, 2013);
  EXPECT_EQ(p.day, 15);
}

TEST_F(MBusLinkFixture, BroadcastFrameOfTheWorkedMoment) {
  MakeEngine();
  // Opened by hand because no connection is made, so the frame GetDTFrame writes shows up in
  // Sent().
  lzqj->FComPort->Open();
  lzqj->GetDTFrame(kJuly15);
  // The DateTime case's moment with the address byte FF instead of 01; FF adds 0xFE to the sum,
  // which modulo 256 is −2, so the check byte drops from 65 to 63.
  EXPECT_EQ(Hex(lzqj->LastCommand), "68 0C 0C 68 53 FF 51 02 6C AF 17 03 6D 09 05 0E 63 16");
  EXPECT_EQ(Sent(), lzqj->LastCommand);
  EXPECT_EQ(log.back(), "Status: Ustawianie ramki: 15-07-2013 14:05:09 [GetDTFrame]");
  // Worked sums kept to the low byte: empty gives 0, 0xFF + 0x02 = 0x101 gives 0x01, and 0x80 +
  // 0x80 + 0x05 = 0x105 gives 0x05.
  EXPECT_EQ(TCustomLZQJ::MBusChecksum(""), 0);
  EXPECT_EQ(TCustomLZQJ::MBusChecksum(H({0xFF, 0x02})), 0x01);
  EXPECT_EQ(TCustomLZQJ::ArraySum(H({0x80, 0x80, 0x05})), 0x05);
}

}  // namespace
}  // namespace mbus_link_test

namespace mbus_link_test {
namespace {

// A command asked for while a readout of many telegrams still comes in waits
// for the last telegram and then goes out once: acknowledged, not repeated.
TEST_F(MBusLinkFixture, ACommandDuringTheReadoutWaitsForTheLineAndGoesOnce) {
  MakeMeter();
  const std::size_t telegrams = meter->TelegramCount();
  // At least ten telegrams, so the command is asked for while telegrams are still being requested.
  ASSERT_GE(telegrams, 10u);
  MakeEngine(2400, "1", atBasic, 3);
  lzqj->Connect();
  ASSERT_TRUE(sim.RunUntil([&] { return connects == 1; }, 10000));  // the first telegram named the meter
  sim.RunFor(300);
  ASSERT_EQ(lzqj->GetMachineState() == 134 || lzqj->GetMachineState() == 135, true);
  EnginePort().ClearSentLog();
  lzqj->SetMBusBasicAddress(9);
  ASSERT_TRUE(sim.RunUntil([&] { return !completed.empty() || !errors.empty(); }, 30000));
  // An extra half second in which any repeat of the command would show.
  sim.RunFor(500);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(completed.size(), 1u);
  // The BasicAddressPrimary frame with 09 in place of 05; the check byte rises by the same 4, from
  // 25 to 29.
  const std::string frame = H({0x68, 0x06, 0x06, 0x68, 0x53, 0x01, 0x51, 0x01, 0x7A, 0x09, 0x29, 0x16});
  EXPECT_EQ(Hex(completed[0]), Hex(frame));
  // Sent once, and only after the last telegram's request.
  const std::string sent = Sent();
  ASSERT_GE(sent.size(), frame.size());
  EXPECT_EQ(Hex(sent.substr(sent.size() - frame.size())), Hex(frame));
  // The first occurrence is the one at the end, so no earlier copy went out.
  EXPECT_EQ(sent.find(frame), sent.size() - frame.size());
  EXPECT_EQ(meter->PrimaryAddress(), 9);
  EXPECT_EQ(lzqj->GetMachineState(), 136);
  // A single data entry ending in "!\r\n": the command did not cut the readout.
  ASSERT_EQ(lzqj->DataList().size(), 1u);  // the readout is whole
  EXPECT_NE(lzqj->DataList()[0].find("!\r\n"), std::string::npos);
}

}  // namespace
}  // namespace mbus_link_test
