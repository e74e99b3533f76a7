/*
 * Fills a ZuqMeter with fixed register contents for tests. The contents are identification,
 * scaling and configuration registers, plus blocks for device info, online values, energies,
 * maxima, tariff zones, twelve archives and a ring of load profile records. Each block is built at
 * byte offsets in a zero-filled RegisterBlock and passed to SetInputBytes at its start register.
 * Stamps count seconds since 2000-01-01, and the device info carries kZuqFixtureNewest so it
 * agrees with the ring that LoadProfile fills.
 */
#include "tests/sim/zuq_fixture.h"

#include <cmath>
#include <vector>

#include "platform/datetime.h"
#include "tests/sim/register_block.h"

namespace sim {
namespace {

using Block = RegisterBlock;

// Energies and powers are sent in thousandths (all exponents 0).
std::uint32_t Milli(double v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(v * 1000))); }

constexpr std::uint32_t kHour = 3600;

// Max block: three import then three export entries (value, stamp, offset).
void MaxEntries(Block& b, std::size_t at, double base, std::uint32_t when) {
  // Entries are eight bytes apart, with the value at +0, the stamp at +2 and a zero offset at +6.
  // Imports sit at at, +8 and +16; exports at +24, +32 and +40. Import k is base+k stamped k hours
  // after when, and export k is base/2+k stamped k minutes after. Base 10.25 and k = 1 give 11250
  // and 6125; U16 keeps only the low 16 bits of Milli.
  for (int k = 1; k <= 3; ++k) {
    const std::size_t pp = at + 8 * static_cast<std::size_t>(k - 1);
    const std::size_t pm = at + 8 * static_cast<std::size_t>(k + 2);
    b.U16(pp, Milli(base + k));
    b.U32(pp + 2, when + static_cast<std::uint32_t>(k) * kHour);
    b.U16(pm, Milli(base / 2 + k));
    b.U32(pm + 2, when + static_cast<std::uint32_t>(k) * 60);
  }
}

void Tariffs(Block& b, std::size_t at, const double (&v)[4]) {
  for (std::size_t t = 0; t < 4; ++t) b.U32(at + 4 * t, Milli(v[t]));
}

// Two bits per hour, four hours per byte, first hour in the top bits: index 5 goes to byte 1 at
// shift 4. Bits are OR-ed in, so the six bytes must start at zero, as in a new block.
void ZoneRow(Block& b, std::size_t at, const std::uint8_t (&hours)[24]) {
  for (std::size_t h = 0; h < 24; ++h)
    b.bytes[at + h / 4] = static_cast<std::uint8_t>(b.bytes[at + h / 4] | (hours[h] & 3) << (6 - 2 * (h % 4)));
}

void LoadDeviceInfo(ZuqMeter& m, std::uint8_t versionType) {
  Block b(60);
  b.U8(13, versionType);
  b.U8(14, 3);
  b.U8(15, 7);
  b.Text(18, "0123456789");
  b.U32(50, ZuqFixtureStamp(2017, 3, 26, 10, 20, 30));
  b.U16(54, 3600);
  b.U16(58, kZuqFixtureNewest);
  b.U16(94, 7);
  b.U32(96, ZuqFixtureStamp(2017, 2, 1, 8, 0, 5));
  b.U16(108, 3);
  b.U32(110, ZuqFixtureStamp(2017, 3, 1, 12, 30, 15));
  b.U16(114, 7200);
  b.U16(116, 1);
  b.U16(118, 11);
  m.SetInputBytes(4, b.bytes);
}

void LoadOnline(ZuqMeter& m) {
  Block b(36);
  b.U16(6, 7);
  b.S32(8, 12345);
  b.S32(12, -2500);
  b.S32(16, 0);
  b.S32(20, 1);
  const int powerP[] = {1000, -1234, 1, 3500}, powerQ[] = {0, 250, -250, -500};
  for (std::size_t i = 0; i < 4; ++i) {
    // Negative powers wrap to 16-bit two's complement, so -1234 is stored as 64302.
    b.U16(24 + 2 * i, static_cast<std::uint16_t>(powerP[i]));
    b.U16(32 + 2 * i, static_cast<std::uint16_t>(powerQ[i]));
  }
  b.U16(40, 5001);
  b.U16(42, 7);
  const std::uint16_t voltage[] = {23010, 23026, 22990}, current[] = {512, 0, 65535};
  for (std::size_t p = 0; p < 3; ++p) {
    b.U16(44 + 2 * p, voltage[p]);
    b.U16(50 + 2 * p, current[p]);
  }
  b.S32(56, 1000);
  b.S32(60, -1);
  b.S32(64, 2000000);
  b.S32(68, 4000);
  m.SetInputBytes(101, b.bytes);
}

void LoadEnergies(ZuqMeter& m) {
  Block b(50);
  b.U32(6, Milli(100000.004));
  b.U32(10, Milli(1.5));
  b.U32(14, Milli(2.5));
  b.U32(18, Milli(3.5));
  Tariffs(b, 22, {12.345, 0.005, 99999.999, 1234567.5});
  Tariffs(b, 38, {0.123, 0, 0, 7});
  Tariffs(b, 54, {1, 2, 3, 4});
  Tariffs(b, 70, {0.001, 0.002, 0.003, 0.004});
  b.U16(86, 4);
  b.U32(88, Milli(17.5));
  b.U32(92, Milli(0.125));
  b.U32(96, Milli(3.001));
  m.SetInputBytes(201, b.bytes);
}

void LoadMaxima(ZuqMeter& m) {
  Block b(24);
  MaxEntries(b, 0, 10.25, ZuqFixtureStamp(2017, 3, 2, 6, 15));
  b.U32(2, 0);          // maximum 1: stamp 0 ...
  b.U16(6, 3600);       // ... plus one hour: a real date
  b.U32(24 + 2, 0);     // export maximum 1: no event
  m.SetInputBytes(301, b.bytes);
}

void LoadTariffZones(ZuqMeter& m) {
  Block b(75);
  for (std::size_t r = 1; r <= 12; ++r) {
    std::uint8_t work[24], free[24];
    for (std::size_t h = 1; h <= 24; ++h) {
      // Working rows give hours 7 to 21 (counted from 1) tariff r % 4 and all other hours 0. Free
      // rows cycle tariffs by hour. The rows take bytes 0 to 71 and 72 to 143, and the Saturday
      // row starts at 144, for 150 bytes in all.
      work[h - 1] = static_cast<std::uint8_t>((h >= 7 && h < 22) ? (r % 4) : 0);
      free[h - 1] = static_cast<std::uint8_t>(h % 4);
    }
    ZoneRow(b, 6 * (r - 1), work);
    ZoneRow(b, 72 + 6 * (r - 1), free);
  }
  std::uint8_t saturday[24];
  for (std::size_t h = 1; h <= 24; ++h) saturday[h - 1] = h > 12 ? 3 : 1;
  ZoneRow(b, 144, saturday);
  m.SetInputBytes(501, b.bytes);
}

void LoadArchive(ZuqMeter& m, int n) {
  Block b(67);
  // Archive 3 keeps a zero stamp.
  if (n != 3) b.U32(2, ZuqFixtureStamp(2016, n, 1, 0, 0));
  double p[4], pm[4], q[4], qm[4];
  for (int t = 1; t <= 4; ++t) {
    // For n = 2 and t = 3, import 2003.125 is stored as 2003125.
    p[t - 1] = 1000 * n + t + 0.125;
    pm[t - 1] = 10 * n + t;
    q[t - 1] = n + t / 1000.0;
    qm[t - 1] = 0;
  }
  Tariffs(b, 8, p);
  Tariffs(b, 24, pm);
  Tariffs(b, 40, q);
  Tariffs(b, 56, qm);
  b.U32(72, Milli(n * 1.5));
  b.U32(76, Milli(n * 0.25));
  b.U16(80, static_cast<std::uint32_t>(n));
  MaxEntries(b, 82, n, ZuqFixtureStamp(2016, n, 15, 12, 0));
  if (n == 3) b.U32(82 + 8 * 4 + 2, 0);  // export maximum 2 without an event
  b.U16(132, n == 5 ? 1 : 0);
  // Archives lie 100 registers apart, from 1001 for n = 1 to 2101 for n = 12.
  m.SetInputBytes(static_cast<std::uint16_t>(100 * n + 901), b.bytes);
}

void LoadProfile(ZuqMeter& m) {
  const std::uint32_t newest = ZuqFixtureStamp(2017, 3, 26, 10, 15);
  for (int age = 0; age < kZuqFixtureFilledRecords; ++age) {
    // Steps back from the newest index with wrap-around; the second modulo keeps the index
    // non-negative once age exceeds the newest index.
    const int index = ((kZuqFixtureNewest - age) % ZuqMeter::kRingSize + ZuqMeter::kRingSize) % ZuqMeter::kRingSize;
    ZuqMeter::ProfileRecord r;
    // Records are 900 seconds apart, newest first.
    r.stamp = newest - static_cast<std::uint32_t>(age) * 900;
    r.channels = {static_cast<std::uint16_t>(index), static_cast<std::uint16_t>(age),
                  static_cast<std::uint16_t>(0xFFFF - age), 0, 0xABCD};
    m.SetProfileRecord(index, r);
  }
  m.SetProfileIndex(kZuqFixtureNewest);
}

}  // namespace

std::uint32_t ZuqFixtureStamp(int y, int mo, int d, int h, int mi, int s) {
  const platform::TDateTime t = platform::EncodeDate(y, mo, d) + platform::EncodeTime(h, mi, s, 0);
  // Both dates pass through Unix seconds, so their difference counts the seconds since 2000-01-01
  // 00:00.
  return static_cast<std::uint32_t>(platform::ToUnixSeconds(t) - platform::ToUnixSeconds(platform::EncodeDate(2000, 1, 1)));
}

void LoadZuqFixture(ZuqMeter& m, std::uint8_t versionType, std::uint16_t config2) {
  m.SetIdentification(521, 42);
  m.SetInputRegisters(601, {0, 0, 0, 0, 0xFFFE, 0xFFFE, 0xFFFE, 0xFFFF});  // E, -, -, P, U, I, frequency, tg
  m.SetInputRegisters(401, {15, 15, 4, static_cast<std::uint16_t>(Milli(40.5))});
  m.SetInputRegisters(411, {0x0001, 0x0020, config2, 0x1AB, 4, 5, 6, 7, 8, 0xFF});
  LoadDeviceInfo(m, versionType);
  LoadOnline(m);
  LoadEnergies(m);
  LoadMaxima(m);
  LoadTariffZones(m);
  for (int n = 1; n <= 12; ++n) LoadArchive(m, n);
  LoadProfile(m);
}

}  // namespace sim
