/*
 * Fills a ZuqMeter with self-consistent data derived from a serial number and a meter clock:
 * identification, exponents, periods, configuration, device information, online values, energies,
 * maxima, tariff zones, twelve archives and the whole profile ring. All values come from
 * deterministic day curves of household load and roof solar. Wobble adds repeatable noise, so the
 * same clock always gives the same contents. LoadPlausibleZuq sets up everything.
 * AdvancePlausibleZuq then moves the clock already stored in the meter forward, refreshes the
 * clock and online blocks, and appends the profile records of the quarters that have closed since
 * the newest one.
 */
#include "tests/sim/zuq_meter_plausible.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/sim/register_block.h"

namespace sim {
namespace {

constexpr std::uint32_t kQuarter = 900;
constexpr std::uint32_t kHour = 3600;
constexpr std::uint32_t kDay = 86400;
constexpr std::uint16_t kDeviceInfo = 4, kOnline = 101, kEnergies = 201, kMaxima = 301, kPeriods = 401,
                        kConfig = 411, kZones = 501, kFactors = 601;

// Decimal exponents the meter reports: energies and demands in 10 Wh (and
// × 0.001 on top: kWh), powers in 10 W, volts in tenths, amperes in
// thousandths, hertz in hundredths, tangent in thousandths.
constexpr int kFactorE = 1, kFactorP = 1, kFactorU = -1, kFactorI = -3, kFactorFreq = -2, kFactorTg = -3;

// Raw register value of an engineering value under exponent F (and × 0.001).
std::int64_t Raw(double value, int factor, bool milli) {
  // Energy(12.5) gives 12.5 / 10 / 0.001 = 1250, and Power(1.0) gives 100.
  return std::llround(value / std::pow(10.0, factor) / (milli ? 0.001 : 1.0));
}
std::uint32_t Energy(double kWh) { return static_cast<std::uint32_t>(Raw(kWh, kFactorE, true)); }
// A negative power passes through int16_t and is stored as two's complement: -1.0 kW gives 0xFF9C.
std::uint16_t Power(double kW) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(Raw(kW, kFactorP, true))); }

using Block = RegisterBlock;

platform::TDateTime DateOf(std::uint32_t seconds) {
  return platform::EncodeDate(2000, 1, 1) + static_cast<double>(seconds) / kDay;
}

// Summer-time correction of a meter time, in seconds (the meter keeps
// standard time and reports the offset beside it).
std::uint32_t SummerOffset(std::uint32_t seconds) {
  // The hour is added before asking because the meter counts standard time, while the summer-time
  // test expects local time.
  return platform::IsEuropeanSummerTime(DateOf(seconds) + 1.0 / 24) ? kHour : 0;
}

// A small, repeatable variation of a value for one moment: -1 .. 1.
double Wobble(std::uint32_t seed) {
  std::uint32_t x = seed * 2654435761u;
  x ^= x >> 15;
  x *= 2246822519u;
  x ^= x >> 13;
  // x % 2001 runs from 0 to 2000, which maps to -1.000 .. 1.000 in steps of 0.001.
  return static_cast<double>(x % 2001) / 1000.0 - 1.0;
}

// Household load at a time of day, kW: low at night, peaks in the morning and
// the evening; the roof panels export around noon.
double Load(std::uint32_t seconds) {
  const double hour = static_cast<double>(seconds % kDay) / kHour;
  const double morning = std::exp(-std::pow(hour - 7.5, 2) / 2.0);
  const double evening = std::exp(-std::pow(hour - 19.0, 2) / 4.0);
  // The seed changes once a quarter, so the noise is constant within a profile period.
  return 0.35 + 1.6 * morning + 2.4 * evening + 0.15 * Wobble(seconds / kQuarter);
}
double Solar(std::uint32_t seconds) {
  const double hour = static_cast<double>(seconds % kDay) / kHour;
  // At 12:30 the argument is 6.5 / 13 π = π / 2, giving the 2.8 kW peak. Before 06:00 and after
  // 19:00 the value is 0.
  return hour > 6 && hour < 19 ? 2.8 * std::pow(std::sin((hour - 6) / 13 * 3.14159265), 2) : 0.0;
}

ZuqMeter::ProfileRecord Quarter(std::uint32_t end) {
  // The whole record is derived from the quarter's midpoint, 450 s before its closing stamp.
  const std::uint32_t mid = end - kQuarter / 2;
  const double net = Load(mid) - Solar(mid);
  ZuqMeter::ProfileRecord r;
  r.stamp = end;
  // kW times a quarter hour is kWh / 4, or kW × 250 in Wh. A net of 2 kW gives 500 in channel 0
  // and 0 in channel 1, since only one of the two is positive.
  auto wh = [](double kW) { return static_cast<std::uint16_t>(std::lround(kW > 0 ? kW * 250 : 0)); };  // Wh a quarter
  r.channels = {wh(net), wh(-net), wh(0.32 * Load(mid)), wh(0.04 + 0.02 * Wobble(end)), 0};
  return r;
}

void LoadProfile(ZuqMeter& m, std::uint32_t clock) {
  // A clock of 1000 gives a newest stamp of 900, which lands at ring index 900 / 900 % 33600 = 1.
  const std::uint32_t newest = clock / kQuarter * kQuarter;
  // The index comes from the stamp, so each stamp has a fixed slot, and all 33600 slots are filled
  // backward from the newest.
  const int newestIndex = static_cast<int>(newest / kQuarter % ZuqMeter::kRingSize);
  for (int age = 0; age < ZuqMeter::kRingSize; ++age) {
    const int index = (newestIndex - age + ZuqMeter::kRingSize) % ZuqMeter::kRingSize;
    m.SetProfileRecord(index, Quarter(newest - static_cast<std::uint32_t>(age) * kQuarter));
  }
  m.SetProfileIndex(static_cast<std::uint16_t>(newestIndex));
}

void LoadClock(ZuqMeter& m, std::uint32_t clock) {
  m.SetClock(clock);
  const std::uint32_t offset = SummerOffset(clock);
  // The flag is 1 whenever a summer offset applies.
  m.SetInputRegisters(kDeviceInfo + 24, {static_cast<std::uint16_t>(offset != 0)});  // bytes 48..49
  m.SetInputRegisters(kDeviceInfo + 27, {static_cast<std::uint16_t>(offset)});       // bytes 54..55
  const std::uint32_t hour = clock % kDay / kHour;
  // Register 32 holds 1 from 06:00 up to 22:00 standard time and 2 otherwise.
  m.SetInputRegisters(kDeviceInfo + 28, {static_cast<std::uint16_t>(hour >= 6 && hour < 22 ? 1 : 2)});
}

void LoadDeviceInfo(ZuqMeter& m, std::uint32_t serial, std::uint32_t clock) {
  // Offsets are in bytes, two per register, so the 60-register block spans bytes 0..119.
  Block b(60);
  b.Text(0, "zUQH");
  b.U16(8, 230);
  b.U16(10, 60);
  b.bytes[13] = 0;  // direct connection
  b.bytes[14] = 3;
  b.bytes[15] = 12;  // firmware 03.12
  b.U16(16, 0x5A3C);
  std::string account = std::to_string(serial);
  // The serial is padded to eight digits, and longer serials keep their first eight. Serial 42
  // gives "PL00000042".
  account = "PL" + std::string(8 - std::min<std::size_t>(8, account.size()), '0') + account.substr(0, 8);
  b.Text(18, account);
  b.Text(28, "QVN2017A");
  // The off stamp lies 12 days, 3 h, 17 min and 5 s before the clock, and the on stamp 47 min and
  // 12 s after it.
  const std::uint32_t off = clock - 12 * kDay - 3 * kHour - 17 * 60 - 5, on = off + 47 * 60 + 12;
  const std::uint32_t programmed = clock - 200 * kDay - 5 * kHour;
  b.U16(94, 14);
  b.U32(96, off);
  b.U16(100, SummerOffset(off));
  b.U32(102, on);
  b.U16(106, SummerOffset(on));
  b.U16(108, 2);
  b.U32(110, programmed);
  b.U16(114, SummerOffset(programmed));
  b.U16(118, 38);
  m.SetInputBytes(kDeviceInfo, b.bytes);
  LoadClock(m, clock);
}

void LoadOnline(ZuqMeter& m, std::uint32_t clock) {
  Block b(36);
  b.U32(0, clock);
  b.U16(4, SummerOffset(clock));
  // This is the minutes elapsed in the current quarter: 10:20:30 gives 5.
  b.U16(6, clock % kQuarter / 60);
  const double load = Load(clock), solar = Solar(clock);
  // Solar is split unevenly over the phases, so a phase can go negative, and Power stores it
  // signed.
  const double phase[3] = {0.45 * load - 0.6 * solar, 0.25 * load - 0.2 * solar, 0.30 * load - 0.2 * solar};
  b.U32(8, Energy(std::max(0.0, load - solar)));
  b.U32(12, Energy(std::max(0.0, solar - load)));
  b.U32(16, Energy(0.32 * load));
  b.U32(20, Energy(0.05));
  const double reactive[3] = {0.12 * load, -0.08 * load, 0.09 * load};
  for (std::size_t p = 0; p < 3; ++p) {
    b.U16(24 + 2 * p, Power(phase[p]));
    b.U16(32 + 2 * p, Power(reactive[p]));
  }
  b.U16(30, Power(phase[0] + phase[1] + phase[2]));
  b.U16(38, Power(reactive[0] + reactive[1] + reactive[2]));
  b.U16(40, static_cast<std::uint16_t>(Raw(50.0 + 0.03 * Wobble(clock / 10), kFactorFreq, false)));
  b.U16(42, 0x000F);  // all three phases present, sequence right
  const double volts[3] = {231.2, 229.6, 232.4}, amps[3] = {2.1, 1.2, 1.4};
  for (std::size_t p = 0; p < 3; ++p) {
    b.U16(44 + 2 * p, static_cast<std::uint16_t>(Raw(volts[p] + 1.5 * Wobble(clock / 10 + p), kFactorU, false)));
    b.U16(50 + 2 * p, static_cast<std::uint16_t>(Raw(amps[p] * load, kFactorI, false)));
  }
  // This is the midpoint of the quarter that closed at the start of the current quarter.
  const std::uint32_t previous = clock / kQuarter * kQuarter - kQuarter / 2;
  b.U32(56, Energy(std::max(0.0, Load(previous) - Solar(previous))));
  b.U32(60, Energy(std::max(0.0, Solar(previous) - Load(previous))));
  b.U32(64, Energy(0.32 * Load(previous)));
  b.U32(68, Energy(0.05));
  m.SetInputBytes(kOnline, b.bytes);
}

// Energy registers `months` months ago, kWh per tariff zone: zone 1 by day,
// zone 2 at night; zones 3 and 4 unused.
struct Totals {
  double import[4], exportE[4], reactive[4], reactiveExport[4];
};
Totals TotalsMonthsBack(double months) {
  constexpr double kImport[4] = {12034.12, 6200.44, 0, 0}, kImportPerMonth[4] = {312.4, 158.9, 0, 0};
  constexpr double kExport[4] = {1501.07, 844.6, 0, 0}, kExportPerMonth[4] = {61.2, 4.3, 0, 0};
  Totals t{};
  for (std::size_t z = 0; z < 4; ++z) {
    // Each zone falls linearly with age and is clamped at 0, so very old months read zero rather
    // than negative.
    t.import[z] = std::max(0.0, kImport[z] - kImportPerMonth[z] * months);
    t.exportE[z] = std::max(0.0, kExport[z] - kExportPerMonth[z] * months);
    t.reactive[z] = 0.31 * t.import[z];
    t.reactiveExport[z] = 0.06 * t.import[z];
  }
  return t;
}
double Sum(const double (&v)[4]) { return v[0] + v[1] + v[2] + v[3]; }

void LoadEnergies(ZuqMeter& m) {
  const Totals now = TotalsMonthsBack(0);
  Block b(50);
  // The total import is 12034.12 + 6200.44 = 18234.56 kWh, stored as 1823456.
  b.U32(6, Energy(Sum(now.import)));
  b.U32(10, Energy(Sum(now.exportE)));
  b.U32(14, Energy(Sum(now.reactive)));
  b.U32(18, Energy(Sum(now.reactiveExport)));
  for (std::size_t z = 0; z < 4; ++z) {
    b.U32(22 + 4 * z, Energy(now.import[z]));
    b.U32(38 + 4 * z, Energy(now.exportE[z]));
    b.U32(54 + 4 * z, Energy(now.reactive[z]));
    b.U32(70 + 4 * z, Energy(now.reactiveExport[z]));
  }
  b.U16(86, 3);
  b.U32(88, Energy(1.23));
  b.U32(92, Energy(12.34));
  b.U32(96, Energy(0.0));
  m.SetInputBytes(kEnergies, b.bytes);
}

// Six maxima (three of import, three of export) from `at` in a block.
void Maxima(Block& b, std::size_t at, std::uint32_t monthStart, double scale) {
  const double imports[3] = {6.54, 5.98, 5.71}, exports[3] = {2.61, 2.47, 2.40};
  const std::uint32_t when[3] = {9 * kDay + 19 * kHour + 15 * 60, 2 * kDay + 7 * kHour + 30 * 60,
                                 17 * kDay + 20 * kHour};
  for (std::size_t k = 0; k < 3; ++k) {
    // Each export stamp takes the next import stamp in the cycle and moves it 7 h earlier.
    const std::uint32_t in = monthStart + when[k], out = monthStart + when[(k + 1) % 3] - 7 * kHour;
    // Each entry is 8 bytes: a 16-bit value, a 32-bit stamp and a 16-bit offset. Export entries
    // start 24 bytes after the import entries.
    b.U16(at + 8 * k, static_cast<std::uint16_t>(Energy(imports[k] * scale)));
    b.U32(at + 8 * k + 2, in);
    b.U16(at + 8 * k + 6, SummerOffset(in));
    b.U16(at + 24 + 8 * k, static_cast<std::uint16_t>(Energy(exports[k] * scale)));
    b.U32(at + 24 + 8 * k + 2, out);
    b.U16(at + 24 + 8 * k + 6, SummerOffset(out));
  }
}

// Meter seconds of the first day of the month `back` months before `clock`.
std::uint32_t MonthStart(std::uint32_t clock, int back) {
  const auto p = platform::DecodeDateTime(DateOf(clock));
  // March 2017 with back = 3 gives month 0, which the loop turns into December 2016.
  int month = p.month - back, year = p.year;
  while (month < 1) {
    month += 12;
    --year;
  }
  // Months before 2000 cannot be counted from the meter's epoch and give 0.
  if (year < 2000) return 0;
  return static_cast<std::uint32_t>(std::llround((platform::EncodeDate(year, month, 1) - platform::EncodeDate(2000, 1, 1)) * kDay));
}

void LoadMaxima(ZuqMeter& m, std::uint32_t clock) {
  Block b(24);
  Maxima(b, 0, MonthStart(clock, 0), 0.8);
  // Only maxima that already happened this month.
  for (std::size_t k = 0; k < 6; ++k) {
    // The stamp is read back big-endian from bytes 2..5 of entry k. Any entry dated after the
    // clock is zeroed whole.
    const std::uint32_t at = static_cast<std::uint32_t>(b.bytes[8 * k + 2]) << 24 | b.bytes[8 * k + 3] << 16 |
                             b.bytes[8 * k + 4] << 8 | b.bytes[8 * k + 5];
    if (at > clock) std::fill(b.bytes.begin() + static_cast<long>(8 * k), b.bytes.begin() + static_cast<long>(8 * k + 8), 0);
  }
  m.SetInputBytes(kMaxima, b.bytes);
}

void LoadArchive(ZuqMeter& m, std::uint32_t clock, int n) {
  // Archive 1 holds the month closed last, at local midnight: in summer time
  // an hour before the standard-time midnight the meter counts in.
  const std::uint32_t monthEnd = MonthStart(clock, n - 1);
  // The offset is asked of the hour before the boundary, so a month closing in summer time is
  // stamped one hour early.
  const std::uint32_t closed = monthEnd - SummerOffset(monthEnd - kHour);
  // The age in months includes the part of the current month already elapsed, counted in 30-day
  // months.
  const Totals then = TotalsMonthsBack(n - 1 + static_cast<double>(clock - MonthStart(clock, 0)) / (30.0 * kDay));
  Block b(67);
  b.U16(0, static_cast<std::uint32_t>(n));
  b.U32(2, closed);
  b.U16(6, SummerOffset(closed));
  for (std::size_t z = 0; z < 4; ++z) {
    b.U32(8 + 4 * z, Energy(then.import[z]));
    b.U32(24 + 4 * z, Energy(then.exportE[z]));
    b.U32(40 + 4 * z, Energy(then.reactive[z]));
    b.U32(56 + 4 * z, Energy(then.reactiveExport[z]));
  }
  b.U32(72, Energy(n % 4 == 1 ? 0.41 * n : 0));
  b.U32(76, Energy(1.1 * n));
  b.U16(80, n % 4 == 1 ? 1u : 0u);
  Maxima(b, 82, MonthStart(clock, n), 0.9 + 0.02 * (n % 5));
  // Archive 1 lands at 1001 and archive 12 at 2101, the archive blocks in the meter's map.
  m.SetInputBytes(static_cast<std::uint16_t>(100 * n + 901), b.bytes);
}

void LoadTariffZones(ZuqMeter& m) {
  Block b(75);
  auto row = [&b](std::size_t at, auto zoneOfHour) {
    for (std::size_t h = 1; h <= 24; ++h) {
      const auto zone = static_cast<std::uint8_t>(zoneOfHour(h) & 3);
      // Each hour takes 2 bits, four hours to a byte with the earliest hour in the top bits. Hour
      // 1 goes to byte at + 0 with shift 6, and hour 5 to byte at + 1 with shift 6.
      b.bytes[at + (h - 1) / 4] = static_cast<std::uint8_t>(b.bytes[at + (h - 1) / 4] | zone << (6 - 2 * ((h - 1) % 4)));
    }
  };
  // Working days: zone 1 by day, zone 2 at night and for two hours after
  // noon (longer in summer); free days and Saturdays all in zone 2.
  for (std::size_t month = 1; month <= 12; ++month) {
    const bool summer = month >= 4 && month <= 9;
    row(6 * (month - 1), [summer](std::size_t h) {
      const bool night = h <= 6 || h > 22;
      const bool afternoon = h > 13 && h <= (summer ? 16u : 15u);
      return night || afternoon ? 1 : 0;
    });
    row(72 + 6 * (month - 1), [](std::size_t) { return 1; });
  }
  row(144, [](std::size_t) { return 1; });
  m.SetInputBytes(kZones, b.bytes);
}

// A negative exponent is stored in two's complement: -3 becomes 0xFFFD.
std::uint16_t Word(int v) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(v)); }

}  // namespace

std::uint32_t ZuqMeterSeconds(platform::TDateTime local) {
  const platform::TDateTime standard = platform::IsEuropeanSummerTime(local) ? local - 1.0 / 24 : local;
  // The seconds are rounded to the nearest whole second and then clamped to the uint32_t range.
  const double s = std::floor((standard - platform::EncodeDate(2000, 1, 1)) * kDay + 0.5);
  return s < 0 ? 0 : s > 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(s);
}

void LoadPlausibleZuq(ZuqMeter& m, std::uint32_t serial, std::uint32_t clock) {
  m.SetIdentification(521, serial);
  // The registers listed here are filled in order starting at register 601.
  m.SetInputRegisters(kFactors, {Word(kFactorE), 0, 0, Word(kFactorP), Word(kFactorU), Word(kFactorI),
                                 Word(kFactorFreq), Word(kFactorTg)});
  // The tangent 0.4 is stored as 400, and 12.5 kWh as 1250.
  m.SetInputRegisters(kPeriods, {15, 15, static_cast<std::uint16_t>(Raw(0.4, kFactorTg, false)),
                                 static_cast<std::uint16_t>(Energy(12.5))});
  m.SetInputRegisters(kConfig, {0x01, 0x15, 0x00, 0x03, 0x0F, 0x02, 0x00, 0x01, 0x00, 0x00});
  // This also sets the clock registers, through LoadClock.
  LoadDeviceInfo(m, serial, clock);
  LoadOnline(m, clock);
  LoadEnergies(m);
  LoadMaxima(m, clock);
  LoadTariffZones(m);
  for (int n = 1; n <= 12; ++n) LoadArchive(m, clock, n);
  // The profile is loaded last, and it alone sets the profile index.
  LoadProfile(m, clock);
}

void AdvancePlausibleZuq(ZuqMeter& m, std::uint32_t seconds) {
  // The base is the clock already in the meter, so LoadPlausibleZuq or SetClock must have run
  // first.
  const std::uint32_t clock = m.Clock() + seconds;
  LoadClock(m, clock);
  LoadOnline(m, clock);
  // Periods closed since the newest record; a clock set far back writes
  // nothing until it passes the newest record again.
  std::uint32_t newest = m.GetProfileRecord(m.ProfileIndex()).stamp;
  // Each pass closes one quarter. For example, with the newest stamp at 900 and the clock at 1900,
  // one record is written at 1800, and then 2700 exceeds the clock and the loop stops.
  for (int written = 0; newest + kQuarter <= clock && written < ZuqMeter::kRingSize; ++written) {
    // When the gap exceeds the whole ring, writing jumps ahead so that only the last 33600
    // quarters up to the clock are written.
    newest = clock - newest > static_cast<std::uint32_t>(ZuqMeter::kRingSize) * kQuarter
                 ? clock / kQuarter * kQuarter - static_cast<std::uint32_t>(ZuqMeter::kRingSize - 1) * kQuarter
                 : newest + kQuarter;
    // The index steps by one from the current newest slot rather than being derived from the stamp
    // as in LoadProfile.
    const int index = (m.ProfileIndex() + 1) % ZuqMeter::kRingSize;
    m.SetProfileRecord(index, Quarter(newest));
    m.SetProfileIndex(static_cast<std::uint16_t>(index));
  }
}

}  // namespace sim
