// Every profile, table and online reading ends against a meter that answers
// right up to a step of the reading and from there on gives its last one, two
// or three answers in turn to every request: a clock that stands still, a day
// or a record that never moves on, a status that never changes. The reading
// ends with its readout or an error, and the engine is left idle or done.
#include <cstdio>
#include <tuple>

#include "tests/meter-engine/profiles/profile_fixture.h"

namespace iectest {
namespace {

enum class Reading {
  QvnDays, QvnBack, Obis, ObisBack, ObisTable, Lzqm, LzqmDays, Lzqj, Landis, Abb, Registers,
  OnlineZuq, OnlineUqhn, OnlineLzqj, OnlineLzm,
};
const char* const kNames[] = {"QvnDays",  "QvnBack", "Obis",   "ObisBack",  "ObisTable",  "Lzqm",
                              "LzqmDays", "Lzqj",    "Landis", "Abb",       "Registers",  "OnlineZuq",
                              "OnlineUqhn", "OnlineLzqj", "OnlineLzm"};

void PrintTo(Reading r, std::ostream* os) { *os << kNames[static_cast<int>(r)]; }

// The period boundary the meter's clock is set against.
const platform::TDateTime kBoundary = DT(2013, 3, 6, 10, 15, 0);

// The text of a reply between STX and ETX; ACK or NAK alone as they are.
std::string ReplyText(const std::string& reply) {
  if (reply.size() == 1) return reply;
  const auto stx = reply.find('\x02');
  const auto etx = reply.find('\x03');
  if (stx == std::string::npos || etx == std::string::npos || etx < stx) return reply;
  return reply.substr(stx + 1, etx - stx - 1);
}

// A reading, the request from which the meter repeats itself, how many of its
// last answers take turns, and how many seconds before kBoundary its clock
// stands when the reading starts.
using Case = std::tuple<Reading, int, int, int>;

class FrozenMeter : public ProfileFixture, public ::testing::WithParamInterface<Case> {
 protected:
  void Start(Reading r) {
    const platform::TDateTime clock = DT(2013, 3, 6, 10, 7, 30);
    auto signedOn = [&](IecFamily family, const std::string& type) {
      IecMeterConfig cfg = IecPreset(family);
      if (!type.empty()) cfg.type = type;
      SignOn(cfg, clock);
    };
    auto connected = [&](IecFamily family, const std::string& type, TLZQJMode mode) {
      IecMeterConfig cfg = IecPreset(family);
      if (!type.empty()) cfg.type = type;
      Prepare(cfg, clock, mode);
    };
    switch (r) {
      case Reading::QvnDays:
      case Reading::QvnBack: {
        signedOn(IecFamily::Maker, "");
        corvant::sim::DailyProfileConfig d;
        d.blocks = 10;
        d.periodIn1101 = true;
        mem->SetDaily(d);
        Freeze();
        if (r == Reading::QvnDays) lzqj->ReadProfile(0, DT(2013, 3, 5), DT(2013, 3, 5));
        else lzqj->ReadProfile(40, 0, 0);
        return;
      }
      case Reading::Obis:
      case Reading::ObisBack:
        signedOn(IecFamily::MakerObis, "UQHN-12345678-VP04.05");
        mem->SetObis({});
        Freeze();
        if (r == Reading::Obis) lzqj->ReadProfile(0, DT(2013, 3, 3), DT(2013, 3, 5));
        else lzqj->ReadProfile(10, 0, 0);
        return;
      case Reading::ObisTable:
        connected(IecFamily::MakerObis, "UQHN-12345678-VP04.05", lcmTabU2OBIS);
        mem->SetTable(1, "TAB(1)\r\n1.8.0(000123.4*kWh)\r\n");
        Freeze();
        lzqj->Connect();
        return;
      case Reading::Lzqm:
      case Reading::LzqmDays:
        signedOn(IecFamily::Lzqj, "LZQM-12345678-V3.10");
        mem->SetLzqm({});
        Freeze();
        if (r == Reading::Lzqm) lzqj->ReadProfile(20, 0, 0);
        else lzqj->ReadProfile(0, DT(2013, 3, 5), DT(2013, 3, 5));
        return;
      case Reading::Lzqj:
        signedOn(IecFamily::Lzqj, "LZQJ-12345678-V3.10");
        mem->SetLzqj({0, DT(2012, 11, 1)});
        Freeze();
        lzqj->ReadProfile(0, DT(2013, 3, 2), DT(2013, 3, 5));
        return;
      case Reading::Landis:
      case Reading::Abb:
        connected(r == Reading::Landis ? IecFamily::Landis : IecFamily::Abb, "", lcm24);
        lzqj->SetDateFrom(DT(2013, 3, 3));
        lzqj->SetDateTo(DT(2013, 3, 6));
        mem->SetLandis({});
        Freeze();
        lzqj->Connect();
        return;
      case Reading::Registers:
        connected(IecFamily::Maker, "UQR-12345678-V01.50", lcmFR);
        mem->SetOldRegisters(true);
        Freeze();
        lzqj->Connect();
        return;
      case Reading::OnlineZuq:
      case Reading::OnlineUqhn:
      case Reading::OnlineLzqj:
      case Reading::OnlineLzm:
        signedOn(r == Reading::OnlineUqhn   ? IecFamily::MakerObis
                 : r == Reading::OnlineLzqj ? IecFamily::Lzqj
                 : r == Reading::OnlineLzm  ? IecFamily::Lzm
                                            : IecFamily::Maker,
                 r == Reading::OnlineUqhn ? "UQHN-12345678-VP04.05" : "");
        // Every register the reading asks for has a value.
        iec->OnCommand = [](const std::string& c) -> std::optional<std::string> {
          if (c.empty() || c[0] != 'R') return std::nullopt;
          return c.substr(2, c.find('(') - 2) + "(0001.0)";
        };
        lzqj->OnOnlineReaded = [this](TCustomLZQJ&, TOnlineRec&) { readouts.push_back("online"); };
        Freeze();
        lzqj->ReadOnline(0xFFFFFFFFu, 0xFFFFFFFFu);
        return;
    }
  }

  // The meter answers as it would up to the request numbered `frozenFrom`
  // (counted from 0 once the reading starts); from there on each request gets
  // the next of its last `turns` answers, round and round.
  void Freeze() {
    const auto [r, from, turns, secondsBefore] = GetParam();
    iec->SetClock(kBoundary - secondsBefore / 86400.0);
    iec->OnReply = [this](const std::string& bytes) {
      if (cycle.empty()) played.push_back(ReplyText(bytes));
    };
    auto own = iec->OnCommand;
    iec->OnCommand = [this, own, from = from, turns = turns](const std::string& c) -> std::optional<std::string> {
      if (cycle.empty() && asked++ >= from && !played.empty()) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(turns), played.size());
        cycle.assign(played.end() - static_cast<std::ptrdiff_t>(n), played.end());
      }
      if (!cycle.empty()) return cycle[next++ % cycle.size()];
      return own ? own(c) : std::nullopt;
    };
  }

  int asked = 0;
  std::size_t next = 0;
  std::vector<std::string> played, cycle;
};

TEST_P(FrozenMeter, TheReadingEnds) {
  const Reading r = std::get<0>(GetParam());
  Start(r);
  const bool ended = sim.RunUntil(
      [&] {
        return (!readouts.empty() || !errors.empty()) &&
               (lzqj->MachineState == 1 || lzqj->MachineState == 255);
      },
      2 * 3600 * 1000);
  if (!ended) {
    std::string last;
    for (std::size_t i = log.size() > 12 ? log.size() - 12 : 0; i < log.size(); ++i) last += "  " + log[i] + "\n";
    ADD_FAILURE() << kNames[static_cast<int>(r)] << ": still in state " << lzqj->MachineState
                  << " after 2 h of virtual time; last lines:\n"
                  << last;
  }
}

std::string Name(const ::testing::TestParamInfo<Case>& info) {
  const auto [r, from, turns, secondsBefore] = info.param;
  return std::string(kNames[static_cast<int>(r)]) + "_from" + std::to_string(from) + "_turns" +
         std::to_string(turns) + "_clock" + std::to_string(secondsBefore);
}

// Far from a boundary.
INSTANTIATE_TEST_SUITE_P(
    Readings, FrozenMeter,
    ::testing::Combine(::testing::Values(Reading::QvnDays, Reading::QvnBack, Reading::Obis, Reading::ObisBack,
                                         Reading::ObisTable, Reading::Lzqm, Reading::LzqmDays, Reading::Lzqj,
                                         Reading::Landis, Reading::Abb, Reading::Registers, Reading::OnlineZuq,
                                         Reading::OnlineUqhn, Reading::OnlineLzqj, Reading::OnlineLzm),
                       ::testing::Values(0, 2, 3, 4, 5, 6, 7, 9, 12, 20), ::testing::Values(1, 2, 3),
                       ::testing::Values(450)),
    Name);

// A clock that stands a few seconds before a boundary: an LZQM reading waits
// for the boundary before each record once, the maker's daily profile asks
// the clock a few times before a block; then each reads on.
INSTANTIATE_TEST_SUITE_P(
    ClockBeforeABoundary, FrozenMeter,
    ::testing::Combine(::testing::Values(Reading::Lzqm, Reading::LzqmDays, Reading::QvnDays, Reading::QvnBack),
                       ::testing::Values(2, 3, 4, 5, 6, 7, 9, 12, 20), ::testing::Values(1, 2, 3),
                       ::testing::Values(7, 5, 3, 1)),
    Name);

}  // namespace
}  // namespace iectest
