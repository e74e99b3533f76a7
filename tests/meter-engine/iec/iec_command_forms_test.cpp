// Commands with a form of their own, against a small scripted peer on an idle
// connection: the clock write written character by character, the password
// write with the converted password, LZM answers without a block check, the
// simple IEC request, and a data readout that never comes.
#include "tests/meter-engine/iec/iec_fixture.h"

namespace iectest {
namespace {

class IecCommandForms : public IecFixture {
 protected:
  // An idle connection at 9600 baud to a meter of type `type`.
  void Idle(const std::string& type, TLZQJMode mode = lcmRR) {
    MakeIecEngine(mode);
    ConnectToIdle();
    lzqj->OnChangeState = [this](TCustomLZQJ& s) {
      states.push_back(s.MachineState);
      results.push_back(s.StepResult);
    };
    lzqj->OnCommandCompleted = [this](TCustomLZQJ&, const std::string& c) { completed.push_back(c); };
    lzqj->FComPort->SetBaud(9600);
    MeterFormat(9600, 7);
    lzqj->typek = type;
    lzqj->isbcc = true;
    platform::sim::LineFault sniff;
    sniff.filter = [this](std::uint8_t& b) {
      arrivals.push_back({sim.NowMicros(), b});
      return true;
    };
    line.SetFault(0, sniff);
  }
  // The peer answers each framed message (ETX and its check) with `answer`.
  void Answer(const std::string& answer) {
    meter.B().OnTriggerAvail = [this, answer](std::size_t) {
      received += line.B().GetAll();
      const auto etx = received.find('\x03');
      if (etx == std::string::npos || received.size() <= etx + 1) return;
      received.clear();
      sim.After(20000, [this, answer] { line.B().PutBlock(answer); });
    };
  }
};

struct ClockWriteCase {
  const char* typek;
  bool byteWise;
};

// The maker's meters take the clock write character by character, each
// followed by a blocking 5 ms pause; other meters get it as one block.
TEST_F(IecCommandForms, ClockWriteOfTheMakersMetersGoesOutCharacterByCharacter) {
  for (const ClockWriteCase& c : {ClockWriteCase{"zUQ", true}, ClockWriteCase{"LZQJ", false}}) {
    Idle(c.typek);
    Answer("\x06");
    std::vector<std::pair<std::int32_t, std::uint64_t>> changes;
    lzqj->OnChangeState = [&](TCustomLZQJ& s) { changes.push_back({s.MachineState, sim.NowMicros()}); };
    lzqj->SendCommand("W1Z(12:00:00)");
    ASSERT_TRUE(sim.RunUntil([&] { return !completed.empty(); }, 5000)) << c.typek;
    std::string got;
    for (const auto& a : arrivals) got.push_back(static_cast<char>(a.byte));
    const std::string frame = Framed('\x01', "W1\x02Z(12:00:00)");
    EXPECT_EQ(Hex(got), Hex(frame)) << c.typek;
    // The send step lasts its pause (1 ms) plus, byte-wise, 5 ms per character.
    std::uint64_t sendStart = 0, sendEnd = 0;
    for (std::size_t i = 1; i < changes.size(); ++i)
      if (changes[i - 1].first == 3 && changes[i].first == 4) {
        sendStart = changes[i - 1].second;
        sendEnd = changes[i].second;
      }
    ASSERT_NE(sendEnd, 0u) << c.typek;
    const double ms = (sendEnd - sendStart) / 1000.0;
    const double blocking = c.byteWise ? 5.0 * frame.size() : 0.0;
    EXPECT_GE(ms, blocking + 1) << c.typek;
    EXPECT_LE(ms, blocking + 1 + 10) << c.typek;  // at most one 10 ms tick before the step
    EXPECT_EQ(completed, std::vector<std::string>{"W1Z(12:00:00)"}) << c.typek;
    completed.clear();
    arrivals.clear();
    lzqj.reset();
  }
}

TEST_F(IecCommandForms, PasswordWriteCarriesTheConvertedPassword) {
  Idle("UQR");
  lzqj->PassToU = "1F2E";
  Answer("\x06");
  lzqj->SendCommand("W1U()");
  ASSERT_TRUE(sim.RunUntil([&] { return !completed.empty(); }, 5000));
  std::string got;
  for (const auto& a : arrivals) got.push_back(static_cast<char>(a.byte));
  EXPECT_EQ(Hex(got), Hex(Framed('\x01', "W1\x02U(1F2E)")));
  for (const auto& l : log) EXPECT_EQ(l.find("1F2E"), std::string::npos) << l;
}

// LZM answers that carry no block check: complete with their brackets.
TEST_F(IecCommandForms, LzmAnswerWithoutBlockCheck) {
  Idle("LZM");
  lzqj->isbcc = false;
  Answer("T(0012.5)");
  lzqj->SendCommand("R1T()");
  ASSERT_TRUE(sim.RunUntil([&] { return !completed.empty(); }, 5000));
  EXPECT_TRUE(Saw(65));
  EXPECT_EQ(lzqj->DataList().back(), "T(0012.5)");
  EXPECT_EQ(lzqj->MachineState, 1);
}

TEST_F(IecCommandForms, UnansweredLzmReadIsRepeatedAndReported) {
  Idle("LZM");
  lzqj->isbcc = false;
  lzqj->SetMaxTries(2);
  lzqj->SendCommand("R1T()");
  ASSERT_TRUE(sim.RunUntil([&] { return disconnects > 0; }, 60000));
  // Each time-out also writes the plain command at once, then state 3 sends the frame.
  std::string got;
  for (const auto& a : arrivals) got.push_back(static_cast<char>(a.byte));
  const std::string frame = Framed('\x01', "R1\x02T()");
  EXPECT_EQ(got.substr(0, frame.size() + 5 + frame.size()), frame + "R1T()" + frame);
  EXPECT_EQ(errors, (std::vector<std::int32_t>{leNoResponse, leNoResponse, leTooManyTries, leDisconnect}));
  EXPECT_TRUE(Logged("Error: leNoResponse [ms_WaitForDataLZMWBCC]"));
}

struct ModeCase {
  TLZQJMode mode;
  const char* name;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// An LZM's data ends at "!" CR LF without ETX. In the modes whose answer ends
// the reading it is taken as a complete answer: the reading ends with it, once.
TEST_F(IecCommandForms, LzmDataWithoutEndOfTextEndsTheReading) {
  const std::string data = std::string("\x02") + "1.8.0(00012.5*kWh)\r\n2.8.0(00001.0*kWh)\r\n!\r\n";
  const ModeCase modes[] = {
      {lcmSimpleIEC, "lcmSimpleIEC"}, {lcmGTuProfile, "lcmGTuProfile"}, {lcmGTuFR, "lcmGTuFR"}, {lcmFR, "lcmFR"}};
  for (const ModeCase& m : modes) {
    SCOPED_TRACE(m.name);
    Idle("LZM", m.mode);
    lzqj->isbcc = false;
    std::vector<std::string> readouts;
    std::vector<bool> checks;
    lzqj->OnMeterReaded = [&](TCustomLZQJ&, const std::string& d, bool crc) {
      readouts.push_back(d);
      checks.push_back(crc);
    };
    Answer(data);
    lzqj->SendCommand("R5C.1.0()");
    ASSERT_TRUE(sim.RunUntil([&] { return disconnects > 0; }, 60000)) << "state " << lzqj->MachineState;
    EXPECT_TRUE(Saw(65));
    EXPECT_EQ(readouts, std::vector<std::string>{data + "\r\n"});
    EXPECT_EQ(checks, std::vector<bool>{true});
    EXPECT_EQ(completed, std::vector<std::string>{"R5C.1.0()"});
    EXPECT_EQ(ArrivalTimesOf(Framed('\x01', "R5\x02" "C.1.0()")).size(), 1u);
    EXPECT_EQ(errors, std::vector<std::int32_t>{});
    errors.clear();
    completed.clear();
    arrivals.clear();
    disconnects = 0;
    lzqj.reset();
  }
}

// A read that a meter without block checks leaves unanswered ends the same way
// in every reading mode: repeated up to MaxTries, then the error and the end.

class UnansweredLzmReadInEveryMode : public IecCommandForms, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(UnansweredLzmReadInEveryMode, IsRepeatedThenEndsTheConnection) {
  Idle("LZM", GetParam().mode);
  lzqj->isbcc = false;
  lzqj->SetMaxTries(2);
  lzqj->SendCommand("R5C.1.0()");
  ASSERT_TRUE(sim.RunUntil([&] { return disconnects > 0; }, 60000)) << "state " << lzqj->MachineState;
  EXPECT_TRUE(Saw(65));
  EXPECT_EQ(ArrivalTimesOf(Framed('\x01', "R5\x02" "C.1.0()")).size(), 2u);
  EXPECT_EQ(errors, (std::vector<std::int32_t>{leNoResponse, leNoResponse, leTooManyTries, leDisconnect}));
  EXPECT_EQ(lzqj->MachineState, 255);
}

const ModeCase kAllModes[] = {
    {lcmRRW, "lcmRRW"}, {lcmRR, "lcmRR"}, {lcmS, "lcmS"}, {lcmFR, "lcmFR"}, {lcmCFR, "lcmCFR"},
    {lcmRU1, "lcmRU1"}, {lcmRU2, "lcmRU2"}, {lcmCRU1, "lcmCRU1"}, {lcmCRU2, "lcmCRU2"}, {lcm05FR, "lcm05FR"},
    {lcm05CFR, "lcm05CFR"}, {lcm24, "lcm24"}, {lcmTabU1, "lcmTabU1"}, {lcmTabU2, "lcmTabU2"},
    {lcmTabS, "lcmTabS"}, {lcmCTabU1, "lcmCTabU1"}, {lcmCTabU2, "lcmCTabU2"}, {lcmCTabS, "lcmCTabS"},
    {lcmLog, "lcmLog"}, {lcmGTuONL, "lcmGTuONL"}, {lcmGTuProfile, "lcmGTuProfile"}, {lcmGTu24, "lcmGTu24"},
    {lcmGTuFR, "lcmGTuFR"}, {lcmGTuLZQM, "lcmGTuLZQM"}, {lcmTabU1OBIS, "lcmTabU1OBIS"},
    {lcmTabU2OBIS, "lcmTabU2OBIS"}, {lcmTabSOBIS, "lcmTabSOBIS"}, {lcmSimpleIEC, "lcmSimpleIEC"},
    {lcmSynchAll, "lcmSynchAll"},
};

INSTANTIATE_TEST_SUITE_P(Modes, UnansweredLzmReadInEveryMode, ::testing::ValuesIn(kAllModes),
                         [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

// Short and malformed answers are bad answers: read again, never read past.
TEST_F(IecCommandForms, MalformedAnswersAreReadAgain) {
  const std::string cases[] = {
      std::string("\x03x"),                 // ETX and a check, nothing before
      std::string("\x02\x03\x7F"),           // empty data, wrong check
      std::string("\x02\x02\x02\x03"),       // STX only, ETX as the last character... and more STX
      std::string("!\r\n\x03\x01"),          // the end mark without a start
      std::string("\x15\x03\x00", 3),        // NAK, ETX, NUL
  };
  for (const std::string& bad : cases) {
    Idle("LZQJ");
    lzqj->SetMaxTries(2);
    Answer(bad);
    lzqj->SendCommand("R1T()");
    ASSERT_TRUE(sim.RunUntil([&] { return disconnects > 0; }, 60000)) << Hex(bad);
    EXPECT_TRUE(completed.empty()) << Hex(bad);
    EXPECT_EQ(errors, (std::vector<std::int32_t>{leTooManyTries, leDisconnect})) << Hex(bad);
    EXPECT_EQ(ArrivalTimesOf(Framed('\x01', "R1\x02T()")).size(), 2u) << Hex(bad);
    errors.clear();
    arrivals.clear();
    disconnects = 0;
    lzqj.reset();
  }
}

// A readout that never comes: the whole connection starts again three times,
// then the reading fails.
TEST_F(IecFixture, ReadoutThatNeverComesRestartsThenFails) {
  MakeMeter(IecPreset(IecFamily::Maker));
  iec->OnRequest = [this](const std::string& r) {
    requests.push_back(r);
    if (!r.empty() && r[0] == '\x06') iec->LoseNextAnswer();
  };
  MakeIecEngine(lcmFR);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(5 * 60 * 1000));
  EXPECT_EQ(CountRequests("\x06" "050\r\n"), 4);
  EXPECT_EQ(LoggedCount("Status: Ponowienie dane nie idą (2) [ms_WaitForData]"), 3);
  EXPECT_EQ(errors, std::vector<std::int32_t>{leNoConnect});
  EXPECT_TRUE(Logged("Error: leNoConnect [ms_WaitForData]"));
  EXPECT_EQ(connects, 4);  // each sign-on completed the connection
}

// The simple IEC request of the maker's OBIS meters on a bus: 00 wake-up,
// "/R" with address and registers, the answer taken as a data readout.
TEST_F(IecCommandForms, SimpleIecRequestOnABus) {
  MakeIecEngine(lcmSimpleIEC);
  lzqj->SetWith485(true);
  lzqj->SetComSpeed(9600);
  lzqj->SetNo485("001 0000001");
  lzqj->SetSimpleIECRegs("1.8.0");
  lzqj->SetNullDelay(true, 2, 100);
  MeterFormat(9600, 7);
  platform::sim::LineFault sniff;
  sniff.filter = [this](std::uint8_t& b) {
    arrivals.push_back({sim.NowMicros(), b});
    return true;
  };
  line.SetFault(0, sniff);
  const std::string readout = Framed('\x02', "1.8.0(00012.5*kWh)\r\n!\r\n");
  Answer(readout);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(30000));
  const std::string request = Framed('\x02', "/R001 0000001!(1.8.0)");
  const auto zeros = ArrivalTimesOf(std::string(1, '\0'));
  const auto sent = ArrivalTimesOf(request);
  ASSERT_GE(zeros.size(), 2u);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NEAR(zeros[1] - zeros[0], 100, 0.01);
  EXPECT_NEAR(sent[0] - zeros[1], 100, 0.01);
  EXPECT_EQ(lzqj->MeterType(), mtQVNOBIS);
  ASSERT_EQ(readouts.size(), 1u);
  EXPECT_TRUE(readoutCrc[0]);
  EXPECT_EQ(readouts[0], readout + "\r\n");
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace iectest
