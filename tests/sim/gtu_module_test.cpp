/*
 * Tests the simulated GTu module end to end: greeting and password, busy answers, LIST, the data
 * commands, packet transfer and its faults, day and cycle profiles, the tunnel to the meter, the
 * calling modem dialogue, and a session behind a HayesModem. GtuRig builds the module on Start(),
 * with the A end of meterLine as the meter port, and hands each accepted simulated socket to
 * Serve(). LogIn() waits past the greeting delay, sends the password when one is set, and clears
 * the chunks so later reads hold only replies. BlockCheckHolds and PacketData check the framing
 * the way a reader of the answers would.
 */
#include "tests/sim/gtu_module.h"

#include "tests/sim/hayes_modem.h"
#include "tests/sim/peer_kit.h"
#include "tests/sim/tcp_rig_test_support.h"

namespace corvant::sim {
namespace {

const std::string kStx(1, '\x02'), kSoh(1, '\x01'), kEtx(1, '\x03');
// The closing mark of every readout sent outside packet mode. Tests compare it with the answer's
// tail.
const std::string kEnd = "\r\nendm.\r\n";

// The block check as a reader of an IEC answer works it out: XOR of what
// follows the STX up to and including the ETX, compared with the next byte.
bool BlockCheckHolds(const std::string& answer) {
  // Uses the first STX and the first ETX. A check byte must follow the ETX, or the answer fails.
  // Example: STX 'A' ETX 'B' holds, because 0x41 ^ 0x03 = 0x42.
  const std::size_t stx = answer.find('\x02'), etx = answer.find('\x03');
  if (stx == std::string::npos || etx == std::string::npos || etx + 1 >= answer.size()) return false;
  unsigned char x = 0;
  for (std::size_t i = stx + 1; i <= etx; ++i) x ^= static_cast<unsigned char>(answer[i]);
  return x == static_cast<unsigned char>(answer[etx + 1]);
}

// One packet: STX, 4-digit length, SOH, data, ETX, XOR of the data. Returns
// the data, or "BAD" when the length or the check does not hold.
std::string PacketData(const std::string& p) {
  // Eight bytes is a packet with no data: STX, four length digits, SOH, ETX and the check. A
  // packet with three data characters is 11 bytes long.
  if (p.size() < 8 || p[0] != '\x02' || p[5] != '\x01') return "BAD";
  // std::stoul throws when the four length characters start with no digit, so such a packet ends
  // the test instead of giving "BAD".
  const std::size_t len = std::stoul(p.substr(1, 4));
  if (p.size() != len + 8 || p[6 + len] != '\x03') return "BAD";
  unsigned char x = 0;
  for (std::size_t i = 6; i < 6 + len; ++i) x ^= static_cast<unsigned char>(p[i]);
  // Unlike the IEC block check, the packet check covers the data only, not the ETX.
  return x == static_cast<unsigned char>(p.back()) ? p.substr(6, len) : "BAD";
}

struct GtuRig : TcpRig {
  std::unique_ptr<GtuModule> module;
  GtuModuleConfig config;
  static GtuMeter Meter(const std::string& no485, int index) {
    GtuMeter m;
    m.no485 = no485;
    m.index = index;
    return m;
  }
  // The indices are 0 and 12, not positions on the list, so DAT12 finds the second meter and DAT3
  // finds nothing.
  GtuRig() { config.meters = {Meter("001.0000001", 0), Meter("001.0000077", 12)}; }
  void Start() {
    module = std::make_unique<GtuModule>(p, &meterLine.A(), config);
    server.OnAccept = [this](platform::sim::SimPort& s) {
      accepted = &s;
      module->Serve(s);
    };
    Connect();
  }
  void LogIn() {
    Start();
    // 400 ms covers the default greetingDelayMs of 300.
    p.RunFor(400);
    chunks.clear();
    if (!config.password.empty()) {
      ASSERT_EQ(Say(config.password + "\r\n"), "\r\nPolecenie: ");
    }
  }
};

TEST_F(GtuRig, GreetsWithThePromptOrAsksForThePassword) {
  Start();
  p.RunFor(400);
  EXPECT_EQ(Received(), "\r\nGTu-2sm\r\nGTu>");
  EXPECT_TRUE(module->LoggedIn());
}

TEST_F(GtuRig, RightPasswordOpensTheCommandsAndThreeWrongOnesCloseTheLink) {
  config.password = "tajne";
  Start();
  p.RunFor(400);
  EXPECT_EQ(Received(), "\r\nGTu-2sm\r\nHaslo: ");
  EXPECT_EQ(Say("zle\r\n"), "\r\nZle haslo\r\nHaslo: ");
  EXPECT_EQ(Say("tajne\r\n"), "\r\nPolecenie: ");
  EXPECT_TRUE(module->LoggedIn());

  accepted = nullptr;
  // The password tries are counted per session. One wrong try in the first session still leaves
  // three in this one.
  Connect();  // a new session
  p.RunFor(400);
  EXPECT_EQ(Say("a\r\n"), "\r\nZle haslo\r\nHaslo: ");
  EXPECT_EQ(Say("b\r\n"), "\r\nZle haslo\r\nHaslo: ");
  EXPECT_EQ(Say("c\r\n"), "\r\nZle haslo\r\n");
  EXPECT_FALSE(engine->IsOpen());
  // Every password line of every session is logged in order, the right ones included.
  EXPECT_EQ(module->Passwords(), (std::vector<std::string>{"zle", "tajne", "a", "b", "c"}));
}

struct BusyCase {
  const char* name;
  BusyKind kind;
  const char* answer;
};
// gtest prints the case by its name.
void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

class GtuBusy : public GtuRig, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(GtuBusy, AnswersBusyAndClosesThenLetsTheNextSessionIn) {
  Start();
  // Only the next two sessions get the busy answer and lose their link. The third is greeted
  // normally.
  module->SetBusy(2, GetParam().kind);
  for (int i = 0; i < 3; ++i) {
    chunks.clear();
    accepted = nullptr;
    Connect();
    p.RunFor(400);
    if (i < 2) {
      EXPECT_EQ(Received(), GetParam().answer);
      EXPECT_FALSE(engine->IsOpen());
    } else {
      EXPECT_EQ(Received(), "\r\nGTu-2sm\r\nGTu>");
    }
  }
  EXPECT_EQ(disconnects, 2);
}

// The test names come from the case names.
INSTANTIATE_TEST_SUITE_P(Kinds, GtuBusy,
                         ::testing::Values(BusyCase{"Users", BusyKind::TooManyUsers, "\r\nTOO MANY USERS\r\n"},
                                           BusyCase{"End", BusyKind::End, "\r\nEND.\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GtuRig, ListsItsMetersWithTheirIndex) {
  LogIn();
  // LIST echoes the command, then lists the meters in config order.
  EXPECT_EQ(Say("LIST\r\n"), "LIST\r\n001.0000001 [0]\r\n001.0000077 [12]\r\nENDLIST\r\n");
  EXPECT_EQ(Say("FOO\r\n"), "???\r\n");
}

struct AnswerCase {
  const char* name;
  const char* command;
  const char* identStart;  // "" when the answer is no readout
  const char* exactly;     // the whole answer when it is no readout
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class GtuAnswers : public GtuRig, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(GtuAnswers, AnswersEachDataCommand) {
  const AnswerCase& c = GetParam();
  LogIn();
  const std::string got = Say(std::string(c.command) + "\r\n");
  // An empty identStart means the whole answer is compared exactly.
  if (*c.identStart == '\0') {
    EXPECT_EQ(got, c.exactly);
    return;
  }
  // rfind(prefix, 0) == 0 tests that the answer starts with the prefix.
  EXPECT_EQ(got.rfind(c.identStart, 0), 0u) << got;
  EXPECT_TRUE(BlockCheckHolds(got));
  EXPECT_EQ(got.substr(got.size() - kEnd.size()), kEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, GtuAnswers,
    ::testing::Values(AnswerCase{"FullReadout", "DAT0", "/QVN5zUQ-001.0000001-VP03.06\r\n\x02" "0.0.0(001.0000001)", ""},
                      AnswerCase{"SecondMeter", "DAT12", "/QVN5zUQ-001.0000077-VP03.06\r\n", ""},
                      AnswerCase{"Online", "ONL0", "/QVN5zUQ-001.0000001-VP03.06\r\n\x02" "0.9.2(", ""},
                      AnswerCase{"LzqmCycles", "ONC12", "/QVN5zUQ-001.0000077", ""},
                      AnswerCase{"Profile", "DAP0", "/QVN5zUQ-001.0000001-VP03.06\r\n\x02P.01(", ""},
                      AnswerCase{"UnknownIndex", "DAT3", "", "???\r\n"},
                      AnswerCase{"NoIndex", "ONL", "", "???\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GtuRig, EmptyOnlineValuesAreQuestionMarksInAFrame) {
  LogIn();
  // Set after LogIn, so it applies to the next ONL.
  module->SetOnlineEmpty(true);
  const std::string got = Say("ONL0\r\n");
  EXPECT_EQ(got.substr(0, 5), kStx + "???" + kEtx);
  EXPECT_TRUE(BlockCheckHolds(got));
  EXPECT_EQ(got.substr(6), kEnd);
}

TEST_F(GtuRig, NoDataAndUpdatingAnswers) {
  LogIn();
  // Two updating answers, then the noData switch governs both DAT and DAP.
  module->SetUpdating(2);
  EXPECT_EQ(Say("DAT0\r\n"), "Aktualizacja danych\r\n");
  EXPECT_EQ(Say("DAT0\r\n"), "Aktualizacja danych\r\n");
  module->SetNoData(true);
  EXPECT_EQ(Say("DAT0\r\n"), "Brak danych\r\n");
  EXPECT_EQ(Say("DAP0\r\n"), "Brak danych\r\n");
}

TEST_F(GtuRig, PacketsCarryTheReadoutAndEndWithTheEndMark) {
  // With 100 data characters per packet the readout needs more than two packets.
  config.packetSize = 100;
  LogIn();
  EXPECT_EQ(Say("PACK\r\n"), "PACKET TRANSMISSION\r\n");
  std::string data;
  std::string packet;
  Say("DAT0\r\n");
  int packets = 0;
  // Each ISOK asks for the next packet. The loop stops at the packet whose data end in "ENDDAT",
  // with a guard of 50 packets.
  for (;;) {
    packet = Received();
    const std::string d = PacketData(packet);
    ASSERT_NE(d, "BAD") << packets;
    data += d;
    ++packets;
    if (d.size() >= 6 && d.substr(d.size() - 6) == "ENDDAT") break;
    ASSERT_LT(packets, 50);
    Say("ISOK\r\n");
  }
  EXPECT_GT(packets, 2);
  EXPECT_EQ(data.rfind("/QVN5zUQ-001.0000001", 0), 0u);
  // The joined data still pass the block check, because "ENDDAT" follows the check byte.
  EXPECT_TRUE(BlockCheckHolds(data));
  // ISER after the last packet repeats that packet unchanged.
  EXPECT_EQ(Say("ISER\r\n"), packet);  // the last one again
}

// Whatever the packet size, the end mark arrives whole in the last packet, so
// a reader that looks for it in the packet in hand finds it.
TEST_F(GtuRig, EndMarkIsNeverCutAcrossPackets) {
  const std::string text = "/QVN5zUQ-1\r\n\x02" "1.8.0(1)\r\n!\r\n\x03" "Q";
  // Sizes from 1 to two beyond the text cover packets smaller than "ENDDAT" as well as one packet
  // holding everything.
  for (std::size_t size = 1; size <= text.size() + 2; ++size) {
    config.packetSize = size;
    // A module with no connection and no meter only computes packets through Packets().
    GtuModule m(p, nullptr, config);
    const auto packets = m.Packets(text);
    std::string all;
    for (const auto& packet : packets) all += PacketData(packet);
    EXPECT_EQ(all, text + "ENDDAT") << size;
    const std::string last = PacketData(packets.back());
    EXPECT_EQ(last.substr(last.size() - 6), "ENDDAT") << size;
  }
}

TEST_F(GtuRig, PacketFaults) {
  config.packetSize = 50;
  LogIn();
  Say("PACK\r\n");
  // Only the first packet is spoiled. ISER then brings it again intact.
  module->SpoilPackets(1);
  EXPECT_EQ(PacketData(Say("DAT0\r\n")), "BAD");
  const std::string first = Say("ISER\r\n");
  ASSERT_NE(PacketData(first), "BAD");
  module->RepeatPackets(1);
  // The repeat fault answers ISOK with the packet just sent instead of the next one.
  EXPECT_EQ(Say("ISOK\r\n"), first);  // a repeated packet
  module->WrongLengthPackets(1);
  EXPECT_EQ(PacketData(Say("ISOK\r\n")), "BAD");
  const std::string second = Say("ISER\r\n");
  // After the wrong-length packet, ISER brings the second packet properly.
  EXPECT_NE(PacketData(second), "BAD");
  EXPECT_NE(second, first);
  // Five packets: spoiled, first, repeated, wrong length and second. Each one counts.
  EXPECT_EQ(module->PacketsSent(), 5);
}

TEST_F(GtuRig, DaysBackWithGapsAndTheDaysKept) {
  LogIn();
  module->SetDaysWithoutData({2});
  // "01" asks for today's data, and the 0 after it is the meter index.
  const std::string today = Say("DAD010\r\n");
  EXPECT_EQ(today.rfind("/QVN5zUQ-001.0000001", 0), 0u);
  EXPECT_NE(today.find(kStx + "1.4.0.1(260316"), std::string::npos);  // the simulated clock's day
  EXPECT_TRUE(BlockCheckHolds(today));
  EXPECT_EQ(Say("DAD020\r\n"), "Brak danych\r\n");
  // Day 35, the oldest of the 35 days kept, is 34 days before today.
  EXPECT_NE(Say("DAD350\r\n").find("1.4.0.1(260210"), std::string::npos);  // 34 days earlier
  // Day 36 is past storedDays, so it has no data.
  EXPECT_EQ(Say("DAD360\r\n"), "Brak danych\r\n");                        // older than the days kept
  EXPECT_EQ(Say("DAD0112\r\n").find("/QVN5zUQ-001.0000077"), 0u);
  // Every day asked is logged, including the empty one and the one out of range.
  EXPECT_EQ(module->DaysRequested(), (std::vector<int>{1, 2, 35, 36, 1}));
}

TEST_F(GtuRig, LastCyclesCommandCarriesTheCountTwice) {
  LogIn();
  // 3351 is 3361 - 10, and 0A is 10 in hex. The trailing 12 is the meter index.
  const std::string got = Say("DAI33510A12\r\n");  // 3361 - 10, then 10 in hex, meter 12
  EXPECT_EQ(module->CyclesAsked(), 10);
  EXPECT_EQ(got.rfind("/QVN5zUQ-001.0000077", 0), 0u);
  std::size_t values = 0;
  // Counts the value lines, each of which starts "(0." after a CR LF.
  for (std::size_t at = 0; (at = got.find("\r\n(0.", at)) != std::string::npos; ++at) ++values;
  EXPECT_EQ(values, 10u);
  // 3352 stands for 9 cycles while 0A says 10, so the command is refused.
  EXPECT_EQ(Say("DAI33520A0\r\n"), "???\r\n");  // the two numbers disagree
}

struct TunnelCase {
  const char* name;
  const char* r;
  const char* s;
  const char* b;
  const char* x;
  const char* y;
};
void PrintTo(const TunnelCase& c, std::ostream* os) { *os << c.name; }

class GtuTunnel : public GtuRig, public ::testing::WithParamInterface<TunnelCase> {};

TEST_P(GtuTunnel, OpensWithStatusAnswersThenCarriesLinesToTheMeter) {
  const TunnelCase& t = GetParam();
  LogIn();
  // The defaults answer R with STATUS 0, answer S with STATUS 1 once before STATUS 3, and open the
  // tunnel on B with STATUS 0.
  EXPECT_EQ(Say(std::string(t.r) + "\r\n"), "STATUS 0\r\n");
  EXPECT_EQ(Say(std::string(t.s) + "\r\n"), "STATUS 1\r\n");
  EXPECT_EQ(Say(std::string(t.s) + "\r\n"), "STATUS 3\r\n");
  EXPECT_EQ(Say(std::string(t.b) + "\r\n"), "STATUS 0\r\n");
  EXPECT_TRUE(module->TunnelOpen());
  // The text goes to the meter with CR LF. The client gets nothing back.
  EXPECT_EQ(Say(std::string(t.x) + "/?!\r\n"), "");
  EXPECT_EQ(MeterGot(), "/?!\r\n");
  // With /Y the command line's own CR LF is dropped, so the meter gets the bytes alone.
  const std::string command = kSoh + "B0" + kEtx + "q";
  Say(std::string(t.y) + command + "\r\n");
  EXPECT_EQ(MeterGot(), command);
  meterLine.B().PutString("/QVN5zUQ-001.0000001-VP03.06\r\n");
  p.RunFor(200);
  EXPECT_EQ(Received(), "/QVN5zUQ-001.0000001-VP03.06\r\n");
}

INSTANTIATE_TEST_SUITE_P(Forms, GtuTunnel,
                         ::testing::Values(TunnelCase{"Tcp", "/R", "/S", "/B", "/X", "/Y"},
                                           TunnelCase{"Modem", "EXTR", "EXTS", "EXTB", "EXTX", "EXTY"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GtuRig, TunnelRefusals) {
  LogIn();
  // One answer is used per /R. The last one keeps repeating once the list runs out.
  module->SetRAnswers({TunnelAnswer::Error0, TunnelAnswer::Status7});
  EXPECT_EQ(Say("/R\r\n"), "ERROR 0\r\n");
  EXPECT_EQ(Say("/R\r\n"), "STATUS 7\r\n");
  EXPECT_EQ(Say("/R\r\n"), "STATUS 7\r\n");  // the last answer stays
  module->SetReadyAfterS(-1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Say("/S\r\n"), "STATUS 1\r\n");
  module->SetBAnswers({TunnelAnswer::Error1, TunnelAnswer::Silent, TunnelAnswer::Status6});
  EXPECT_EQ(Say("/B\r\n"), "ERROR 1\r\n");
  // A silent B answer sends nothing, even after 3000 ms, and leaves the tunnel closed.
  EXPECT_EQ(Say("/B\r\n", 3000), "");
  EXPECT_FALSE(module->TunnelOpen());
  EXPECT_EQ(Say("/B\r\n"), "STATUS 6\r\n");
  // STATUS 6 opens the tunnel, while ERROR 1 did not.
  EXPECT_TRUE(module->TunnelOpen());
}

TEST_F(GtuRig, CallsLikeAModemBeforeItGreets) {
  config.callsOut = true;
  Start();
  p.RunFor(100);
  EXPECT_EQ(Received(), "ATH\r\n");
  EXPECT_EQ(Say("OK\r\n"), "AT\r\n");
  // No OK within atTimeoutMs (3000) makes the module start over with ATH.
  EXPECT_EQ(Say("", 3000), "ATH\r\n");  // no answer: over again
  // The blank line in front of the OK is ignored.
  EXPECT_EQ(Say("\r\nOK\r\n"), "AT\r\n");
  EXPECT_EQ(Say("OK\r\n"), "ATS0=0\r\n");
  EXPECT_EQ(Say("OK\r\n"), "");
  // After the first RING, 5000 ms pass without an ATH, so the wait for rings is not under the AT
  // timeout. ringsBeforeAnswer is 2, so the second RING brings ATA.
  EXPECT_EQ(Say("RING\r\n", 5000), "");
  EXPECT_EQ(Say("RING\r\n"), "ATA\r\n");
  EXPECT_EQ(Say("CONNECT\r\n", 400), "\r\nGTu-2sm\r\nGTu>");
  EXPECT_EQ(module->AtLinesSent(), (std::vector<std::string>{"ATH", "AT", "ATH", "AT", "ATS0=0", "ATA"}));
}

TEST(GtuBehindModem, GreetsOnceTheCallStands) {
  platform::sim::SimPlatform p;
  platform::sim::SimLine line(p);
  PortPipe call(p);
  HayesModemConfig mc;
  mc.connectDelayMs = 1000;
  // The modem's DTE is line.B() and its far end is call.A(). The module listens on call.B() for
  // the carrier.
  HayesModem modem(p, line.B(), &call.A(), mc);
  GtuModuleConfig gc;
  gc.startOnCarrier = true;
  gc.password = "1";
  GtuModule module(p, call.B(), nullptr, gc);
  std::string got;
  line.A().SetBaud(mc.baud);
  line.A().Open();
  line.A().OnTriggerAvail = [&](std::size_t) { got += line.A().GetAll(); };
  line.A().PutString("ATE0\r");
  p.RunFor(5000);
  // ATE0 only turns the echo off. No call stands, so no session has started.
  EXPECT_EQ(module.Sessions(), 0);
  got.clear();
  line.A().PutString("ATDT1\r");
  p.RunFor(1500);
  // After connectDelayMs the modem sends CONNECT and raises DCD on the far end. That starts the
  // session, which asks for the password because one is set.
  EXPECT_EQ(got, "\r\nCONNECT\r\n\r\nGTu-2sm\r\nHaslo: ");
  EXPECT_EQ(module.Sessions(), 1);
}

}  // namespace
}  // namespace corvant::sim
