// The OBIS table modes asked of every meter family, whatever the meter type
// set: the maker's meters are read or connected as ever, VDEW, Landis and ABB
// meters are connected by their number, and a meter of another maker, which
// has no OBIS tables to give, is refused once its password request has come:
// an error, the break command and a disconnect, not a sign-on again and again.
#include "tests/meter-engine/iec/iec_fixture.h"
#include "tests/meter-engine/links/links_fixture.h"
#include "tests/sim/tcp_gateway.h"

namespace iectest {
namespace {

// What an OBIS table reading of the meter comes to.
enum class Outcome {
  Refused,  // leDisconnect, the break command, a disconnect; one sign-on
  Idle,     // connected and idle, no error
  Table,    // the user table read and handed over
};

struct Family {
  const char* name;
  IecFamily family;
  const char* type;  // the identification after the baud character; nullptr: the family's own
  Outcome outcome;
};

const Family kFamilies[] = {
    {"Lzqj", IecFamily::Lzqj, nullptr, Outcome::Refused},
    {"LzqjS", IecFamily::Lzqj, "LZQJ-31.18-12345678", Outcome::Refused},
    {"Lzqm", IecFamily::Lzqj, "LZQM-12345678", Outcome::Refused},
    {"Lzm", IecFamily::Lzm, nullptr, Outcome::Refused},
    {"EmhOther", IecFamily::Lzm, "ZMX-12345678", Outcome::Refused},
    {"Vdew", IecFamily::Vdew, nullptr, Outcome::Idle},
    {"VdewLzqm", IecFamily::Vdew, "\\@LZQMC-12345678", Outcome::Idle},
    {"Landis", IecFamily::Landis, nullptr, Outcome::Idle},
    {"Abb", IecFamily::Abb, nullptr, Outcome::Idle},
    {"Maker", IecFamily::Maker, nullptr, Outcome::Idle},
    {"MakerObis", IecFamily::MakerObis, nullptr, Outcome::Table},
};

struct Mode {
  const char* name;
  TLZQJMode mode;
  const char* table;  // the table request of the maker's OBIS meters
};
const Mode kModes[] = {{"TabU1", lcmTabU1OBIS, "R3TAB(0)"},
                       {"TabU2", lcmTabU2OBIS, "R3TAB(1)"},
                       {"TabS", lcmTabSOBIS, "R3TAB(2)"}};

struct Type {
  const char* name;
  TLZQJLT type;
};
const Type kTypes[] = {{"QVN", mtQVN}, {"EMH", mtEMH}, {"LGZ", mtLGZ}, {"QVNOBIS", mtQVNOBIS}, {"ABB", mtABB}};

void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }
void PrintTo(const Type& t, std::ostream* os) { *os << t.name; }

using Combination = std::tuple<Family, Mode, Type>;

std::string Named(const ::testing::TestParamInfo<Combination>& i) {
  return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name + "_" +
         std::get<2>(i.param).name;
}

// SOH "B0" STX "_()" ETX and its check: the break that ends the dialogue of
// a meter outside the maker's in a programming mode.
const std::string kBreak("\x01" "B0\x02_()\x03\x2D", 9);

class IecObisTables : public IecFixture, public ::testing::WithParamInterface<Combination> {
 protected:
  void SetUp() override {
    const auto& [family, mode, type] = GetParam();
    IecMeterConfig cfg = IecPreset(family.family);
    if (family.type) cfg.type = family.type;
    MakeMeter(cfg);
    iec->SetAnswer(mode.table, "TAB(1)\r\n1.8.0(000123.4*kWh)\r\n");
    MakeIecEngine(mode.mode);
    lzqj->SetMeterType(type.type);
    lzqj->Connect();
  }
};

TEST_P(IecObisTables, EndsOrWorksAsForItsFamily) {
  const auto& [family, mode, type] = GetParam();
  switch (family.outcome) {
    case Outcome::Refused:
      // Within one password wait, not after three restarts of 12.5 s each.
      ASSERT_TRUE(RunUntilDisconnected(60000)) << "state " << lzqj->MachineState;
      EXPECT_EQ(errors, std::vector<std::int32_t>{leDisconnect});
      EXPECT_TRUE(Logged("Status: Licznik " + lzqj->typek + " nie obsługuje odczytu tabel OBIS [ms_WaitForP0]"));
      EXPECT_TRUE(Logged("Error: leDisconnect [ms_WaitForP0]"));
      EXPECT_FALSE(Logged("Status: Brak P0 z licznika [ms_WaitForP0]"));
      EXPECT_EQ(iec->SignOns(), 1);
      EXPECT_EQ(TimesSent(kBreak), 3);
      EXPECT_EQ(iec->GetPhase(), IecMeter::Phase::SignOn);  // the meter left programming mode
      EXPECT_EQ(lzqj->MachineState, 255);
      EXPECT_FALSE(lzqj->Connected());
      break;
    case Outcome::Idle:
      ASSERT_TRUE(sim.RunUntil([&] { return lzqj->MachineState == 1 && lzqj->Connected(); }, 60000))
          << "state " << lzqj->MachineState;
      EXPECT_EQ(errors, std::vector<std::int32_t>{});
      EXPECT_EQ(connects, 1);
      EXPECT_EQ(iec->SignOns(), 1);
      EXPECT_EQ(iec->GetPhase(), IecMeter::Phase::ProgrammingMode);
      break;
    case Outcome::Table:
      ASSERT_TRUE(sim.RunUntil([&] { return !readouts.empty() || !errors.empty(); }, 60000))
          << "state " << lzqj->MachineState;
      EXPECT_EQ(CountRequests(Framed('\x01', std::string("R3\x02") + (mode.table + 2))), 1);
      ASSERT_EQ(readouts.size(), 1u);
      EXPECT_NE(readouts[0].find("1.8.0(000123.4*kWh)"), std::string::npos);
      EXPECT_EQ(errors, std::vector<std::int32_t>{});
      EXPECT_EQ(iec->SignOns(), 1);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Combinations, IecObisTables,
                         ::testing::Combine(::testing::ValuesIn(kFamilies), ::testing::ValuesIn(kModes),
                                            ::testing::ValuesIn(kTypes)),
                         Named);

// On an RS-485 bus the meter type decides how the meter is addressed. The
// types that address the maker's meters (as does an EMH meter) reach the
// password request, and the reading is refused there; the types that take
// only a Landis, ABB or the maker's OBIS identification in answer to the
// address never get that far: no connection, as ever.
struct BusCase {
  Type type;
  std::int32_t error;
  const char* line;
  int signOns;
};
void PrintTo(const BusCase& c, std::ostream* os) { *os << c.type.name; }

class IecObisTablesOnABus : public IecFixture, public ::testing::WithParamInterface<BusCase> {};

TEST_P(IecObisTablesOnABus, AnLzqjIsRefusedOrNotReached) {
  const BusCase& c = GetParam();
  IecMeterConfig cfg = IecPreset(IecFamily::Lzqj);
  cfg.address = "12345678";
  cfg.signOnBaud = 9600;
  MakeMeter(cfg);
  MeterFormat(9600, 7);
  MakeIecEngine(lcmTabU2OBIS);
  lzqj->SetWith485(true);
  lzqj->SetComSpeed(9600);
  lzqj->SetMeterType(c.type.type);
  lzqj->SetNo485(cfg.address);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilDisconnected(60000)) << "state " << lzqj->MachineState;
  EXPECT_EQ(errors, std::vector<std::int32_t>{c.error});
  EXPECT_TRUE(Logged(c.line));
  EXPECT_EQ(iec->SignOns(), c.signOns);
  EXPECT_EQ(iec->GetPhase(), IecMeter::Phase::SignOn);
  if (c.error == leDisconnect) {
    EXPECT_EQ(TimesSent(kBreak), 3);
  }
}

const char* const kRefused = "Error: leDisconnect [ms_WaitForP0]";
const char* const kNotReached = "Error: leNoConnect [ms_WaitForConnectAddress]";
INSTANTIATE_TEST_SUITE_P(MeterTypes, IecObisTablesOnABus,
                         ::testing::Values(BusCase{kTypes[0], leDisconnect, kRefused, 1},
                                           BusCase{kTypes[1], leDisconnect, kRefused, 1},
                                           BusCase{kTypes[2], leNoConnect, kNotReached, 3},
                                           BusCase{kTypes[3], leNoConnect, kNotReached, 3},
                                           BusCase{kTypes[4], leNoConnect, kNotReached, 3}),
                         [](const auto& i) { return std::string(i.param.type.name); });

}  // namespace
}  // namespace iectest

namespace linkstest {
namespace {

// Behind a TCP gateway only the meter's dialogue ends: the carrier stays for
// the next reading.
TEST_F(LinksFixture, ObisTablesOfAnLzqjBehindAGatewayEndTheMeterDialogueOnly) {
  pipe = std::make_unique<PortPipe>(sim);
  iec = std::make_unique<IecMeter>(sim, pipe->B(), IecPreset(IecFamily::Lzqj));
  std::unique_ptr<TcpGateway> gateway;
  server.OnAccept = [&](platform::sim::SimPort& s) { gateway = std::make_unique<TcpGateway>(sim, s, &pipe->A()); };
  TcpEngine(lcmTabSOBIS);
  lzqj->SetWithTransparentETH(true);
  lzqj->Connect();
  ASSERT_TRUE(RunUntilState(1, 10000));
  lzqj->ReadByModem();
  ASSERT_TRUE(sim.RunUntil([&] { return meterDisconnects > 0; }, 60000)) << "state " << lzqj->MachineState;
  EXPECT_EQ(errors, std::vector<std::int32_t>{leDisconnect});
  EXPECT_TRUE(Logged("Error: leDisconnect [ms_WaitForP0]"));
  EXPECT_EQ(iec->SignOns(), 1);
  EXPECT_EQ(iec->GetPhase(), IecMeter::Phase::SignOn);
  EXPECT_EQ(lzqj->MachineState, 1);
  ASSERT_TRUE(gateway);
  EXPECT_TRUE(gateway->Open());
  EXPECT_EQ(disconnects, 0);
}

}  // namespace
}  // namespace linkstest
