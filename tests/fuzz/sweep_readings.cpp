#include "tests/fuzz/sweep_readings.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <iterator>

#include "tests/fuzz/dialogue.h"

namespace dialogue_sweep::readings {

namespace {

using S = Start;

// The simulated clock starts on 16 March 2026 at 10:00:00; the meters answer
// the same day and a 15-minute period.
const Reading kReadings[] = {
    {"the maker's daily profile of a UQR", "daily_uqr", lcm24, mtQVN, "/QVN5UQR-12345678-VP02.05", true, false,
     S::Own, 1},
    {"the maker's daily profile of an XUR", "daily_xur", lcm24, mtQVN, "/QVN5XUR-12345678-VP03.05", true, false,
     S::Own, 0},
    {"the maker's daily profile of a zUQ", "daily_zuq", lcm24, mtQVN, "/QVN5zUQ-12345678-VP03.12", true, false,
     S::Own, 1},
    {"the maker's daily profile of a UQR asked on a standing connection", "profile_uqr", lcmRR, mtQVN,
     "/QVN5UQR-12345678-VP02.05", true, false, S::Profile, 1},
    {"the maker's OBIS profile of a UQHN", "obis_uqhn", lcm24, mtQVNOBIS, "/QVN5UQHN-12345678-VP04.05", true, true,
     S::Own, 1},
    {"the maker's OBIS profile of a UQR with the OBIS version", "obis_uqr", lcm24, mtQVNOBIS,
     "/QVN5UQR-12345678-VP04.05", true, true, S::Own, 1},
    {"the LZQM profile", "lzqm", lcm24, mtEMH, "/EMH5LZQM-12345678", true, false, S::Own, 0},
    {"the LZQJ profile", "lzqj", lcm24, mtEMH, "/EMH5LZQJ-12345678-V3.10", true, false, S::Own, 1},
    {"the Landis day profile", "landis", lcm24, mtLGZ, "/LGZ5ZMD4104407.B35", true, true, S::Own, 1},
    {"the ABB day profile", "abb", lcm24, mtABB, "/ABB5A1700", true, true, S::Own, 1},
    {"the register table of an old UQR", "table_uqr", lcmRU1, mtQVN, "/QVN5UQR-12345678-V01.87", true, false,
     S::Own, 0},
    {"the register table and records of an old ZRW", "table_zrw", lcmFR, mtQVN, "/QVN5ZRW-12345678-V01.50", true,
     false, S::Own, 0},
    {"the OBIS user table 1 of a UQHN", "tab_u1_uqhn", lcmTabU1OBIS, mtQVNOBIS, "/QVN5UQHN-12345678-VP04.05", true,
     true, S::Own, 0},
    {"the OBIS settlement table of a UQR with the OBIS version", "tab_s_uqr", lcmTabSOBIS, mtQVNOBIS,
     "/QVN5UQR-12345678-VP04.05", true, true, S::Own, 0},
    {"the online reading of a UQR", "online_uqr", lcmRR, mtQVN, "/QVN5UQR-12345678-VP02.05", true, false, S::Online,
     0},
    {"the online reading of a zUQ", "online_zuq", lcmRR, mtQVN, "/QVN5zUQ-12345678-VP03.12", true, false, S::Online,
     0},
    {"the online reading of a UQHN", "online_uqhn", lcmRR, mtQVNOBIS, "/QVN5UQHN-12345678-VP04.05", true, true,
     S::Online, 0},
    {"the online reading of an LZQJ", "online_lzqj", lcmRR, mtEMH, "/EMH5LZQJ-12345678-V3.10", true, false,
     S::Online, 0},
    {"the online reading of an LZQM", "online_lzqm", lcmRR, mtEMH, "/EMH5LZQM-12345678", true, false, S::Online, 0},
    {"the online reading of an ABB", "online_abb", lcmRR, mtABB, "/ABB5A1700", true, true, S::Online, 0},
    {"the OBIS user table 2 of a UQHN", "tab_u2_uqhn", lcmTabU2OBIS, mtQVNOBIS, "/QVN5UQHN-12345678-VP04.05", true,
     true, S::Own, 0},
    {"the online reading of an old UQR", "online_uqr_old", lcmRR, mtQVN, "/QVN5UQR-12345678-VP01.15", true, false,
     S::Online, 0},
    {"the online reading of a UQR with the OBIS version", "online_uqr_obis", lcmRR, mtQVNOBIS,
     "/QVN5UQR-12345678-VP04.05", true, true, S::Online, 0},
    {"the online reading of an XUR", "online_xur", lcmRR, mtQVN, "/QVN5XUR-12345678-VP03.05", true, false, S::Online,
     0},
    {"the online reading of a new ZRW", "online_zrw", lcmRR, mtQVNOBIS, "/QVN5ZRW-12345678-VP05.10", true, true,
     S::Online, 0},
    {"the online reading of a UDIRX", "online_udirx", lcmRR, mtQVN, "/QVN5UDIRX-12345678-VP02.10", true, false,
     S::Online, 0},
    {"the online reading of a UDIRX with the OBIS version", "online_udirx_obis", lcmRR, mtQVNOBIS,
     "/QVN5UDIRX-12345678-VP04.10", true, true, S::Online, 0},
    {"the online reading of a UDV", "online_udv", lcmRR, mtQVNOBIS, "/QVN5UDV-12345678-VP02.08", true, true,
     S::Online, 0},
    {"the online reading of an old zUQ", "online_zuq_old", lcmRR, mtQVN, "/QVN5zUQ-12345678-VP01.50", true, false,
     S::Online, 0},
};

constexpr int H = 3600, M = 60;
const Clock kClocks[] = {
    {"its clock 3 s before a boundary", "before", 10 * H + 14 * M + 57, false, 0, 0},
    {"its clock at a boundary", "at", 10 * H + 15 * M, false, 0, 0},
    {"its clock 1 s after a boundary", "after", 10 * H + 15 * M + 1, false, 0, 0},
    {"its clock well away from a boundary", "away", 10 * H + 7 * M + 30, false, 0, 0},
    // Searched at 10:07:26, so that the first boundary to come is 10:15.
    {"its clock two boundaries on at the check before the first block", "two_on", 10 * H + 30 * M + 20, true,
     10 * H + 7 * M + 26, 0},
    {"its clock three boundaries on at the check before the first block", "three_on", 10 * H + 45 * M + 20, true,
     10 * H + 7 * M + 26, 0},
    {"its clock two boundaries on at the check before the second block", "two_on_later", 10 * H + 7 * M + 40, true,
     10 * H + 7 * M + 26, 10 * H + 30 * M + 22},
};

// The clock the meter answers first: a few seconds before the first check,
// before the boundary when the check is near it.
int FirstClock(const Clock& c) {
  if (c.search) return c.search;
  return c.seconds > 10 * H + 10 * M ? 10 * H + 14 * M + 56 : c.seconds - 4;
}

constexpr int kPeriod = 15 * M;
const std::string CRLF = "\r\n";

std::string Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}
std::string Time(int s, const char* sep = ":") { return Two(s / H) + sep + Two(s / M % 60) + sep + Two(s % 60); }
std::string Hex(unsigned v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

const std::string kDate = "16-03-26";
std::string MakerClock(int s) { return "28.(" + Time(s) + ")" + CRLF + "29.(" + kDate + ")" + CRLF; }
std::string ObisClock(int s) { return "0.9.1(" + Time(s) + ")" + CRLF + "0.9.2(26-03-16)" + CRLF; }

// The answers of one reading, in order.
class AnswerList {
 public:
  void Add(const char* what, const char* id, const std::string& body, bool stop = true) {
    out.push_back({what, id, dialogue_fuzz::IecFrame(body), stop, 0, {}});
  }
  // A block of records, in answer to `request`.
  void Block(const std::string& request, const char* what, const std::string& body, bool stop) {
    Add(what, "block", body, stop);
    out.back().request = request;
  }
  // The answer to a long request: `command` as the engine sends it, with
  // the same number of characters.
  void After(const std::string& command, const char* what, const char* id, const std::string& body, bool stop = true) {
    Add(what, id, body, stop);
    out.back().requestLength = command.size() + 4;  // SOH, STX, ETX and the block check
  }
  std::vector<Answer> out;
};

// The quarter hours since 1 January 2026 of 15 March 2026 08:45, the first
// record of a span from yesterday: the day's start less the margin of an hour
// and a quarter that the reading adds.
constexpr unsigned kQuartersMarch15 = (31 + 28 + 14) * 96;
std::string Stamp(unsigned quarter) { return "26" + Hex(quarter, 4); }

// The index the engine asks for after an answer too new, with nothing older
// ruled out: halfway down, rounded half to even.
unsigned HalfwayDown(unsigned index) { return index / 2 + (index % 2 == 1 && index / 2 % 2 == 1 ? 1 : 0); }

// The records a meter starts by its clock `t` since the boundary `next`
// (seconds of the day): one at each boundary its clock has passed by a
// second or more.
int RecordsStarted(int t, int next) { return t - next >= 1 ? (t - next - 1) / kPeriod + 1 : 0; }

// The meter's memory: banks of 3360 records, the newest record at the top
// of bank 0. A request names a record by its bank and its place in it,
// counted from the bank's oldest record.
constexpr unsigned kBank = 3360;
std::string BlockRequest(unsigned memory, unsigned index, unsigned count, bool big) {
  const unsigned fromTop = memory - 1 - index;
  char at[8];
  std::snprintf(at, sizeof at, "%04u", kBank - 1 - fromTop % kBank);
  return "R1QI(" + Hex(fromTop / kBank, 1) + at + ";" + Hex(count, big ? 2 : 1) + ")";
}

// The maker's daily profile: C4, period and clock; the index of the first
// record; each block after a clock check; the closing registers.
//
// The search for the first record ends where the span starts, or, with
// `oldestEnd`, at the memory's oldest record: the meter's records above a
// low index are stamped a week ahead (written while its clock was set
// wrong), so that the engine comes down towards the oldest end, answer by
// answer, until it meets its newest record, which lies fewer records up from
// the oldest than the span's start lies back from it. The reading then goes
// from the oldest record, as far as the span's days and their margins reach.
//
// Each record the meter starts once the search is over (one at each boundary
// its clock passes, as a check tells) moves every record it holds one index
// lower and the oldest out of the memory. A right reading goes on from the
// record it would have read next, wherever that lies now (from the oldest
// left, and that many records fewer, where it has gone), up to the span's
// end or the memory's newest record.
void MakerDaily(AnswerList& a, const Reading& r, const Clock& clock, bool oldestEnd, bool slowLink) {
  const std::string code = r.ident;
  const bool xur = code.find("XUR") != std::string::npos, zuq = code.find("zUQ") != std::string::npos;
  const bool big = xur || zuq;  // 255 records a request (32 on a slow link), and the VI register
  a.Add("the configuration word", "c4", zuq ? "110.4(0003)" + CRLF : "110.4(0001)" + CRLF);
  a.Add("the period", "period", zuq ? "110.1(0)" + CRLF : "110.0(0)" + CRLF);
  const int first = FirstClock(clock);
  a.Add("the clock", "clock", MakerClock(first));
  // A span from yesterday (or today): from 08:45 that day to the period in progress.
  const unsigned from = kQuartersMarch15 + (1 - r.daysBack) * 96 + 8 * 4 + 3;
  const int lastCycle = first / kPeriod * kPeriod;
  int next = lastCycle + kPeriod;
  // The records from the span's first to the newest, the last period ended.
  const unsigned back = static_cast<unsigned>((lastCycle - (8 * H + 45 * M)) / kPeriod + 96 * r.daysBack);
  const unsigned newest = from + back;
  // As many banks as the configuration word says.
  const unsigned memory = kBank * (zuq ? 10 : xur ? 2 : 4);
  // At the oldest end: the index of the newest record, and the stamp of the
  // record at an index.
  unsigned found = 0;
  auto stampAt = [&](unsigned index) {
    return index <= found ? newest - (found - index) : newest + 7 * 96 + (index - found);
  };
  // The index of the record the reading goes from, as the memory stood at
  // the search.
  unsigned nextRecord = 0;
  std::size_t searchRequests = 1;
  if (!oldestEnd) {
    a.Add("the index answer", "index", "(" + Stamp(from) + ")" + CRLF);
    nextRecord = memory - 1 - back;
  } else {
    // The engine starts where the span's start would lie in a memory whose
    // newest record is its last.
    std::vector<unsigned> tooNew;
    unsigned index = memory - 1 - back;
    for (; index >= back; index = HalfwayDown(index)) tooNew.push_back(index);
    found = index;
    for (std::size_t k = 0; k < tooNew.size(); ++k)
      a.Add(k == 0 ? "the first index answer too new" : k + 1 == tooNew.size() ? "the last index answer too new"
                                                                                 : "an index answer too new",
            "index_too_new", "(" + Stamp(stampAt(tooNew[k])) + ")" + CRLF, k == 0 || k + 1 == tooNew.size());
    a.Add("the index answer in the span", "index_in_span", "(" + Stamp(stampAt(found)) + ")" + CRLF);
    searchRequests = tooNew.size() + 1;
  }
  // The meter's clock answers here stand apart by the seconds they say,
  // whatever time the dialogue takes between them. On a slow link, where the
  // engine sends at most one request a second, a long search can take longer
  // than the meter's clock has from its first answer to the next boundary: a
  // reading that tells the meter's clock at the search's end by the time
  // since that answer (as a right one may) then counts a record as started
  // there that this meter's answers start only later, and asks for other
  // blocks. The block requests are left open there.
  const bool requestsKnown = !slowLink || static_cast<int>(searchRequests) < next + 1 - first;
  // The stamp of the record that lay at an index at the search; above the
  // newest, the records started since.
  auto stampOf = [&](unsigned index) {
    return oldestEnd ? stampAt(index) : from + (index - (memory - 1 - back));
  };
  int t = clock.seconds;
  long started = 0;  // the records started since the search
  // A check: a running clock inside a boundary's window (the last 5 s before
  // it, or at it) is asked again each second until it has left it.
  auto check = [&](const char* what, const char* id, bool stop) {
    a.Add(what, id, MakerClock(t), stop);
    for (;;) {
      const int n = RecordsStarted(t, next);
      started += n;
      next += n * kPeriod;
      if (!(next - 5 < t && t < next + 1)) break;
      a.Add("the clock check again", "clock_again", MakerClock(++t));
    }
  };
  // The records the reading asks for: the span's days and their margins of
  // five periods on either side.
  long left = 96 * (r.daysBack + 1) + 10;
  // The four clocks every reading is played with stamp the span read after a
  // record started (not at the oldest end) one period earlier than the meter
  // holds it, as they always have, so that their combinations keep their
  // inputs; the blocks asked for are the same.
  long stampShift = 0;
  const unsigned perBlock = !big ? 15 : slowLink ? 32 : 255;
  unsigned read = 0;
  for (int block = 0;; ++block) {
    if (block == 0) {
      check("the clock check", "clock_check", true);
      if (!oldestEnd && !clock.jumps) stampShift = started;
    } else {
      t = block == 1 && clock.secondCheck ? clock.secondCheck : t + 2;
      check("a later clock check", "clock_later", block < 2);
    }
    long index = static_cast<long>(nextRecord) - started;
    if (index < 0) {  // gone from the oldest end
      left += index;
      nextRecord -= static_cast<unsigned>(index);
      index = 0;
    }
    if (left < 1) break;
    const unsigned fromTop = memory - 1 - static_cast<unsigned>(index);
    const unsigned n = std::min({static_cast<unsigned>(left), perBlock, fromTop % kBank + 1});
    std::string body;
    for (unsigned k = 0; k < n; ++k, ++read)
      body += "(" + Stamp(static_cast<unsigned>(stampOf(nextRecord + k) - stampShift)) + ")(5)" + CRLF;
    nextRecord += n;
    left -= n;
    const bool last = left < 1 || static_cast<long>(nextRecord) - started > static_cast<long>(memory) - 1;
    a.Block(requestsKnown ? BlockRequest(memory, static_cast<unsigned>(index), n, big) : "",
            block == 0 ? "the first block" : last ? "the last block" : "a block", body, block < 2 || last);
    if (last) break;
  }
  // Nothing of the span left to read: the reading ends without the closing registers.
  if (read == 0) return;
  if (big) a.Add("the closing VI register", "vi", "27.(0105)" + CRLF);
  a.Add("the closing period", "closing_period", zuq ? "110.1(0)" + CRLF : "110.0(0)" + CRLF);
  a.Add("the closing clock", "closing_clock", MakerClock(t + 2));
}

// The maker's OBIS profile: (the UQR's TP register), period and clock; a range
// per day (per quarter day over the radio link); the closing registers.
void MakerObis(AnswerList& a, const Reading& r, const Clock& clock, bool radio) {
  if (std::string(r.ident).find("UQR") != std::string::npos) a.Add("the TP register", "tp", "0.2.2(00)" + CRLF);
  a.Add("the period", "period", "133.0.0(00)" + CRLF);
  a.Add("the clock", "clock", ObisClock(clock.seconds));
  const int ranges = radio ? 8 : 2;
  for (int i = 0; i < ranges; ++i)
    a.After("R3P.01(2603151000;2603160959)", i == 0 ? "the first range" : i + 1 == ranges ? "the last range" : "a range", "range",
          "P.01(2603150000)(00)(15)(1)(1.5.0)(kW)" + CRLF + "(0.123)" + CRLF + "(0.125)" + CRLF,
          i < 2 || i + 1 == ranges);
  a.Add("the closing period", "closing_period", "133.0.0(00)" + CRLF);
  a.Add("the closing number", "closing_number", "C.1.0(12345678)" + CRLF);
  a.Add("the closing VI registers", "vi", "0.6.0(1)" + CRLF + "0.6.128(2)" + CRLF);
  a.Add("the closing clock", "closing_clock", ObisClock(clock.seconds + 3));
}

// LZQM: period, date and time; then one record a request, with a clock check
// when a boundary is near.
void Lzqm(AnswerList& a, const Clock& clock) {
  a.Add("the period", "period", "0.43(15)" + CRLF);
  a.Add("the date", "date", "29.(" + kDate + ")" + CRLF);
  const int first = FirstClock(clock);
  a.Add("the clock", "clock", "28.(" + Time(first) + ")" + CRLF);
  const int next = first / kPeriod * kPeriod + kPeriod;
  // The engine's own clock tells it the boundary is near: it asks the time.
  if (first + 5 > next) a.Add("the clock check", "clock_check", "28.(" + Time(clock.seconds) + ")" + CRLF);
  for (int i = 0; i < 4; ++i)
    a.Add(i == 0 ? "the first record" : i == 3 ? "the last record" : "a record", "record",
          "(2603161000)(00012.5)" + CRLF);
}

// LZQJ: period, date, time and the bounds of the memory; one day a request.
void Lzqj(AnswerList& a, const Clock& clock) {
  a.Add("the period", "period", "0.8.4(0)" + CRLF);
  a.Add("the date", "date", "29.(" + kDate + ")" + CRLF);
  a.Add("the clock", "clock", "28.(" + Time(clock.seconds) + ")" + CRLF);
  a.After("R29001(980101980101)", "the start of the memory", "mem_start", "(00:00 01-03-26)" + CRLF);
  a.After("R29001(500101500101)", "the end of the memory", "mem_end",
          "(" + Time(clock.seconds).substr(0, 5) + " 16-03-26)" + CRLF);
  for (int i = 0; i < 3; ++i)
    a.After("R29040(260314260314)", i == 0 ? "the first day" : i == 2 ? "the last day" : "a day", "day",
          "P.P(0260314000000)(00)(15)(1)(1.5.0)(kW)" + CRLF + "(0.123)" + CRLF);
}

// Landis and ABB: time and date, then a block a day, yesterday and today.
void LandisAbb(AnswerList& a, const Clock& clock, bool abb) {
  a.Add("the clock", "clock", "0.9.1(" + Time(clock.seconds, abb ? ":" : "") + ")" + CRLF);
  a.Add("the date", "date", std::string("0.9.2(") + (abb ? "26-03-16" : "260316") + ")" + CRLF);
  a.After("R5P.01(02603142359;02603160001)", "yesterday's block", "day", "P.01(0260315000000)(00)(15)(1)(1.5.0)(kW)" + CRLF + "(0.123)" + CRLF);
  a.After("R5P.01(02603160014;02603170001)", "today's block", "day", "P.01(0260316000000)(00)(15)(1)(1.5.0)(kW)" + CRLF + "(0.125)" + CRLF);
}

// The old UQR's and ZRW's register table: the registers one by one, and in
// the full readout the 224 record blocks.
void RegisterTable(AnswerList& a, const Clock& clock, bool full) {
  a.Add("the clock", "clock", MakerClock(clock.seconds));
  std::vector<std::string> registers = {"K"};
  for (int n = 0; n <= 4; ++n) registers.push_back("E" + std::to_string(n));
  registers.push_back("P");
  for (int m = 1; m <= 12; ++m) {
    registers.push_back("Z0" + std::to_string(m));
    registers.push_back("Z1" + std::to_string(m));
  }
  for (const char* x : {"S0", "S1", "C0", "C1", "C2", "C3", "W", "R"}) registers.push_back(x);
  for (std::size_t i = 0; i < registers.size(); ++i) {
    const bool last = i + 1 == registers.size();
    a.Add(last ? "the last register" : "a register", last ? "last_register" : "register",
          "(" + registers[i] + ";00012.5)" + CRLF, i < 2 || last);
  }
  if (!full) return;
  for (int i = 0; i < 224; ++i)
    a.Add(i == 0 ? "the first record block" : i == 223 ? "the last record block" : "a record block", "records",
          "0.4.0.1(" + Stamp(kQuartersMarch15 + 96 - 224 + i) + ")(00012.5)" + CRLF, i < 2 || i == 223);
}

// The online answers: what each register of the family says, request by
// request (date and time, the power, the first energy state), in the maker's
// own codes or in OBIS codes; the register-list families answer one list.
void Online(AnswerList& a, const Reading& r, const Clock& clock) {
  const std::string id = r.id;
  const std::string time = Time(clock.seconds);
  const std::string makerValues = "(0001.234)" + CRLF, makerEnergy = "(00012.5)" + CRLF;
  const std::string obisPower = "1.7.0(1.234*kW)" + CRLF, obisEnergy = "1.8.0(12.5*kWh)" + CRLF;
  const std::string obisList = "0.9.2(26-03-16)" + CRLF + "0.9.1(" + time + ")" + CRLF + obisPower + obisEnergy;
  auto oneOf = [&](std::initializer_list<const char*> ids) {
    for (const char* x : ids)
      if (id == x) return true;
    return false;
  };
  if (oneOf({"online_uqr", "online_zuq", "online_uqr_old", "online_udirx", "online_zuq_old"})) {
    a.Add("the clock", "clock", MakerClock(clock.seconds));
    a.Add("the power", "power", makerValues);
    a.Add("the energy", "energy", makerEnergy);
  } else if (oneOf({"online_uqr_obis", "online_zrw"})) {
    a.Add("the clock", "clock", ObisClock(clock.seconds));
    a.Add("the power", "power", obisPower);
    a.Add("the energy", "energy", obisEnergy);
  } else if (id == "online_xur") {
    a.Add("the register list", "list", MakerClock(clock.seconds) + makerValues + makerEnergy);
  } else if (oneOf({"online_uqhn", "online_udirx_obis"})) {
    a.Add("the register list", "list", obisList);
  } else if (id == "online_udv") {
    a.Add("the momentary values", "power", obisPower);
    a.Add("the energy", "energy", obisEnergy);
  } else if (oneOf({"online_lzqj", "online_lzqm"})) {
    a.Add("the date", "date", "29.(" + kDate + ")" + CRLF);
    a.Add("the clock", "clock", "28.(" + time + ")" + CRLF);
    a.Add("the power", "power", makerValues);
    a.Add("the energy", "energy", makerEnergy);
  } else if (id == "online_abb") {
    a.Add("the date", "date", "0.9.2(26-03-16)" + CRLF);
    a.Add("the clock", "clock", "0.9.1(" + time + ")" + CRLF);
    a.Add("the power import", "power", "1.7.0(0001.234*kW)" + CRLF);
    a.Add("the power export", "power_export", "2.7.0(0000.000*kW)" + CRLF);
    a.Add("the energy", "energy", "1.8.0(00012.5*kWh)" + CRLF);
  }
}

}  // namespace

std::size_t ReadingCount() { return std::size(kReadings); }
const Reading& ReadingAt(std::size_t i) { return kReadings[i]; }
bool SearchesIndex(const Reading& r) {
  const std::string id = r.id;
  return id.rfind("daily_", 0) == 0 || id == "profile_uqr";
}
std::size_t ClockCount() { return std::size(kClocks); }
const Clock& ClockAt(std::size_t i) { return kClocks[i]; }

std::vector<Answer> Answers(const Reading& r, const Clock& clock, bool oldestEnd, bool slowLink, bool radio) {
  AnswerList a;
  const std::string id = r.id;
  if (SearchesIndex(r)) {
    MakerDaily(a, r, clock, oldestEnd, slowLink);
  } else if (id.rfind("obis_", 0) == 0) {
    MakerObis(a, r, clock, radio);
  } else if (id == "lzqm") {
    Lzqm(a, clock);
  } else if (id == "lzqj") {
    Lzqj(a, clock);
  } else if (id == "landis" || id == "abb") {
    LandisAbb(a, clock, id == "abb");
  } else if (id.rfind("table_", 0) == 0) {
    RegisterTable(a, clock, id == "table_zrw");
  } else if (id.rfind("tab_", 0) == 0) {
    a.Add("the table", "table", "0.9.1(" + Time(clock.seconds) + ")" + CRLF + "1.8.0(00012.5)" + CRLF);
  } else if (id.rfind("online_", 0) == 0) {
    Online(a, r, clock);
  }
  return a.out;
}

}  // namespace dialogue_sweep::readings
