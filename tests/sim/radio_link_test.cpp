/*
 * Tests the radio link simulator. EncodeRadioFrame and RadioCrc are checked against fixed wire
 * strings. Through the TCP rig, the tests then cover registration answers, polling, data to and
 * from the meter line, dropped bad frames, error reports, chunked writes and spoiled check values.
 * The link is built on the server side when the engine connects. Say clears the received chunks,
 * writes, and runs the simulated clock.
 */
#include "tests/sim/radio_link.h"

#include "tests/sim/tcp_rig_test_support.h"

namespace corvant::sim {
namespace {

// The radio link's example frames, byte for byte.
constexpr const char* kRegistration1 = "F1 00 00 00 00 00 04 00 01 03 00 00 73 E3 F2";
constexpr const char* kRegistration2 = "F1 00 00 00 00 00 04 00 01 04 00 00 76 6F F2";
constexpr const char* kRegistration3 = "F1 00 00 00 00 00 04 00 01 05 00 00 AA 35 F2";
constexpr const char* kPollAnswer0 = "F1 08 00 00 00 00 03 00 01 00 00 39 2E F2";
constexpr const char* kDataABC = "F1 03 05 00 00 00 03 00 41 42 43 5E 42 F2";
constexpr const char* kDataF141 = "F1 03 05 00 00 00 02 00 F0 01 41 4D 4E F2";

TEST(RadioFrame, EncodesTheExampleFramesAndTheCheckValue) {
  // 0x2189 is the published CRC-16/KERMIT check value for this text.
  EXPECT_EQ(RadioCrc("123456789"), 0x2189);
  const struct {
    RadioFrame frame;
    const char* wire;
  } cases[] = {
      {{0, 0, 0, Bytes("01 03 00 00")}, kRegistration1}, {{0, 0, 0, Bytes("01 04 00 00")}, kRegistration2},
      {{0, 0, 0, Bytes("01 05 00 00")}, kRegistration3}, {{8, 0, 0, Bytes("01 00 00")}, kPollAnswer0},
      {{3, 5, 0, "ABC"}, kDataABC},                       {{3, 5, 0, Bytes("F1 41")}, kDataF141},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(EncodeRadioFrame(c.frame)), c.wire);
}

struct LinkRig : TcpRig {
  std::unique_ptr<RadioLink> link;
  void Start(RadioLinkConfig c = {}) {
    // The config is captured by value because the link is built only later, when Connect makes the
    // server accept.
    server.OnAccept = [this, c](platform::sim::SimPort& s) {
      accepted = &s;
      link = std::make_unique<RadioLink>(p, s, &meterLine.A(), c);
    };
    Connect();
  }
  std::string Ack(int n, const std::string& extra = "") {
    // Expected acknowledgement as hex: type 0, both addresses 0, data 41 n plus any extra bytes.
    return Hex(EncodeRadioFrame({0, 0, 0, std::string{'\x41', static_cast<char>(n)} + extra}));
  }
  void Register() {
    for (const char* f : {kRegistration1, kRegistration2, kRegistration3}) Say(Bytes(f));
    // Relies on the default Right mode; in the other modes this assertion fails.
    ASSERT_TRUE(link->Registered());
  }
};

struct AckCase {
  const char* name;
  RegistrationAck mode;
  std::string extra;
  int answerTo1;  // n in the answer to frame 1, 0 = none
};
void PrintTo(const AckCase& c, std::ostream* os) { *os << c.name; }

class RadioRegistration : public LinkRig, public ::testing::WithParamInterface<AckCase> {};

TEST_P(RadioRegistration, AnswersEachRegistrationFrame) {
  const AckCase& c = GetParam();
  RadioLinkConfig config;
  config.ack = c.mode;
  config.ackExtra = c.extra;
  Start(config);
  const std::string reply = Hex(Say(Bytes(kRegistration1)));
  // Only the answer to the first frame is compared; frames 2 and 3 are recorded as registrations
  // in every mode.
  EXPECT_EQ(reply, c.answerTo1 ? Ack(c.answerTo1, c.extra) : "");
  Say(Bytes(kRegistration2));
  Say(Bytes(kRegistration3));
  EXPECT_EQ(link->Registrations(), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(link->Registered(), c.mode == RegistrationAck::Right);
}

INSTANTIATE_TEST_SUITE_P(Modes, RadioRegistration,
                         ::testing::Values(AckCase{"Right", RegistrationAck::Right, "", 3},
                                           AckCase{"RightWithMoreData", RegistrationAck::Right, "\x00\x07", 3},
                                           AckCase{"Wrong", RegistrationAck::Wrong, "", 4},
                                           AckCase{"None", RegistrationAck::None, "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkRig, RegistrationOutOfOrderIsNotRegistered) {
  Start();
  // With nothing acknowledged, the link expects 3, so neither 4 nor 5 raises registered_.
  Say(Bytes(kRegistration2));
  Say(Bytes(kRegistration3));
  EXPECT_FALSE(link->Registered());
}

TEST_F(LinkRig, PollsAndChecksThatTheCounterCountsUp) {
  RadioLinkConfig c;
  c.pollIntervalMs = 1000;
  Start(c);
  Register();
  chunks.clear();
  // The first poll falls 1000 ms after registration completed, inside this run, and the next one
  // falls after it, so exactly one poll frame arrives.
  p.RunFor(1050);
  EXPECT_EQ(Hex(Received()), Hex(EncodeRadioFrame({8, 0, 5, std::string(1, '\0')})));
  const std::string answers[] = {kPollAnswer0, Hex(EncodeRadioFrame({8, 0, 0, Bytes("01 01 00")})),
                                 Hex(EncodeRadioFrame({8, 0, 0, Bytes("01 03 00")})),   // skips 2
                                 Hex(EncodeRadioFrame({8, 0, 0, Bytes("01 04 01")}))};  // high byte set
  // Counters 0 and 1 are good. 3 skips 2, and 260 has its high byte set, so both of those are bad.
  for (const auto& a : answers) Say(Bytes(a), 10);
  EXPECT_EQ(link->PollAnswersGood(), 2);
  EXPECT_EQ(link->PollAnswersBad(), 2);
  p.RunFor(3000);
  EXPECT_GE(link->PollsSent(), 4);
}

TEST_F(LinkRig, DataFramesReachTheMeterAndItsAnswerComesBackFramed) {
  Start();
  Register();
  Say(Bytes(kDataABC));
  EXPECT_EQ(MeterGot(), "ABC");
  // The F1 is stuffed on the wire yet reaches the meter as one byte.
  Say(Bytes(kDataF141));
  EXPECT_EQ(Hex(MeterGot()), "F1 41");
  chunks.clear();
  meterLine.B().PutString("/QVN5zUQ\r\n");
  // The answer is shorter than maxFrameData and followed by a quiet gap, so it returns as one
  // type-4 frame from address 5.
  p.RunFor(300);
  EXPECT_EQ(Hex(Received()), Hex(EncodeRadioFrame({4, 0, 5, "/QVN5zUQ\r\n"})));
}

TEST_F(LinkRig, FrameWithWrongCheckValueIsDropped) {
  Start();
  std::string bad = Bytes(kDataABC);
  // Flips one bit of the check value's high byte, which sits just before the stop byte.
  bad[bad.size() - 2] ^= 0x01;
  EXPECT_EQ(Say(bad + Bytes(kRegistration1)), Bytes(Ack(3)));  // the good frame after it still counts
  EXPECT_EQ(link->BadFrames(), 1);
  EXPECT_EQ(MeterGot(), "");
}

TEST_F(LinkRig, ErrorReportIsTypeFive) {
  Start();
  link->SendError();
  p.RunFor(100);
  EXPECT_EQ(Hex(Received()), Hex(EncodeRadioFrame({5, 0, 5, "\x01"})));
}

TEST_F(LinkRig, SplitFramesArriveInTwoChunksAndJoinedOnesInOne) {
  RadioLinkConfig c;
  c.chunking = Chunking::Split;
  Start(c);
  Say(Bytes(kRegistration1));
  // Split cuts the acknowledgement in half, and the rig delivers each write as its own chunk.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(Hex(chunks[0] + chunks[1]), Ack(3));
  link->SetChunking(Chunking::Joined);
  chunks.clear();
  link->SendError();
  link->Poll();
  // The error frame opens a joined write held back by the chunk gap, and the poll frame joins it,
  // so one chunk carries both.
  p.RunFor(200);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], EncodeRadioFrame({5, 0, 5, "\x01"}) + EncodeRadioFrame({8, 0, 5, std::string(1, '\0')}));
}

TEST_F(LinkRig, SpoiledCheckValueOnDemand) {
  Start();
  link->SpoilNextCrcs(1);
  const std::string first = Say(Bytes(kRegistration1));
  EXPECT_NE(Hex(first), Ack(3));
  // Nine bytes cover the start byte, the header and the leading 41.
  EXPECT_EQ(first.substr(0, 9), Bytes(Ack(3)).substr(0, 9));  // same header and data
  // Only one frame was to be spoiled, so the repeat gets the correct acknowledgement.
  EXPECT_EQ(Hex(Say(Bytes(kRegistration1))), Ack(3));
}

}  // namespace
}  // namespace corvant::sim
