// The radio link behind TCP against a simulated link: the registration frames
// byte for byte, polls, acknowledgements wrong, longer or missing, frames split
// over chunks, joined in one chunk or spoiled, and a reading through data frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "meter-engine/radio/elester_frame.h"
#include "tests/meter-engine/links/links_fixture.h"
#include "tests/sim/radio_link.h"

namespace linkstest {
namespace {

// The three registration frames in the order the engine must send them; joined with single spaces
// they must equal the hex of every byte sent before the idle state.
const char* const kRegistration[] = {
    "F1 00 00 00 00 00 04 00 01 03 00 00 73 E3 F2",
    "F1 00 00 00 00 00 04 00 01 04 00 00 76 6F F2",
    "F1 00 00 00 00 00 04 00 01 05 00 00 AA 35 F2",
};

// Puts the simulated radio link on the socket the TCP server accepts, with its far side on pipe A,
// so the engine reaches whatever sits on pipe B through the link.
class RadioRegistration : public LinksFixture {
 protected:
  // The link is built only when the server accepts, so `link` stays null until the engine
  // connects; each accept builds a fresh link from the captured config.
  void StartLink(RadioLinkConfig cfg = {}) {
    // Made before the accept handler runs, because that handler takes the address of pipe A.
    pipe = std::make_unique<PortPipe>(sim);
    server.OnAccept = [this, cfg](platform::sim::SimPort& s) {
      link = std::make_unique<RadioLink>(sim, s, &pipe->A(), cfg);
    };
    TcpEngine(lcmFR);
    lzqj->SetWithTransparentETH(true);
    lzqj->SetWithElester(true);
    lzqj->SetElesterObjectNo(5);
  }
  std::unique_ptr<RadioLink> link;
};

TEST_F(RadioRegistration, RegistersWithThreeFramesAndAnswersPolls) {
  // The poll counter is shared state reached by reference; zeroing it lets the counters checked
  // below start at 0.
  corvant::ElesterPollCounter() = 0;
  StartLink();
  lzqj->Connect();
  // State 1 is the idle state the engine reaches once registration is over.
  ASSERT_TRUE(RunUntilState(1, 10000));
  EXPECT_EQ(Hex(Sent()), std::string(kRegistration[0]) + " " + kRegistration[1] + " " + kRegistration[2]);
  // Each frame arrived once and in order, so nothing was resent.
  EXPECT_EQ(link->Registrations(), (std::vector<int>{3, 4, 5}));
  EXPECT_TRUE(link->Registered());
  EXPECT_EQ(modemConnects, 1);
  EXPECT_TRUE(lzqj->ModemConnected);
  for (const char* n : {"1", "2", "3"})
    EXPECT_TRUE(Logged(std::string("Status: Frame ") + n + " completed ! [ApdComPortTriggerAvail]"));

  // Counted before polling, so the substring below holds only what the engine sent in answer; its
  // first 14 bytes are the first answer.
  const std::size_t before = Sent().size();
  for (int i = 0; i < 3; ++i) {
    link->Poll();
    sim.RunFor(200);
  }
  EXPECT_EQ(Hex(Sent().substr(before, 14)), "F1 08 00 00 00 00 03 00 01 00 00 39 2E F2");
  EXPECT_EQ(link->PollAnswersGood(), 3);
  EXPECT_EQ(link->PollAnswersBad(), 0);
  // Each answer carries the next counter value, starting from the zero set at the top.
  EXPECT_EQ(link->PollCounters(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(lzqj->MachineState, 1);  // polls are no meter data
}

struct DeliveryCase {
  const char* what;
  Chunking chunking;
  // Bytes the link appends to each acknowledgement.
  std::string ackExtra;
  int spoiled;             // acknowledgements sent with a wrong check value
  std::vector<int> frames; // the registration frames the link got
};

TEST_F(RadioRegistration, FramesAreGatheredAcrossChunksAndChecked) {
  // The longer acknowledgement is built with an explicit length because its first byte is NUL,
  // where a plain literal would end; the spoiled case expects frame 3 twice, the spoiled one and
  // its resend.
  const DeliveryCase cases[] = {
      {"whole", Chunking::Whole, "", 0, {3, 4, 5}},
      {"split over two chunks", Chunking::Split, "", 0, {3, 4, 5}},
      {"joined with the next frame", Chunking::Joined, "", 0, {3, 4, 5}},
      {"longer acknowledgement", Chunking::Whole, std::string("\x00\x07", 2), 0, {3, 4, 5}},
      {"spoiled acknowledgement", Chunking::Whole, "", 1, {3, 3, 4, 5}},
  };
  // The cases share one fixture, so the log and errors are cleared first and the engine and link
  // are destroyed at the end for the next StartLink to build new ones.
  for (const DeliveryCase& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    errors.clear();
    RadioLinkConfig cfg;
    cfg.chunking = c.chunking;
    cfg.ackExtra = c.ackExtra;
    StartLink(cfg);
    lzqj->Connect();
    // Spoiling must be armed before the first acknowledgement goes out, so wait until the accept
    // has created the link.
    ASSERT_TRUE(sim.RunUntil([&] { return link != nullptr; }, 1000));
    if (c.spoiled) link->SpoilNextCrcs(c.spoiled);
    if (c.chunking == Chunking::Joined) link->Poll();  // a poll joins the first acknowledgement
    ASSERT_TRUE(RunUntilState(1, 10000));
    EXPECT_EQ(link->Registrations(), c.frames);
    EXPECT_EQ(errors, std::vector<std::int32_t>{});
    // A log line with this phrase appears exactly in the case with a spoiled check value.
    EXPECT_EQ(LoggedContaining("z błędną sumą kontrolną"), c.spoiled > 0);
    if (c.chunking == Chunking::Joined) {
      EXPECT_EQ(link->PollAnswersGood(), 1);
    }
    lzqj.reset();
    link.reset();
  }
}

TEST_F(RadioRegistration, WrongAcknowledgementResendsAtOnceWithoutCountingATry) {
  RadioLinkConfig cfg;
  cfg.ack = RegistrationAck::Wrong;
  StartLink(cfg);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(58, 1000));
  sim.RunFor(100);  // a few wrong answers, well inside the first 1.5 s
  // Right acknowledgements from here on let registration finish.
  link->SetAck(RegistrationAck::Right);
  ASSERT_TRUE(RunUntilState(1, 10000));
  EXPECT_TRUE(Logged("Status: Frame 1 error ! [ApdComPortTriggerAvail]"));
  EXPECT_TRUE(Logged("Status: Ponowienie rejestracji ramki nr 1 [ApdComPortTriggerAvail]"));
  EXPECT_FALSE(LoggedContaining("Wait ponowienie"));
  // At least five frames arrived: the three of a clean run plus resends after wrong answers.
  EXPECT_GT(link->Registrations().size(), 4u);
  EXPECT_EQ(errors, std::vector<std::int32_t>{});
}

TEST_F(RadioRegistration, UnansweredFrameFailsAfterFourTimeOuts) {
  RadioLinkConfig cfg;
  cfg.ack = RegistrationAck::None;
  StartLink(cfg);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(20000));
  // Frame 1 went out four times and no later frame followed.
  EXPECT_EQ(link->Registrations(), (std::vector<int>{3, 3, 3, 3}));
  EXPECT_EQ(LoggedCount("Status: Wait ponowienie rejestracji ramki nr 1 [ms_WaitForRegFrameNo1]"), 3);
  EXPECT_EQ(errors, (std::vector<std::int32_t>{leRegisterFrameError}));
  EXPECT_TRUE(Logged("Error: leRegisterFrameError [ms_WaitForRegFrameNo1]"));
  // Four waits of 1.5 s give at least 4 × 1.5 = 6 s of simulated time.
  EXPECT_GE(sim.NowMicros(), 6000000u);
  EXPECT_EQ(modemConnects, 0);
}

// The meter's sign-on and readout travel in data frames; the port log shows
// each frame that went out.
TEST_F(RadioRegistration, ReadsTheMeterThroughDataFrames) {
  const auto dir = std::filesystem::temp_directory_path() / "links_radio_portlog";
  // Old files are removed so FilesUnder reads only the logs of this run.
  std::filesystem::remove_all(dir);
  sim.SetAppDir(dir.string());
  StartLink();
  // The IEC meter sits on pipe B, so its traffic passes through the link in data frames.
  iec = std::make_unique<IecMeter>(sim, pipe->B(), IecMeterConfig{});
  lzqj->PortDebugOn = true;
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(1, 10000));
  lzqj->ReadByModem();
  ASSERT_TRUE(sim.RunUntil([&] { return meterDisconnects > 0; }, 120000));
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(readoutCrc[0]);
  EXPECT_NE(readouts[0].find("/QVN5zUQ-12345678-VP03.12"), std::string::npos);
  // The first five bytes the meter received are the sign-on request.
  EXPECT_EQ(link->ToMeter().substr(0, 5), "/?!\r\n");
  EXPECT_EQ(link->BadFrames(), 0);

  const std::string portLog = FilesUnder(dir, "port");
  // The sign-on as one data frame; the port log must show it after a single '>' and hold no '>>'
  // anywhere.
  const std::string signOn = EncodeRadioFrame({3, 5, 0, "/?!\r\n"});
  EXPECT_NE(portLog.find(">" + signOn), std::string::npos);
  EXPECT_EQ(portLog.find(">>"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace linkstest
