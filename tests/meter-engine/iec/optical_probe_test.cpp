// The optical-probe test against a simulated probe on the line: a probe whose
// CTS follows the light pulses is found in the first attempt; one whose CTS
// is stuck is given up after the attempts; the port's settings come back
// whatever the result; and the connect state ends the start without a probe.
#include "meter-engine/iec/optical_probe.h"

#include <algorithm>

#include "tests/meter-engine/iec/iec_fixture.h"
#include "tests/sim/iec_probe.h"

namespace iectest {
namespace {

using corvant::sim::IecProbe;
using corvant::sim::ProbeCts;

struct ProbeCase {
  const char* name;
  ProbeCts cts;
  bool exists;
  std::vector<std::string> attemptLines;  // the three lines of one attempt
  int attempts;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class OpticalProbe : public LzqjFixture, public ::testing::WithParamInterface<ProbeCase> {
 protected:
  // A port on the line with settings other than the test's own.
  std::unique_ptr<platform::Port> OddlySetPort(bool open) {
    auto port = sim.CreatePort();
    port->SetComNumber(kPort);
    port->SetBaud(300);
    port->SetDataBits(7);
    port->SetParity(platform::Parity::Even);
    port->SetStopBits(2);
    port->SetDTR(false);
    port->SetRTS(false);
    if (open) port->Open();
    return port;
  }
};

TEST_P(OpticalProbe, FindsOrMissesTheProbeAndRestoresThePort) {
  const ProbeCase& c = GetParam();
  for (bool wasOpen : {true, false}) {
    SCOPED_TRACE(wasOpen ? "port open" : "port closed");
    IecProbe probe(line, c.cts);
    auto port = OddlySetPort(wasOpen);
    platform::StringMemo probeMemo;
    TIRDA irda(sim, port.get(), &probeMemo);
    irda.SetMaxTries(3);
    irda.SetMode3_16(true);
    const std::uint64_t start = sim.NowMicros();
    irda.CheckIRDA();
    const double seconds = (sim.NowMicros() - start) / 1e6;

    EXPECT_EQ(irda.Exists(), c.exists);
    std::vector<std::string> expected;
    for (int i = 0; i < c.attempts; ++i)
      expected.insert(expected.end(), c.attemptLines.begin(), c.attemptLines.end());
    EXPECT_EQ(probeMemo.Lines(), expected);
    EXPECT_EQ(probe.Pulses(), 2 * c.attempts);  // two characters while RTS was off, per attempt
    EXPECT_NEAR(seconds, 1.06 * c.attempts, 0.05);
    EXPECT_EQ(irda.IrdaSpeed, 300);
    EXPECT_FALSE(irda.Mode3_16());
    // The port as it was before.
    EXPECT_EQ(port->IsOpen(), wasOpen);
    EXPECT_EQ(port->Baud(), 300u);
    EXPECT_EQ(port->DataBits(), 7);
    EXPECT_EQ(port->GetParity(), platform::Parity::Even);
    EXPECT_EQ(port->StopBits(), 2);
    EXPECT_FALSE(port->DTR());
    EXPECT_FALSE(port->RTS());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Probes, OpticalProbe,
    ::testing::Values(ProbeCase{"Follows", ProbeCts::Follows, true, {"B1", "B2", "IRDA: Exists"}, 1},
                      ProbeCase{"StuckOff", ProbeCts::StuckOff, false, {"NOT B1", "B2", "IRDA: Not found !!!"}, 3},
                      ProbeCase{"StuckOn", ProbeCts::StuckOn, false, {"B1", "NOT B2", "IRDA: Not found !!!"}, 3}),
    [](const auto& i) { return std::string(i.param.name); });

// The characters go out at 9600 baud, 8 data bits, no parity, between RTS
// off and on; writing False to Exists runs the test as well.
TEST_F(OpticalProbe, WritingExistsRunsTheTestAt9600) {
  IecProbe probe(line);
  MeterFormat(9600, 8, platform::Parity::None);
  auto port = OddlySetPort(true);
  TIRDA irda(sim, port.get());
  irda.SetExists(false);
  EXPECT_TRUE(irda.Exists());
  EXPECT_EQ(received, "\x36\x96");
  EXPECT_EQ(probe.Flashes(), 2);
}

TEST_F(OpticalProbe, NoPortNoTest) {
  TIRDA irda(sim);
  const std::uint64_t start = sim.NowMicros();
  irda.CheckIRDA();
  EXPECT_FALSE(irda.Exists());
  EXPECT_EQ(sim.NowMicros(), start);
}

// A port that cannot be opened ends the attempts after the first.
TEST_F(OpticalProbe, UnopenablePortEndsTheAttempts) {
  IecProbe probe(line);
  auto port = sim.CreatePort();
  port->SetComNumber(kPort + 40);  // no line there
  platform::StringMemo probeMemo;
  TIRDA irda(sim, port.get(), &probeMemo);
  irda.SetMaxTries(3);
  irda.CheckIRDA();
  EXPECT_FALSE(irda.Exists());
  EXPECT_EQ(probeMemo.Lines(), (std::vector<std::string>{"NOT B1", "NOT B2", "IRDA: Not found !!!"}));
  EXPECT_FALSE(port->IsOpen());
  EXPECT_EQ(port->Baud(), 19200u);
}

class ProbeConnect : public IecFixture {
 protected:
  void MakeProbeEngine(ProbeCts cts, bool modem) {
    IecMeterConfig cfg = IecPreset(IecFamily::Maker);
    cfg.signOnBaud = 9600;  // behind a probe the meter signs on at 9600
    MakeMeter(cfg);
    MeterFormat(9600, 7);
    probe = std::make_unique<IecProbe>(line, cts);
    MakeIecEngine(lcmFR);
    lzqj->SetWithIrda(true);
    lzqj->SetModemTransmission(modem);
  }
  std::unique_ptr<IecProbe> probe;
};

TEST_F(ProbeConnect, AFoundProbeLeadsToTheSignOnAt9600) {
  MakeProbeEngine(ProbeCts::Follows, false);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(30000));
  EXPECT_TRUE(Logged("Status: Irda zainicjalizowana [msInit]"));
  // The probe's lines go to the component's memo, after the opening of the port.
  const auto& lines = memo.Lines();
  const auto b1 = std::find(lines.begin(), lines.end(), "B1");
  ASSERT_LE(b1 - lines.begin() + 3, static_cast<std::ptrdiff_t>(lines.size()));
  EXPECT_EQ(std::vector<std::string>(b1, b1 + 3), (std::vector<std::string>{"B1", "B2", "IRDA: Exists"}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "B1"), 1);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(Hex(requests[0]), "2F 3F 21 0D 0A");
  EXPECT_EQ(iec->SignOns(), 1);
  EXPECT_TRUE(Logged("Status: Connected1 [ms_AcceptWorkMode]"));
  EXPECT_TRUE(errors.empty());
}

// Without a probe the start ends with -30, on a direct line and before a
// modem alike: no link state follows.
TEST_F(ProbeConnect, AMissingProbeEndsTheStart) {
  for (ProbeCts cts : {ProbeCts::StuckOff, ProbeCts::StuckOn}) {
    for (bool modem : {false, true}) {
      SCOPED_TRACE(std::string(cts == ProbeCts::StuckOn ? "stuck on" : "stuck off") + (modem ? ", modem" : ""));
      MakeProbeEngine(cts, modem);
      errors.clear();
      states.clear();
      disconnects = 0;
      requests.clear();
      std::uint64_t reported = 0;
      lzqj->OnError = [&](TCustomLZQJ&, const std::string&, std::int32_t code) {
        errors.push_back(code);
        reported = sim.NowMicros();
      };
      const std::uint64_t start = sim.NowMicros();
      lzqj->Connect();
      ASSERT_TRUE(RunUntilDisconnected(30000));
      const double seconds = (reported - start) / 1e6;
      EXPECT_EQ(errors, std::vector<std::int32_t>{-30});
      EXPECT_TRUE(Logged("Error: leNoIrda [ms_Init]"));
      EXPECT_TRUE(Logged("Status: Brak IrDY [msInit]"));
      EXPECT_NEAR(seconds, 0.25 + 3 * 1.06, 0.05);  // the first tick, then three attempts
      for (std::int32_t linkState : {5, 11, 14, 22, 28}) EXPECT_FALSE(Saw(linkState)) << linkState;
      EXPECT_TRUE(requests.empty());
      EXPECT_EQ(connects, 0);
      lzqj.reset();
      probe.reset();
    }
  }
}

}  // namespace
}  // namespace iectest
