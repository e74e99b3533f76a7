/*
 * Builds the M-Bus data records a simulated meter sends, each as a byte string of a DIF with
 * DIFEs, a VIF with VIFEs and then the value, together with encoders for date/time types F, G and
 * J, BCD and little-endian integers. CurrentDataRecords puts together present-state records from
 * fixed sample values and the identity's clock and family. BillingRecords adds one block per
 * stored period, with storage number, tariff and subunit written by DataBlock. OnlineRecords
 * builds smaller sets from values the caller supplies, and ReadoutRecords joins current and
 * billing data. Fixed records are written as hex keys through K and R, so they read the same as
 * the keys the tests compare.
 */
#include "tests/sim/mbus_records.h"

#include <cmath>

namespace corvant::sim {

namespace {

// "02ABFF01" -> the four bytes.
std::string K(const char* hex) {
  std::string out;
  // OR-ing 0x20 lowercases A to F, so both cases parse.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  // Reads two digits per byte; a trailing odd digit is ignored.
  for (const char* p = hex; p[0] && p[1]; p += 2) out.push_back(static_cast<char>(nibble(p[0]) * 16 + nibble(p[1])));
  return out;
}

// E.g. R("01FF0D", 15, 1) gives 01 FF 0D 0F.
std::string R(const char* key, std::int64_t value, int n) { return K(key) + LeBytes(value, n); }

platform::DateTimeParts Parts(platform::TDateTime t) { return platform::DecodeDateTime(t); }

platform::DateTimeParts FirstOfMonthBack(const platform::DateTimeParts& now, int monthsBack) {
  platform::DateTimeParts p;
  // Counts months from year 0, which makes borrowing across a year simple: March 2013 back 3 gives
  // m = 24155, so year 2012 and month 12.
  int m = now.year * 12 + (now.month - 1) - monthsBack;
  p.year = m / 12;
  p.month = m % 12 + 1;
  // Only year, month and day are set; other fields keep whatever DateTimeParts gives them.
  p.day = 1;
  return p;
}

// Energy registers of tariff 0 (total) and 1 to 4 in one resolution.
void AddEnergies(std::vector<std::string>& out) {
  // Active import in 10 Wh, active export in 1 Wh, reactive import in 10 varh,
  // reactive export in 0.1 varh: every resolution appears somewhere.
  out.push_back(R("0404", 1234567, 4));
  out.push_back(R("841004", 800000, 4));
  out.push_back(R("842004", 400000, 4));
  out.push_back(R("843004", 34567, 4));
  out.push_back(R("84801004", 0, 4));
  out.push_back(R("844003", 5432100, 4));
  out.push_back(R("845003", 5000000, 4));
  out.push_back(R("846003", 432100, 4));
  out.push_back(R("847003", 0, 4));
  out.push_back(R("84C01003", 0, 4));
  out.push_back(R("04FF06", 223344, 4));
  out.push_back(R("8410FF06", 200000, 4));
  out.push_back(R("8420FF06", 23344, 4));
  out.push_back(R("8430FF06", 0, 4));
  out.push_back(R("848010FF06", 0, 4));
  out.push_back(R("8440FF04", 98765432, 4));
  out.push_back(R("8450FF04", 90000000, 4));
  out.push_back(R("8460FF04", 8765432, 4));
  out.push_back(R("8470FF04", 0, 4));
  out.push_back(R("84C010FF04", 0, 4));
  out.push_back(R("0483FF33", -1234567, 4));  // balance register: export exceeds import
}

void AddDemand(std::vector<std::string>& out) {
  out.push_back(R("01FF0D", 15, 1));
  out.push_back(R("02ABFF0E", 1000, 2));
  out.push_back(R("8240ABFF0E", 0, 2));
  out.push_back(R("02FF89FF0E", 500, 2));
  out.push_back(R("8240FF89FF0E", 0, 2));
  out.push_back(R("02ACFF0F", 1234, 2));
  out.push_back(R("8240ACFF0F", 5, 2));
  out.push_back(R("02FF8AFF0F", 321, 2));
  out.push_back(R("8240FF8AFF0F", 0, 2));
}

void AddPowerFamily0(std::vector<std::string>& out) {
  // Phase 2 feeds back: the export rows carry the "-" sign.
  out.push_back(R("02ABFF01", 1200, 2));
  out.push_back(R("8240ABFF02", 300, 2));
  out.push_back(R("02ABFF03", 800, 2));
  out.push_back(R("02ABFF00", 1700, 2));
  out.push_back(R("02FF89FF01", 150, 2));
  out.push_back(R("02FF89FF02", 0, 2));
  out.push_back(R("8240FF89FF03", 45, 2));
  out.push_back(R("02FF89FF00", 105, 2));
}

void AddPowerFamily1(std::vector<std::string>& out) {
  out.push_back(R("02ABFF01", 1234, 2));
  out.push_back(R("8240FF89FF01", 56, 2));
}

void AddVoltagesFamily0(std::vector<std::string>& out) {
  out.push_back(R("02FF0C", 5000, 2));
  out.push_back(R("01FF32", 0x05, 1));
  out.push_back(R("02FDC7FF01", 23012, 2));
  out.push_back(R("02FDC7FF02", 22987, 2));
  out.push_back(R("02FDC7FF03", 23105, 2));
  out.push_back(R("02FDDAFF01", 523, 2));
  out.push_back(R("02FDDAFF02", 131, 2));
  out.push_back(R("02FDDAFF03", 348, 2));
}

void AddVoltagesFamily1(std::vector<std::string>& out) {
  out.push_back(R("02FF0C", 4998, 2));
  out.push_back(R("01FF32", 0x01, 1));
  out.push_back(R("02FDC7FF01", 23040, 2));
  out.push_back(R("02FDDAFF01", 537, 2));
}

void AddEvents(std::vector<std::string>& out, const platform::DateTimeParts& now) {
  // Both events are dated in the two months before the clock's month.
  platform::DateTimeParts opened = FirstOfMonthBack(now, 2);
  opened.day = 14, opened.hour = 9, opened.minute = 41, opened.second = 7;
  platform::DateTimeParts closed = FirstOfMonthBack(now, 1);
  closed.day = 3, closed.hour = 18, closed.minute = 2, closed.second = 59;
  out.push_back(R("02FD60", 17, 2));
  out.push_back(K("02ECFF10") + TypeG(opened));
  out.push_back(K("03EDFF10") + TypeJ(opened));
  out.push_back(K("02ECFF11") + TypeG(closed));
  out.push_back(K("03EDFF11") + TypeJ(closed));
  out.push_back(K("04EDFF12") + TypeF(closed));
  out.push_back(R("02FF13", 42, 2));
  out.push_back(R("01FF34", 7, 1));
  out.push_back(R("02FF30", 3, 2));
  out.push_back(K("04EDFF31") + TypeF(opened));
}

void AddMaxima(std::vector<std::string>& out, const platform::DateTimeParts& now) {
  out.push_back(R("01FF15", 0, 1));
  out.push_back(R("02FF17", 12, 2));
  out.push_back(R("04ABFF16", 1523456, 4));
  out.push_back(R("04FF85FF16", 523456, 4));
  const char* opening[] = {"14EDFF01", "14EDFF02", "14EDFF03", "9440EDFF01", "9440EDFF02", "9440EDFF03"};
  const char* closing[] = {"12ABFF01", "12ACFF02", "12AAFF03", "9240ABFF01", "9240ACFF02", "9240AAFF03"};
  // Six pairs of a type F time and a 2-byte value: days 2 to 7, hours 7 to 12, minutes 0, 15, 30,
  // 45, 0, 15.
  for (int i = 0; i < 6; ++i) {
    platform::DateTimeParts at = FirstOfMonthBack(now, 0);
    at.day = 2 + i, at.hour = 7 + i, at.minute = 15 * (i % 4);
    out.push_back(K(opening[i]) + TypeF(at));
    out.push_back(R(closing[i], 1000 + 1111 * i, 2));
  }
}

void AddConfiguration(std::vector<std::string>& out) {
  const int codes[8] = {0x0A, 0x00, 0xFF, 0x12, 0x3C, 0x01, 0x80, 0x7F};
  // VIFEs 20 to 27, one per code.
  for (int i = 0; i < 8; ++i) out.push_back(K("01FF") + static_cast<char>(0x20 + i) + LeBytes(codes[i], 1));
  out.push_back(R("01FF35", 5, 1));
  out.push_back(R("01FF36", 60, 1));
  out.push_back(R("02FF18", 150, 2));
  out.push_back(R("02ABFF14", 2500, 2));
}

void AddTexts(std::vector<std::string>& out, int family) {
  // The first text depends on the family.
  out.push_back(TextRecord(K("FD0C"), family == 0 ? "zUQ-3F" : "zOVU-1F"));
  out.push_back(TextRecord(K("FD11"), "ODBIORCA 42"));
  out.push_back(TextRecord(K("FF29"), "T1 06-13"));
  out.push_back(TextRecord(K("FF2A"), "T2 13-22"));
  out.push_back(TextRecord(K("FF41"), "PROG 2.1"));
  out.push_back(TextRecord(K("FF59"), "KAL 0815"));
}

// Raw energy value of register c, tariff t in storage s: grows towards the
// present; one register of the oldest period is negative.
std::int64_t BillingValue(int s, int c, int t) {
  // This is the only negative billing value.
  if (s == 12 && c == 3 && t == 4) return -4321;
  // s = 1, c = 0, t = 1 gives 960000 * 4 / 2 + 111 + 1 = 1920112. The first term shrinks as s
  // grows, so older periods hold smaller values; c stays at most 3, so 4 - c is at least 1.
  return (1000000 - 40000 * s) * (4 - c) / (t + 1) + 111 * t + s;
}

}  // namespace

// The cast to uint64 yields two's complement, so -1 with n = 4 gives FF FF FF FF; bytes above n
// are dropped.
std::string LeBytes(std::int64_t value, int n) {
  std::string out;
  const std::uint64_t v = static_cast<std::uint64_t>(value);
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// Two decimal digits per byte, least significant pair first: 12345678 gives 78 56 34 12. Digits
// above the eighth are dropped.
std::string Bcd4(std::uint32_t decimal) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const int pair = decimal % 100;
    decimal /= 100;
    out.push_back(static_cast<char>((pair / 10) * 16 + pair % 10));
  }
  return out;
}

// 32 bits: minute in bits 0 to 5, invalid flag in bit 7, hour in 8 to 12, day in 16 to 20, low
// three year bits in 21 to 23, month in 24 to 27, high year bits in 28 to 31. Only year % 100 is
// kept.
std::string TypeF(const platform::DateTimeParts& t, bool invalid) {
  const std::uint32_t yy = static_cast<std::uint32_t>(t.year % 100);
  std::uint32_t v = static_cast<std::uint32_t>(t.minute & 0x3F) | (invalid ? 0x80u : 0u);
  v |= static_cast<std::uint32_t>(t.hour & 0x1F) << 8;
  v |= static_cast<std::uint32_t>(t.day & 0x1F) << 16;
  v |= (yy & 7) << 21;
  v |= static_cast<std::uint32_t>(t.month & 0x0F) << 24;
  v |= ((yy >> 3) & 0x0F) << 28;
  return LeBytes(v, 4);
}

// 16 bits: day in bits 0 to 4, low year bits in 5 to 7, month in 8 to 11, high year bits in 12 to
// 15.
std::string TypeG(const platform::DateTimeParts& t) {
  const std::uint32_t yy = static_cast<std::uint32_t>(t.year % 100);
  std::uint32_t v = static_cast<std::uint32_t>(t.day & 0x1F) | ((yy & 7) << 5);
  v |= static_cast<std::uint32_t>(t.month & 0x0F) << 8;
  v |= ((yy >> 3) & 0x0F) << 12;
  return LeBytes(v, 2);
}

// Second, minute and hour, one byte each.
std::string TypeJ(const platform::DateTimeParts& t) {
  const std::uint32_t v = static_cast<std::uint32_t>(t.second & 0x3F) | static_cast<std::uint32_t>(t.minute & 0x3F) << 8 |
                          static_cast<std::uint32_t>(t.hour & 0x1F) << 16;
  return LeBytes(v, 3);
}

// s is the storage number, d the data-field nibble, f the function field, t the tariff 0 to 4 and
// u the subunit. A DIFE is needed for storage above 1, any tariff, or subunit 1.
std::string DataBlock(int s, int d, int f, int t, int u) {
  const bool dife = s >= 2 || t >= 1 || u == 1;
  std::string out;
  // Bit 0 of storage goes to DIF bit 6 and the function field to bits 4 and 5.
  out.push_back(static_cast<char>(d + 16 * f + 64 * (s % 2) + (dife ? 0x80 : 0)));
  if (dife) {
    // The rest of the storage number goes in the low nibble, tariff bits 0 and 1 in bits 4 and 5,
    // and the subunit in bit 6. Tariff 4 has zero there, so it sets the extension bit and a second
    // DIFE 10 supplies tariff bit 2.
    out.push_back(static_cast<char>((s / 2) + 16 * (t % 4) + 64 * u + (t == 4 ? 0x80 : 0)));
    if (t == 4) out.push_back(0x10);
  }
  return out;
}

// DIF 0D, a length byte, then the characters last first: "AB" gives 0D vifs 02 'B' 'A'.
std::string TextRecord(const std::string& vifs, const std::string& text) {
  std::string out = "\x0D" + vifs;
  out.push_back(static_cast<char>(text.size()));
  out.append(text.rbegin(), text.rend());
  return out;
}

// Order: meter number, date, time, texts, energies, demand, the family's power and voltages,
// events, maxima, configuration.
std::vector<std::string> CurrentDataRecords(const MeterIdentity& id) {
  const platform::DateTimeParts now = Parts(id.clock);
  std::vector<std::string> out;
  out.push_back(TextRecord(K("FF38"), id.meterNumber));
  out.push_back(K("026C") + TypeG(now));
  out.push_back(K("036D") + TypeJ(now));
  AddTexts(out, id.family);
  AddEnergies(out);
  AddDemand(out);
  if (id.family == 0) {
    AddPowerFamily0(out);
    AddVoltagesFamily0(out);
  } else {
    AddPowerFamily1(out);
    AddVoltagesFamily1(out);
  }
  AddEvents(out, now);
  AddMaxima(out, now);
  AddConfiguration(out);
  return out;
}

std::vector<std::string> BillingRecords(const MeterIdentity& id) {
  // Indexed by s % 3, so each period uses one resolution.
  static const char* activeVif[3] = {"\x04", "\x03", "\x02"};
  static const char* reactiveVif[3] = {"\xFF\x06", "\xFF\x05", "\xFF\x04"};
  static const char* powerVif[3] = {"\xAC", "\xAB", "\xAA"};
  static const char* reactiveDemandVif[3] = {"\xFF\x86", "\xFF\x85", "\xFF\x84"};
  const platform::DateTimeParts now = Parts(id.clock);
  std::vector<std::string> out;
  // At most 12 periods whatever billingPeriods says; zero or fewer gives an empty list.
  for (int s = 1; s <= id.billingPeriods && s <= 12; ++s) {
    const int r = s % 3;  // each period in one resolution, all three used
    // The period's date record: first of the month s - 1 months back, type F.
    out.push_back(DataBlock(s, 4) + "\x6D" + TypeF(FirstOfMonthBack(now, s - 1)));
    // Sixteen records per period: c 0 and 1 use the active VIF, 2 and 3 the reactive one, and odd
    // c goes in subunit 1; tariffs 1 to 4.
    for (int c = 0; c < 4; ++c)
      for (int t = 1; t <= 4; ++t)
        out.push_back(DataBlock(s, 4, 0, t, c % 2) + (c < 2 ? activeVif[r] : reactiveVif[r]) +
                      LeBytes(BillingValue(s, c, t), 4));
    out.push_back(DataBlock(s, 1) + "\xFF\x15" + LeBytes(0, 1));
    out.push_back(DataBlock(s, 2) + "\xFF\x17" + LeBytes(s + 3, 2));
    out.push_back(DataBlock(s, 4) + powerVif[r] + "\xFF\x16" + LeBytes(2000000 + 1000 * s, 4));
    out.push_back(DataBlock(s, 4) + reactiveDemandVif[r] + "\xFF\x16" + LeBytes(700000 + 100 * s, 4));
    for (int c = 0; c < 2; ++c) {
      for (int e = 1; e <= 3; ++e) {
        // Each event is dated one month before its period's date, giving a time record with
        // function field 1 and a 2-byte value.
        platform::DateTimeParts at = FirstOfMonthBack(now, s);
        at.day = 10 + e, at.hour = 6 + e + c, at.minute = 15 * e;
        out.push_back(DataBlock(s, 4, 1, 0, c) + "\xED\xFF" + static_cast<char>(e) + TypeF(at));
        out.push_back(DataBlock(s, 2, 1, 0, c) + powerVif[r] + "\xFF" + static_cast<char>(e) +
                      LeBytes(1500 + 100 * e + 10 * s + c, 2));
      }
    }
  }
  return out;
}

namespace {

// A signed instantaneous value: the import record, or the export one (subunit 1)
// with the magnitude. VIF 2B is W; FF 89 the maker's var.
std::string SignedRecord(const std::string& vif, int phase, int value) {
  const std::string block = value < 0 ? K("8240") : K("02");
  return block + vif + static_cast<char>(phase) + LeBytes(value < 0 ? -value : value, 2);
}

}  // namespace

std::vector<std::string> OnlineRecords(const MeterIdentity& id, const OnlineValues& v, bool withEnergies) {
  const platform::DateTimeParts now = Parts(id.clock);
  // Family 0 has three phases, every other family one.
  const int phases = id.family == 0 ? 3 : 1;
  std::vector<std::string> out;
  out.push_back(TextRecord(K("FF38"), id.meterNumber));
  out.push_back(K("026C") + TypeG(now));
  out.push_back(K("036D") + TypeJ(now));
  const std::string watt = K("ABFF"), var = K("FF89FF");
  // activeW and reactiveVar are indexed by phase number, with index 0 the total, which is only
  // sent for three phases.
  for (int p = 1; p <= phases; ++p) out.push_back(SignedRecord(watt, p, v.activeW[p]));
  if (phases == 3) out.push_back(SignedRecord(watt, 0, v.activeW[0]));
  for (int p = 1; p <= phases; ++p) out.push_back(SignedRecord(var, p, v.reactiveVar[p]));
  if (phases == 3) out.push_back(SignedRecord(var, 0, v.reactiveVar[0]));
  // Demand of the running period: its number, then P+, P-, Q+, Q-.
  out.push_back(R("01FF0D", v.demandPeriod, 1));
  out.push_back(R("02ABFF0E", v.demandW[0], 2));
  out.push_back(R("8240ABFF0E", v.demandW[1], 2));
  out.push_back(R("02FF89FF0E", v.demandW[2], 2));
  out.push_back(R("8240FF89FF0E", v.demandW[3], 2));
  out.push_back(R("01FF32", phases == 3 ? 0x07 : 0x01, 1));  // phase presence
  for (int p = 1; p <= phases; ++p)
    out.push_back(K("02FDC7FF") + static_cast<char>(p) + LeBytes(v.voltageCentivolt[static_cast<std::size_t>(p - 1)], 2));
  for (int p = 1; p <= phases; ++p)
    out.push_back(K("02FDDAFF") + static_cast<char>(p) + LeBytes(v.currentCentiamp[static_cast<std::size_t>(p - 1)], 2));
  out.push_back(R("01FF21", v.periodFlags, 1));
  // Without energies the set ends after the period flags.
  if (!withEnergies) return out;
  // Active energy (VIF 04, 10 Wh) and the maker's reactive energy (FF 06, 10
  // varh); export in subunit 1; tariffs 1 to 4 in the DIFEs.
  for (int q = 0; q < 4; ++q)
    for (int t = 0; t <= 4; ++t)
      out.push_back(DataBlock(0, 4, 0, t, q % 2) + (q < 2 ? K("04") : K("FF06")) +
                    LeBytes(v.energy[static_cast<std::size_t>(q)][static_cast<std::size_t>(t)], 4));
  return out;
}

std::vector<std::string> ReadoutRecords(const MeterIdentity& id) {
  // Current data first, then the billing periods in storage order.
  std::vector<std::string> out = CurrentDataRecords(id);
  std::vector<std::string> billing = BillingRecords(id);
  out.insert(out.end(), billing.begin(), billing.end());
  return out;
}

}  // namespace corvant::sim
