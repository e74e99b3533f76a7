#include <gtest/gtest.h>

#include "platform/sim/sim_line.h"

using namespace platform;
using namespace platform::sim;

namespace {

struct Format {
  std::uint32_t baud;
  int bits;
  Parity parity;
};

void Configure(Port& port, const Format& f) {
  port.SetBaud(f.baud);
  port.SetDataBits(f.bits);
  port.SetParity(f.parity);
  port.SetStopBits(1);
}

class SimLineTest : public ::testing::Test {
 protected:
  SimLineTest() : line(p) {
    p.PlaceLine(3, &line);
    port = p.CreatePort();
    port->SetComNumber(3);
    port->OnTriggerAvail = [this](std::size_t n) {
      chunks.push_back({p.NowMicros(), n, port->GetAll()});
    };
    port->OnLineError = [this](LineError e) { errors.push_back(e); };
  }
  void Open(const Format& engine, const Format& meter) {
    Configure(*port, engine);
    Configure(line.B(), meter);
    port->Open();
  }
  std::string Received() const {
    std::string all;
    for (const auto& c : chunks) all += c.bytes;
    return all;
  }

  struct Chunk {
    std::uint64_t at;
    std::size_t count;
    std::string bytes;
  };
  SimPlatform p;
  SimLine line;
  std::unique_ptr<Port> port;
  std::vector<Chunk> chunks;
  std::vector<LineError> errors;
};

const Format k8E1{2400, 8, Parity::Even};

}  // namespace

TEST_F(SimLineTest, BytesTakeTheirCharacterTimeAndComeAsOneChunk) {
  Open(k8E1, k8E1);
  line.B().PutString("0123456789");
  p.RunFor(45);  // 45.833 ms are needed for 110 bits at 2400 baud
  EXPECT_TRUE(chunks.empty());
  p.RunFor(100);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].at, 45834u);  // 10 * 11 / 2400 s, rounded up to the microsecond
  EXPECT_EQ(chunks[0].count, 10u);
  EXPECT_EQ(chunks[0].bytes, "0123456789");
  EXPECT_TRUE(errors.empty());
}

// Bytes at another speed right behind good ones: the good ones arrive on
// their own, before the error of the spoilt ones is reported.
TEST_F(SimLineTest, SpoiltBytesDoNotTakeTheGoodOnesBeforeThemAlong) {
  Open(k8E1, k8E1);
  std::vector<std::string> events;
  port->OnTriggerAvail = [&](std::size_t) { events.push_back("data " + port->GetAll()); };
  port->OnLineError = [&](LineError) { events.push_back("error"); };
  line.B().PutString("OK");
  line.B().SetBaud(9600);
  line.B().PutString("\x01R2\x02");
  p.RunFor(100);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], "data OK");
  EXPECT_EQ(events[1], "error");
}

TEST_F(SimLineTest, ASingleByteArrivesAfterOneCharacterTime) {
  Open(k8E1, k8E1);
  const std::uint64_t start = p.NowMicros();
  port->PutChar('?');
  std::uint64_t at = 0;
  line.B().OnTriggerAvail = [&](std::size_t) { at = p.NowMicros(); };
  p.RunFor(10);
  EXPECT_EQ(at - start, 4584u);  // 11 / 2400 s
  EXPECT_EQ(line.B().GetAll(), "?");
  EXPECT_EQ(static_cast<SimPort&>(*port).SentLog(), "?");
}

TEST_F(SimLineTest, OutputQueuesBehindBytesAlreadySent) {
  Open(k8E1, k8E1);
  line.B().PutString("ab");
  p.RunFor(5);
  line.B().PutString("cd");  // joins the burst: byte b is still on the wire
  p.RunFor(100);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].at, 18334u);
  EXPECT_EQ(chunks[0].bytes, "abcd");
}

TEST_F(SimLineTest, AGapSplitsTheAnswerIntoTwoDeliveries) {
  Open(k8E1, k8E1);
  LineFault gap;
  gap.gapBefore = [](std::size_t i) -> std::uint64_t { return i == 4 ? 20000 : 0; };
  line.SetFault(1, gap);
  line.B().PutString("abcdefgh");
  p.RunFor(200);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].bytes, "abcd");
  EXPECT_EQ(chunks[1].bytes, "efgh");
  EXPECT_EQ(chunks[1].at - chunks[0].at, 20000u + 18334u);  // the pause, then a new burst
}

// A pseudo-terminal: no wire time, whatever the settings, and each write in
// one piece however long it is.
TEST_F(SimLineTest, PtyDeliveryHandsEachWriteOverAtOnceAndWhole) {
  Open(k8E1, Format{9600, 8, Parity::None});
  line.SetPtyDelivery(1, true);
  const std::string big(300, 'x');
  const std::uint64_t start = p.NowMicros();
  line.B().PutString("a");
  p.RunFor(6);
  line.B().PutString(big);
  p.RunFor(1);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].at, start);
  EXPECT_EQ(chunks[0].bytes, "a");
  EXPECT_EQ(chunks[1].at, start + 6000);
  EXPECT_EQ(chunks[1].bytes, big);
  EXPECT_TRUE(errors.empty());
}

// A USB converter: the bytes cross the line at their character time; what
// came is held until the latency timer, started by the first byte held, runs
// out, so bytes from both sides of a silence may come together.
TEST_F(SimLineTest, HandOverDelayHoldsWhatCameUntilTheLatencyTimerRunsOut) {
  Open(k8E1, k8E1);
  line.SetHandOverDelay(1, 16000);
  const std::uint64_t start = p.NowMicros();
  line.B().PutString("ab");  // on the wire until 9167 us
  p.RunFor(12);
  line.B().PutString("cd");  // starts at 12 ms, after a silence
  p.RunFor(100);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].at, start + 4584 + 16000);  // held from the first byte on
  EXPECT_EQ(chunks[0].bytes, "abc");
  EXPECT_EQ(chunks[1].bytes, "d");
  EXPECT_EQ(chunks[1].at, start + 12000 + 9167 + 16000);
}

TEST_F(SimLineTest, FilterDropsAndChangesAndSilenceLosesEverything) {
  Open(k8E1, k8E1);
  LineFault f;
  f.filter = [](std::uint8_t& b) {
    if (b == 'x') return false;
    if (b == 'a') b = 'A';
    return true;
  };
  line.SetFault(1, f);
  line.B().PutString("axbx");
  p.RunFor(100);
  EXPECT_EQ(Received(), "Ab");

  line.ClearFaults();
  LineFault quiet;
  quiet.silence = true;
  line.SetFault(0, quiet);
  port->PutString("hello");
  p.RunFor(100);
  EXPECT_EQ(line.B().InBuffUsed(), 0u);
}

TEST_F(SimLineTest, BytesToAClosedEndAreLost) {
  Open(k8E1, k8E1);
  line.B().PutString("abc");
  p.RunFor(5);  // the first byte has arrived and waits to be joined
  port->Close();
  p.RunFor(100);
  port->Open();
  p.RunFor(100);
  EXPECT_EQ(port->InBuffUsed(), 0u);
  EXPECT_TRUE(chunks.empty());
}

TEST_F(SimLineTest, ALostDeviceClosesThePortAndSaysSoOnce) {
  Open(k8E1, k8E1);
  std::vector<std::string> losses;
  port->OnPortLost = [&](const std::string& why) {
    EXPECT_FALSE(port->IsOpen());
    losses.push_back(why);
  };
  auto& sim = static_cast<SimPort&>(*port);
  sim.Lose("unplugged");
  sim.Lose("unplugged");
  EXPECT_TRUE(port->IsOpen());  // the loss arrives with the next message pumping
  line.B().PutString("abc");
  p.RunFor(100);
  EXPECT_EQ(losses, std::vector<std::string>{"unplugged"});
  EXPECT_FALSE(port->IsOpen());
  EXPECT_TRUE(chunks.empty());
  EXPECT_THROW(port->PutString("x"), PortError);
}

TEST_F(SimLineTest, ALineThatKeepsInputHandsItToTheNextOpenUnlessFlushed) {
  line.SetKeepWhileClosed(0, true);
  Open(k8E1, k8E1);
  port->Close();
  line.B().PutString("late");
  p.RunFor(100);
  port->Open();
  EXPECT_EQ(port->InBuffUsed(), 4u);  // waiting as the open returns
  p.RunFor(10);
  EXPECT_EQ(Received(), "late");

  port->Close();
  line.B().PutString("again");
  p.RunFor(100);
  port->OnPortOpen = [this] { port->FlushIn(); };
  port->Open();
  p.RunFor(10);
  EXPECT_EQ(Received(), "late");  // flushed at the open: nothing more announced
  EXPECT_EQ(port->InBuffUsed(), 0u);
}

TEST_F(SimLineTest, FlushOutDropsWhatIsNotYetOnTheWire) {
  Open(k8E1, k8E1);
  port->PutString("0123456789");
  auto& sim = static_cast<SimPort&>(*port);
  EXPECT_EQ(sim.OutPending(), 10u);
  p.RunFor(11);  // two bytes arrived, the third is being sent
  port->FlushOut();
  p.RunFor(100);
  EXPECT_EQ(line.B().GetAll(), "012");
  EXPECT_EQ(sim.OutPending(), 0u);
}

TEST_F(SimLineTest, ModemLinesShowAsThePeersCts) {
  Open(k8E1, k8E1);
  EXPECT_TRUE(port->CTS());
  line.B().SetRTS(false);
  EXPECT_FALSE(port->CTS());
  port->SetRTS(false);
  EXPECT_FALSE(line.B().CTS());
  port->SetRTS(true);
  EXPECT_TRUE(line.B().CTS());
}

// A modem's end drives carrier detect and sees the computer's DTR as DSR;
// each change of either is announced to the end that sees it.
TEST_F(SimLineTest, DtrShowsAsThePeersDsrAndCarrierAsDcd) {
  Open(k8E1, k8E1);
  int modemSide = 0, computerSide = 0;
  line.B().OnModemLines = [&] { ++modemSide; };
  port->OnModemLines = [&] { ++computerSide; };
  EXPECT_TRUE(line.B().DSR());
  EXPECT_FALSE(port->DCD());
  line.B().SetDCD(true);
  EXPECT_TRUE(port->DCD());
  EXPECT_EQ(computerSide, 1);
  port->SetDTR(false);
  EXPECT_FALSE(line.B().DSR());
  EXPECT_EQ(modemSide, 1);
  port->SetRTS(false);  // RTS alone is no modem-line change
  EXPECT_EQ(modemSide, 1);
  line.B().SetDCD(false);
  EXPECT_FALSE(port->DCD());
  EXPECT_EQ(computerSide, 2);
  port->Close();
  EXPECT_FALSE(port->DCD());
}

TEST_F(SimLineTest, EveryPeerLineChangeIsReportedToThePeerLinesHook) {
  Open(k8E1, k8E1);
  int calls = 0;
  line.B().OnPeerLines = [&] { ++calls; };
  port->SetRTS(true);  // no change: nothing to report
  EXPECT_EQ(calls, 0);
  port->SetRTS(false);  // RTS alone counts here
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(line.B().CTS());
  port->SetDTR(false);
  EXPECT_EQ(calls, 2);
  port->SetRTS(true);
  EXPECT_EQ(calls, 3);
  port->Close();  // the far end goes away: its lines drop
  EXPECT_EQ(calls, 4);
  EXPECT_FALSE(line.B().CTS());
  line.B().OnPeerLines = nullptr;
}

// What the receiver reads when the two ends disagree about the format.
struct MismatchCase {
  const char* name;
  Format meter, engine;
  std::uint8_t sent;
  std::optional<std::uint8_t> got;  // nullopt: any byte but the one sent
  bool framing, parity;
};
void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }

class SimLineMismatch : public SimLineTest, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(SimLineMismatch, ReceiverReadsWhatAUartWould) {
  const auto& c = GetParam();
  Open(c.engine, c.meter);
  line.B().PutChar(c.sent);
  p.RunFor(50);
  ASSERT_EQ(chunks.size(), 1u);
  ASSERT_EQ(chunks[0].bytes.size(), 1u);
  const auto got = static_cast<std::uint8_t>(chunks[0].bytes[0]);
  if (c.got)
    EXPECT_EQ(got, *c.got);
  else
    EXPECT_NE(got, c.sent);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), LineError::Framing), c.framing ? 1 : 0);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), LineError::Parity), c.parity ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SimLineMismatch,
    ::testing::Values(
        MismatchCase{"same", k8E1, k8E1, 0x5A, 0x5A, false, false},
        MismatchCase{"baud_2400_vs_9600", k8E1, {9600, 8, Parity::Even}, 0x5A, std::nullopt, true, false},
        MismatchCase{"baud_within_3_percent", k8E1, {2460, 8, Parity::Even}, 0x5A, 0x5A, false, false},
        MismatchCase{"even_vs_odd", k8E1, {2400, 8, Parity::Odd}, 0x5A, 0x5A, false, true},
        MismatchCase{"8E1_to_8N1_parity_bit_0_is_a_missing_stop_bit", k8E1, {2400, 8, Parity::None}, 0x03,
                     0x03, true, false},
        MismatchCase{"8E1_to_8N1_parity_bit_1_passes", k8E1, {2400, 8, Parity::None}, 0x01, 0x01, false,
                     false},
        MismatchCase{"8N1_to_8E1_stop_bit_read_as_parity", {2400, 8, Parity::None}, k8E1, 0x03, 0x03, false,
                     true},
        MismatchCase{"7E1_to_8N1_parity_bit_becomes_bit_7", {2400, 7, Parity::Even}, {2400, 8, Parity::None},
                     'C', 0xC3, false, false},
        MismatchCase{"8N1_to_7E1_bit_7_read_as_parity", {2400, 8, Parity::None}, {2400, 7, Parity::Even},
                     0xC3, 0x43, false, false},
        MismatchCase{"8N1_to_7E1_wrong_bit_7_is_a_parity_error", {2400, 8, Parity::None},
                     {2400, 7, Parity::Even}, 0xC1, 0x41, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimCatalogue, OpenErrors) {
  SimPlatform p;
  SimLine line(p);
  p.PlaceLine(2, &line);
  auto first = p.CreatePort();
  auto second = p.CreatePort();
  auto expectKind = [](Port& port, OpenErrorKind kind) {
    try {
      port.Open();
      ADD_FAILURE() << "opened";
    } catch (const PortOpenError& e) {
      EXPECT_EQ(e.Kind(), kind);
    }
    EXPECT_FALSE(port.IsOpen());
  };
  first->SetComNumber(7);
  expectKind(*first, OpenErrorKind::NoSuchPort);

  first->SetComNumber(2);
  bool opened = false;
  first->OnPortOpen = [&] { opened = first->IsOpen(); };
  first->Open();
  EXPECT_TRUE(opened);
  EXPECT_EQ(&line.A(), first.get());
  second->SetComNumber(2);
  expectKind(*second, OpenErrorKind::AlreadyOpen);

  first->Close();
  p.OpenFault = [](const Port& port) -> std::optional<OpenErrorKind> {
    if (port.Baud() == 300) return OpenErrorKind::BadBaudRate;
    return std::nullopt;
  };
  second->SetBaud(300);
  expectKind(*second, OpenErrorKind::BadBaudRate);
  second->SetBaud(2400);
  second->Open();
  EXPECT_TRUE(second->IsOpen());
  EXPECT_THROW(first->PutString("x"), PortError);
}

TEST_F(SimLineTest, AFullInputBufferKeepsWhatFitsAndReportsTheOverflow) {
  port->SetBufferSizes(4, 4);
  Open(k8E1, k8E1);
  port->OnTriggerAvail = nullptr;  // nobody reads
  line.B().PutString("abcdef");
  p.RunFor(100);
  EXPECT_EQ(port->GetAll(), "abcd");
  EXPECT_EQ(errors, std::vector<LineError>{LineError::Buffer});
}
