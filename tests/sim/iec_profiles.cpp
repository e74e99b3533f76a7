/*
 * Answers the profile-reading commands of a simulated IEC meter from whichever profile memories
 * are configured. Every record stamp is worked out from the injected clock, so the records shift
 * while a reading runs. Answer tries user tables first and then each configured profile in a fixed
 * order. The first profile that returns a value wins, and the command is then logged. Stamps use
 * whole-minute arithmetic aligned to period starts, and values come from the minute number, so the
 * same period always gives the same numbers.
 */
#include "tests/sim/iec_profiles.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "tests/sim/iec_meter.h"

namespace corvant::sim {
namespace {

using platform::TDateTime;
// One minute as a fraction of a TDateTime day.
constexpr TDateTime kMinute = 1.0 / 1440.0;

std::string Two(int v) {
  char b[8];
  // Keeps only the last two digits, so a year such as 2024 prints as "24".
  std::snprintf(b, sizeof b, "%02d", v % 100);
  return b;
}

std::string Hex(std::uint64_t v, int digits) {
  char b[24];
  // Uppercase hexadecimal, zero-padded to `digits`; for example Hex(3, 4) gives "0003".
  std::snprintf(b, sizeof b, "%0*llX", digits, static_cast<unsigned long long>(v));
  return b;
}

// Whole minutes since 1899-12-30, so period arithmetic stays exact.
std::int64_t Minutes(TDateTime t) { return static_cast<std::int64_t>(std::floor(t * 1440.0 + 1e-6)); }
TDateTime FromMinutes(std::int64_t m) { return m / 1440.0; }

// Start of the period in progress at t.
std::int64_t PeriodStart(TDateTime t, int period) {
  const std::int64_t m = Minutes(t);
  // The double modulo keeps the remainder non-negative for negative minutes. For example, m = 1000
  // with period 15 gives 1000 - 10 = 990.
  return m - (((m % period) + period) % period);
}

// Moves a summer-time clock reading back one hour to standard time.
TDateTime Standard(TDateTime t) { return platform::IsEuropeanSummerTime(t) ? t - 1.0 / 24.0 : t; }

std::optional<std::uint64_t> Number(const std::string& s, int base) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // Rejects an empty string, a parse failure or overflow, and trailing characters; for example,
  // "12a" in base 10 gives nothing.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// "yymmddhhnn" as used in range requests.
std::optional<TDateTime> RangeTime(const std::string& s) {
  // The Number check makes sure all ten characters are decimal digits before stoi runs. Years map
  // to 2000..2099, and TryEncodeDateTime rejects impossible dates.
  if (s.size() != 10 || !Number(s, 10)) return std::nullopt;
  platform::DateTimeParts p;
  p.year = 2000 + std::stoi(s.substr(0, 2));
  p.month = std::stoi(s.substr(2, 2));
  p.day = std::stoi(s.substr(4, 2));
  p.hour = std::stoi(s.substr(6, 2));
  p.minute = std::stoi(s.substr(8, 2));
  TDateTime out = 0;
  if (!platform::TryEncodeDateTime(p, out)) return std::nullopt;
  return out;
}

std::string Inner(const std::string& command, const std::string& head) {
  // Tests that the command starts with `head` and ends with ')'. For example, Inner("R1R(81)",
  // "R1R(") gives "81". An empty result means no match, which is also what empty parentheses give.
  if (command.rfind(head, 0) != 0 || command.back() != ')') return {};
  return command.substr(head.size(), command.size() - head.size() - 1);
}

// Flag bits 4 and 8 of a period.
int PeriodFlags(int minutes) {
  // The 1-minute period sets both bits. Any other period, such as 15, sets neither.
  switch (minutes) {
    case 30: return 0x04;
    case 60: return 0x08;
    case 1: return 0x0C;
    default: return 0x00;
  }
}

// Values of a period: steady numbers that differ from period to period.
std::string Values(std::int64_t minute) {
  char b[64];
  // Derived only from the minute number. For example, minute 1000 gives "(2.000)(0.333)".
  std::snprintf(b, sizeof b, "(%d.%03d)(%d.%03d)", static_cast<int>(minute / 7 % 10),
                static_cast<int>(minute % 1000), static_cast<int>(minute / 11 % 10),
                static_cast<int>(minute / 3 % 1000));
  return b;
}

}  // namespace

IecProfiles::IecProfiles(std::function<TDateTime()> clock) : clock_(std::move(clock)) {}

void IecProfiles::Attach(IecMeter& meter) {
  // The lambda captures this, so this object has to outlive the meter's use of OnCommand.
  meter.OnCommand = [this](const std::string& command) { return Answer(command); };
}

std::optional<std::string> IecProfiles::Answer(const std::string& command) {
  std::optional<std::string> a;
  // An unknown or non-numeric table number (mapped to key -1) answers NAK.
  if (auto n = Inner(command, "R3TAB("); !n.empty()) {
    const auto it = tables_.find(static_cast<int>(Number(n, 10).value_or(-1)));
    a = it != tables_.end() ? it->second : std::string(1, IecMeter::kNak);
  }
  // The order matters because profiles share commands. For example, "R1T()" is answered by the
  // daily profile when it is set, before OBIS is tried.
  if (!a && daily_) a = DailyAnswer(command);
  if (!a && obis_) a = ObisAnswer(command);
  if (!a && lzqm_) a = LzqmAnswer(command);
  if (!a && lzqj_) a = LzqjAnswer(command);
  if (!a && landis_) a = LandisAnswer(command);
  if (!a && oldRegisters_) a = OldRegisterAnswer(command);
  if (a) Asked.push_back(command);
  return a;
}

// ---- the maker's daily profile ---------------------------------------------------------

std::string IecProfiles::DailyClock() {
  const auto t = platform::DecodeDateTime(clock_());
  return "28.(" + Two(t.hour) + ":" + Two(t.minute) + ":" + Two(t.second) + ")\r\n29.(" + Two(t.day) +
         "-" + Two(t.month) + "-" + Two(t.year) + ")\r\n";
}

TDateTime IecProfiles::DailyStamp(std::int32_t record) {
  const int p = daily_->periodMinutes;
  // Record DailyMax is the period in progress, and each lower record is one period older. With p =
  // 15 and one block, record 3357 starts 30 minutes before the current period.
  const std::int64_t m = PeriodStart(clock_(), p) - static_cast<std::int64_t>(DailyMax() - record) * p;
  // Records before the outage end carry stamps shifted back by the periods that were not recorded.
  if (FromMinutes(m) < daily_->outageEnd) return FromMinutes(m - static_cast<std::int64_t>(daily_->outagePeriods) * p);
  return FromMinutes(m);
}

std::string IecProfiles::DailyRecordLine(std::int32_t record) {
  const TDateTime t = DailyStamp(record);
  const bool minutes = daily_->minuteStamps;
  // The zero stamp has the same width as a real stamp: 2 year digits plus 4 or 5 count digits.
  if (t < daily_->firstRecord) return "(" + std::string(minutes ? 7 : 6, '0') + ")(0.000)(0.000)\r\n";
  const int year = platform::DecodeDateTime(t).year;
  const std::int64_t sinceNewYear = Minutes(t) - Minutes(platform::EncodeDate(year, 1, 1));
  // For example, 2 January 00:15 is 1455 minutes into the year. That gives "0061" as quarter hours
  // or "005AF" as minutes.
  const std::string count = minutes ? Hex(sinceNewYear, 5) : Hex(sinceNewYear / 15, 4);
  return "(" + Two(year) + count + ")" + Values(Minutes(t)) + "\r\n";
}

std::string IecProfiles::DailyRecords(int block, int index, int count) {
  std::string lines;
  for (int j = index; j < index + count && j < 3360; ++j)
    lines += DailyRecordLine(DailyMax() - (block * 3360 + 3359 - j));
  return lines + "!\r\n";
}

std::optional<std::string> IecProfiles::DailyAnswer(const std::string& command) {
  const DailyProfileConfig& c = *daily_;
  if (command == "R1T()") return DailyClock();
  if (command == "R1VI()") return c.vi + "\r\n";
  if (command == "R1C4()" && !c.configIn1101) return "110.4(" + Hex(c.configWord, 4) + ")\r\n";
  if (command == "R1C1()" && c.configIn1101) return "110.1(" + Hex(c.configWord, 4) + ")\r\n";
  // Checked after the configuration word. So when both flags are set, "R1C1()" answers the
  // configuration word.
  if (command == (c.periodIn1101 ? "R1C1()" : "R1C0()"))
    return std::string(c.periodIn1101 ? "110.1(" : "110.0(") + Hex(PeriodFlags(c.periodMinutes), 2) + ")\r\n";
  const std::string q = Inner(command, "R1QI(");
  const auto semi = q.find(';');
  // Commands that are not "R1QI(" requests fall through to later profiles. Malformed requests
  // answer NAK instead.
  if (q.empty() || semi == std::string::npos) return std::nullopt;
  const std::size_t blockDigits = c.minuteStamps ? 2 : 1;
  const std::string nak(1, IecMeter::kNak);
  // The semicolon must follow exactly the block digits and 4 index digits. For example, "00120;A"
  // means block 0, index 120, count 10.
  if (semi != blockDigits + 4) return nak;
  const auto block = Number(q.substr(0, blockDigits), 16);
  const auto index = Number(q.substr(blockDigits, 4), 10);
  const auto count = Number(q.substr(semi + 1), 16);
  if (!block || !index || !count || *block >= static_cast<std::uint64_t>(c.blocks) || *index > 3359)
    return nak;
  const int b = static_cast<int>(*block), i = static_cast<int>(*index);
  if (*count == 0) {
    const std::string line = DailyRecordLine(DailyMax() - (b * 3360 + 3359 - i));
    // With a count of zero, only the stamp is answered: the text up to the first ')'.
    return line.substr(0, line.find(')') + 1);
  }
  return DailyRecords(b, i, static_cast<int>(*count));
}

// ---- the OBIS profile ------------------------------------------------------------------

std::string IecProfiles::ObisClock() {
  const auto t = platform::DecodeDateTime(clock_());
  return "0.9.1(" + Two(t.hour) + ":" + Two(t.minute) + ":" + Two(t.second) + ")\r\n0.9.2(" +
         Two(t.year) + "-" + Two(t.month) + "-" + Two(t.day) + ")\r\n";
}

std::string IecProfiles::ObisValues(TDateTime t) { return Values(Minutes(t)); }

// The periods that ended at stamps from..to (standard time), one "P.01(" block.
std::string IecProfiles::ObisBlock(TDateTime from, TDateTime to) {
  const ObisProfileConfig& c = *obis_;
  const int p = c.periodMinutes;
  // Work is done in standard time. Stamps at or before `oldest` (daysKept days back) are gone.
  const std::int64_t newest = PeriodStart(Standard(clock_()), p);
  const std::int64_t oldest = newest - static_cast<std::int64_t>(c.daysKept) * 1440;
  std::int64_t first = PeriodStart(from, p);
  // Rounds `from` up to a boundary. For example, 10:07 with 15-minute periods gives 10:15.
  if (first < Minutes(from)) first += p;
  std::string lines;
  std::int64_t start = -1;
  for (std::int64_t m = first; m <= Minutes(to) && m <= newest; m += p) {
    if (m <= oldest || m < Minutes(c.firstRecord)) continue;
    const TDateTime day = std::floor(FromMinutes(m));
    // Empty days are keyed by their midnight, so a stamp at 00:00 counts toward the day it opens.
    if (c.emptyDays.count(day)) continue;
    if (start < 0) start = m;
    lines += Values(m) + "\r\n";
  }
  // Returns empty when no stamp is left, and the callers turn that into NAK or "ERR03".
  if (start < 0) return {};
  const auto s = platform::DecodeDateTime(FromMinutes(start));
  // The header stamp is the first record actually included, not the start of the request.
  return "P.01(0" + Two(s.year) + Two(s.month) + Two(s.day) + Two(s.hour) + Two(s.minute) + "00)(00)(" +
         std::to_string(p) + ")(2)(1.5)(kW)(2.5)(kW)\r\n" + lines;
}

std::optional<std::string> IecProfiles::ObisAnswer(const std::string& command) {
  const ObisProfileConfig& c = *obis_;
  if (command == "R1T()") return ObisClock();
  if (command == "R1C0()") return "133.0.0(" + Hex(PeriodFlags(c.periodMinutes), 2) + ")\r\n";
  if (command == "R1L()") return "C.1.0(" + c.meterNumber + ")\r\n0.0.0(" + c.meterNumber + ")\r\n";
  if (command == "R1VI()") return std::string("0.6.0(230.0*V)\r\n0.6.128(5.00*A)\r\n");
  if (command == "R1TP(0)") return std::string("TP(0)(00)\r\n");
  const std::string none = c.err03ForEmpty ? std::string("(ERR03)") : std::string(1, IecMeter::kNak);
  if (const std::string r = Inner(command, "R1R("); r == "81" || r == "82" || r == "83") {
    // Reaches back periods - 1 periods from the newest stamp, so exactly `periods` stamps are in
    // range.
    const int periods = r == "81" ? 105 : r == "82" ? 210 : 840;
    const std::int64_t newest = PeriodStart(Standard(clock_()), c.periodMinutes);
    const std::string block =
        ObisBlock(FromMinutes(newest - static_cast<std::int64_t>(periods - 1) * c.periodMinutes),
                  FromMinutes(newest));
    return block.empty() ? none : block;
  }
  const std::string range = Inner(command, "R3P.01(");
  if (range.empty()) return std::nullopt;
  const auto semi = range.find(';');
  const auto from = RangeTime(range.substr(0, semi));
  // A request without a semicolon, or with an invalid date, answers NAK.
  const auto to = semi == std::string::npos ? std::nullopt : RangeTime(range.substr(semi + 1));
  if (!from || !to) return std::string(1, IecMeter::kNak);
  // The extra half minute keeps floating-point rounding in Minutes from dropping the stamp equal
  // to the range end.
  const std::string block = ObisBlock(*from, *to + kMinute / 2);
  return block.empty() ? none : block;
}

// ---- EMH and Landis meters ---------------------------------------------------------------

namespace {
std::string EmhDate(const platform::DateTimeParts& t) {
  return Two(t.day) + "-" + Two(t.month) + "-" + Two(t.year);
}
std::string EmhTime(const platform::DateTimeParts& t) {
  return Two(t.hour) + ":" + Two(t.minute) + ":" + Two(t.second);
}
TDateTime Local(TDateTime standard) {
  // Adds the summer hour only when the shifted time itself falls in summer time.
  return platform::IsEuropeanSummerTime(standard + 1.0 / 24.0) ? standard + 1.0 / 24.0 : standard;
}
}  // namespace

// Lines "(p)(q)" of the periods ended at stamps from..to (stamps in the
// meter's own time), none older than `oldest` nor on an empty day.
std::string IecProfiles::PeriodLines(TDateTime from, TDateTime to, int period,
                                     const std::set<TDateTime>& emptyDays, TDateTime oldest) {
  // Unlike ObisBlock, this uses the raw clock, because these meters stamp in their own time.
  const std::int64_t newest = PeriodStart(clock_(), period);
  std::int64_t first = PeriodStart(from, period);
  if (first < Minutes(from)) first += period;
  std::string lines;
  for (std::int64_t m = first; m <= Minutes(to) && m <= newest; m += period) {
    if (FromMinutes(m) < oldest || emptyDays.count(std::floor(FromMinutes(m)))) continue;
    lines += Values(m) + "\r\n";
  }
  return lines;
}

TDateTime IecProfiles::LzqmStamp(int n) {
  // A configured period of 0, which "0.43" may report, falls back to 15 for the stamp arithmetic.
  const int p = lzqm_->periodMinutes > 0 ? lzqm_->periodMinutes : 15;
  // Record 3360 is the period in progress, and each lower n is one period older. The result is
  // then shown in local time.
  const TDateTime standard = FromMinutes(PeriodStart(Standard(clock_()), p) - static_cast<std::int64_t>(3360 - n) * p);
  return Local(standard);
}

std::optional<std::string> IecProfiles::LzqmAnswer(const std::string& command) {
  const auto t = platform::DecodeDateTime(clock_());
  if (command == "R1_REG04()") return "0.43(" + std::to_string(lzqm_->periodMinutes) + ")";
  if (command == "R1_REG03()") return "29.(" + EmhDate(t) + ")";
  if (command == "R1_REG02()") return "28.(" + EmhTime(t) + ")";
  const std::string n = Inner(command, "R1_REG84(");
  if (n.empty()) return std::nullopt;
  const auto i = Number(n, 10);
  if (!i || *i < 1 || *i > 3360) return std::string(1, IecMeter::kNak);
  const TDateTime stamp = LzqmStamp(static_cast<int>(*i));
  const auto s = platform::DecodeDateTime(stamp);
  std::string v = Values(Minutes(stamp));  // "(p)(q)" → "p;q"
  // For example, "(2.000)(0.333)" becomes "2.000;0.333".
  v = v.substr(1, v.size() - 2);
  v.replace(v.find(")("), 2, ";");
  return "_REG84(" + Two(s.year) + Two(s.month) + Two(s.day) + Two(s.hour) + Two(s.minute) + ";" + v + ")";
}

std::optional<std::string> IecProfiles::LzqjAnswer(const std::string& command) {
  const auto t = platform::DecodeDateTime(clock_());
  // Only the low two bits select the period. For example, digit 2 gives 60 and digit 7 gives 1.
  const int period = std::array<int, 4>{15, 30, 60, 1}[static_cast<std::size_t>(lzqj_->periodDigit & 3)];
  auto header = [](TDateTime at) {
    const auto s = platform::DecodeDateTime(at);
    return "(" + Two(s.hour) + ":" + Two(s.minute) + " " + Two(s.day) + "-" + Two(s.month) + "-" + Two(s.year) + ")";
  };
  if (command == "R1_lp()") return "_lp(" + std::to_string(lzqj_->periodDigit) + ")";
  if (command == "R1_REG03()") return "29.(" + EmhDate(t) + ")";
  if (command == "R1_REG02()") return "28.(" + EmhTime(t) + ")";
  if (command == "R29001(980101980101)") return header(lzqj_->memoryStart);
  if (command == "R29001(500101500101)") return header(FromMinutes(PeriodStart(clock_(), period)));
  const std::string days = Inner(command, "R29040(");
  if (days.empty()) return std::nullopt;
  // Only the first date of "yymmddyymmdd" is used, taken from 00:00.
  const auto from = RangeTime(days.substr(0, 6) + "0000");
  if (days.size() != 12 || !from) return std::string(1, IecMeter::kNak);
  // Covers one day from that midnight. The half minutes guard against rounding, and memoryStart
  // drops older stamps.
  const std::string lines = PeriodLines(*from + kMinute / 2, *from + 1 + kMinute / 2, period, {}, lzqj_->memoryStart);
  return "P.P(0" + days.substr(0, 6) + "0000)(00)(" + std::to_string(period) + ")\r\n" + lines;
}

std::optional<std::string> IecProfiles::LandisAnswer(const std::string& command) {
  const std::string range = Inner(command, "R5P.01(");
  if (range.empty()) return std::nullopt;
  const auto semi = range.find(';');
  // Requires the exact layout "0yymmddhhnn;0yymmddhhnn": 23 characters, with the semicolon at
  // position 11.
  if (semi != 11 || range.size() != 23 || range[0] != '0' || range[12] != '0')
    return std::string(1, IecMeter::kNak);
  const auto from = RangeTime(range.substr(1, 10));
  const auto to = RangeTime(range.substr(13, 10));
  if (!from || !to) return std::string(1, IecMeter::kNak);
  const int p = landis_->periodMinutes;
  // Passing 0 as the oldest stamp sets no age limit. Only the empty days drop records.
  const std::string lines = PeriodLines(*from, *to + kMinute / 2, p, landis_->emptyDays, 0);
  if (lines.empty()) return std::string("(ERROR)");
  const auto s = platform::DecodeDateTime(*from);
  // Unlike ObisBlock, the header uses the requested start, even if the first line comes later.
  return "P.01(0" + Two(s.year) + Two(s.month) + Two(s.day) + Two(s.hour) + Two(s.minute) + "00)(00)(" +
         std::to_string(p) + ")(2)(1.5)(kW)(2.5)(kW)\r\n" + lines;
}

std::optional<std::string> IecProfiles::OldRegisterAnswer(const std::string& command) {
  if (command.rfind("R1", 0) != 0 || command.size() < 5) return std::nullopt;
  const std::string q = Inner(command, "R1QI(");
  if (!q.empty()) {
    const auto semi = q.find(';');
    const auto first = Number(q.substr(0, semi), 10);
    // Accepts exactly five digits followed by ";F". For example, "00003;F" answers records 3 to
    // 17.
    if (semi != 5 || q.substr(semi) != ";F" || !first) return std::string(1, IecMeter::kNak);
    std::string lines;
    for (std::uint64_t i = *first; i < *first + 15; ++i)
      lines += "(" + std::to_string(100000 + i).substr(1) + ")" + Values(static_cast<std::int64_t>(i) * 15) + "\r\n";
    return lines + "!\r\n";
  }
  // The name is whatever lies between "R1" and '('. Data in the parentheses is echoed back, and
  // empty parentheses give "0001.5". For example, "R1Z(t;m)" answers "Z(t;m)".
  const std::string name = command.substr(2, command.find('(') - 2);
  const std::string data = Inner(command, "R1" + name + "(");
  if (name.empty() || name.size() > 2) return std::nullopt;
  return name + "(" + (data.empty() ? std::string("0001.5") : data) + ")\r\n";
}

}  // namespace corvant::sim
