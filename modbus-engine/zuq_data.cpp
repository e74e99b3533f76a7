/*
 * Decodes the zUQ meter's Modbus answer blocks into TDeviceInfoData and TOnlineData. Each Decode
 * function first checks the answer length against its block's register count from kZuqBlocks, or,
 * for the profile, against the record count. It then reads big-endian fields at fixed byte offsets
 * through Bytes. Values are scaled by exponents already stored in the model, so DecodeFactors must
 * run before the value blocks, and DecodeSerialNo before DecodeOnline, which copies the meter
 * number. Profile records land in the Profiles vector at caller-supplied slots that the decoders
 * move on.
 */
#include "modbus-engine/zuq_data.h"

#include <cmath>

#include "platform/text.h"

namespace {

// Big-endian access to an answer whose length was checked against the block.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t len) : data_(data), len_(len) {}
  std::size_t Size() const { return len_; }
  // Reading past the length yields 0 instead of touching memory, so a field at a bad offset
  // decodes as zero.
  std::uint8_t U8(std::size_t at) const { return at < len_ ? data_[at] : 0; }
  std::uint16_t U16(std::size_t at) const { return static_cast<std::uint16_t>(U8(at) << 8 | U8(at + 1)); }
  std::int16_t S16(std::size_t at) const { return static_cast<std::int16_t>(U16(at)); }
  std::uint32_t U32(std::size_t at) const {
    // The high word comes first: bytes 12 34 56 78 give 0x12345678.
    return static_cast<std::uint32_t>(U16(at)) << 16 | U16(at + 2);
  }
  std::int32_t S32(std::size_t at) const { return static_cast<std::int32_t>(U32(at)); }
  TDateTime Stamp(std::size_t at) const { return ZuqStampToDateTime(U32(at)); }
  // Stamp followed by its offset word, the offset added at once.
  TDateTime StampPlusOffset(std::size_t at) const { return Stamp(at) + U16(at + 4) / 86400.0; }
  std::string Chars(std::size_t at, std::size_t n) const {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(U8(at + i)));
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t len_;
};

// Only the length is compared. The error text carries the actual and the expected byte counts.
bool NeedBytes(const char* what, std::size_t need, std::size_t len, std::string& error) {
  if (len >= need) return true;
  error = std::string("Za krótka odpowiedź (") + what + "): " + std::to_string(len) + " B zamiast " +
          std::to_string(need) + " B";
  return false;
}

bool NeedBlock(ZuqBlock block, std::size_t len, std::string& error) {
  const ZuqBlockInfo& info = ZuqBlockOf(block);
  // A block of n registers answers with 2n bytes; for example, the 60 registers of device info
  // need 120 bytes.
  return NeedBytes(info.name, 2u * info.registers, len, error);
}

// Energies, demands and powers: raw x 10^F x 0.001.
Extended Milli(Extended raw, int f) { return raw * Pow10(f) * 0.001L; }

// Power maxima: six 8-byte entries (value, stamp, offset); 1..3 import, 4..6 export.
void DecodeMaxEntries(const Bytes& b, std::size_t at, int factorE, TMaxData& m) {
  for (int k = 1; k <= 6; ++k) {
    // Entry k starts 8(k-1) bytes in, with the value word at +0, the 4-byte stamp at +2 and the
    // offset word at +6.
    const std::size_t e = at + 8 * static_cast<std::size_t>(k - 1);
    const Extended value = Milli(b.U16(e), factorE);
    const TDateTime when = b.StampPlusOffset(e + 2);
    if (k <= 3) {
      m.PPMax[k] = value;
      m.PPMax_Date[k] = when;
    } else {
      // Entries 4..6 go to export slots 1..3.
      m.PMMax[k - 3] = value;
      m.PMMax_Date[k - 3] = when;
    }
  }
}

// Four tariff registers of 4 bytes each into [1..4].
void DecodeTariffs(const Bytes& b, std::size_t at, int factorE, std::array<Extended, 5>& out) {
  // Each group is 16 bytes, so groups laid end to end start 16 bytes apart (22, 38, 54 and 70 in
  // the energy block).
  for (int t = 1; t <= 4; ++t) out[t] = Milli(b.U32(at + 4 * static_cast<std::size_t>(t - 1)), factorE);
}

// A 16-byte record holds a 4-byte stamp, then five channel words at +4..+13. Its last two bytes
// are not read.
void DecodeProfileRecord(const Bytes& b, std::size_t at, TProfileEntry& p) {
  p.RecordTime = b.Stamp(at);
  for (int c = 1; c <= 5; ++c) p.ChannelValues[c] = b.U16(at + 4 + 2 * static_cast<std::size_t>(c - 1));
  // This marks the slot as written by the running reading, and the readout lists only marked
  // slots.
  p.Filled = true;
}

std::string TwoDigits(int v) { return platform::ZeroPad(v, 2); }

// Exponents outside this range would overflow the values or make them meaningless.
constexpr int kMaxFactor = 9;

}  // namespace

// The rows must follow the ZuqBlock order, because ZuqBlockOf indexes this array by the enum
// value. The Archive row describes archive 1.
const std::array<ZuqBlockInfo, 10> kZuqBlocks = {{
    {ZuqBlock::SerialNo, "identyfikacja", 1, 3},
    {ZuqBlock::DeviceInfo, "informacje o liczniku", 4, 60},
    {ZuqBlock::Online, "wartości chwilowe", 101, 36},
    {ZuqBlock::PQEnergy, "energie", 201, 50},
    {ZuqBlock::Max, "maksima mocy", 301, 24},
    {ZuqBlock::Periods, "okresy", 401, 4},
    {ZuqBlock::Config, "konfiguracja", 411, 10},
    {ZuqBlock::TariffZones, "strefy taryfowe", 501, 75},
    {ZuqBlock::Factors, "wykładniki", 601, 8},
    {ZuqBlock::Archive, "archiwum", 1001, 67},
}};

const ZuqBlockInfo& ZuqBlockOf(ZuqBlock block) { return kZuqBlocks[static_cast<std::size_t>(block)]; }

// Profiles is sized to the whole ring up front, so decoders can store by slot index without
// growing it.
TDeviceInfoData::TDeviceInfoData() : Profiles(kProfileRingSize) {}

// Assigning a fresh instance resets every field, including the full-size Profiles vector, whose
// Filled flags all become false.
void TDeviceInfoData::Clear() { *this = TDeviceInfoData(); }

TDateTime ZuqStampToDateTime(std::uint32_t seconds) {
  // Seconds are turned into days: 86400 s gives kZuqEpoch + 1, that is 2000-01-02.
  return kZuqEpoch + static_cast<double>(seconds) * 1000.0 / platform::kMsecPerDay;
}

// The comparison is made in milliseconds, so floating-point noise around the epoch still counts as
// no event.
bool IsZuqZeroDate(TDateTime t) { return std::fabs(t - kZuqEpoch) * platform::kMsecPerDay < 1.0; }

Extended Pow10(int f) {
  Extended p = 1;
  // It multiplies by 10 |f| times and inverts the result for a negative exponent, so f = -3 gives
  // 1/1000.
  for (int i = 0; i < (f < 0 ? -f : f); ++i) p *= 10;
  return f < 0 ? 1 / p : p;
}

std::string ZuqMeterNumber(std::uint16_t typeCode, std::int32_t serial) {
  return std::to_string(typeCode) + "." + platform::ZeroPad(serial, 7);
}

bool DecodeSerialNo(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, std::string& error) {
  if (!NeedBlock(ZuqBlock::SerialNo, len, error)) return false;
  const Bytes b(data, len);
  // The type code is at bytes 0..1 and a signed 32-bit serial at 2..5. Type 12 with serial 1234
  // gives "12.0001234".
  d.MeterNumber = ZuqMeterNumber(b.U16(0), b.S32(2));
  return true;
}

bool DecodeDeviceInfo(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, std::string& error) {
  if (!NeedBlock(ZuqBlock::DeviceInfo, len, error)) return false;
  const Bytes b(data, len);
  // The variant is checked before any field is written, so a bad variant leaves the model as it
  // was.
  if (b.U8(13) >= kDeviceVersionTypeCount) {
    error = "Nieznany wariant podłączenia licznika: " + std::to_string(b.U8(13));
    return false;
  }
  d.MeterType.clear();
  // Zero bytes are skipped wherever they fall, not only at the end.
  for (std::size_t i = 0; i < 8; ++i)
    if (b.U8(i) != 0) d.MeterType.push_back(static_cast<char>(b.U8(i)));
  d.VoltageNominal = b.U16(8);
  d.CurrentMaximal = b.U16(10);
  d.DeviceVersionType = static_cast<TDeviceVersionTypes>(b.U8(13));
  // The two version bytes become two-digit groups: 1 and 5 give "01.05".
  d.Firmware = TwoDigits(b.U8(14)) + "." + TwoDigits(b.U8(15));
  d.FirmwareCRC = b.U16(16);
  // Account and Hasp keep all their bytes, zero bytes included.
  d.Account = b.Chars(18, 10);
  d.Hasp = b.Chars(28, 8);
  d.IsSummerTime = b.U16(48) == 1;
  d.CurrentDate = b.Stamp(50);
  d.SummerTimeOffset = b.U16(54);
  d.TariffZone = b.U16(56);
  d.ProfileIndex = b.U16(58);
  d.PowerOffCounter = b.U16(94);
  d.PowerOffTime = b.Stamp(96);
  d.PowerOffTimeOffset = b.U16(100);
  d.PowerOnTime = b.Stamp(102);
  d.PowerOnTimeOffset = b.U16(106);
  d.ProgramModeCounter = b.U16(108);
  d.ProgramModeTime = b.Stamp(110);
  d.ProgramModeTimeOffset = b.U16(114);
  d.MagneticField = b.U16(116) == 1;
  d.ClosePeriodsCounter = b.U16(118);
  return true;
}

bool DecodeFactors(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, std::string& error) {
  if (!NeedBlock(ZuqBlock::Factors, len, error)) return false;
  const Bytes b(data, len);
  // These are the word numbers of the exponents in use. Words 1 and 2 are neither checked nor
  // read.
  static constexpr std::size_t kWords[] = {0, 3, 4, 5, 6, 7};
  // All exponents are checked before any is stored, so one bad word leaves every exponent
  // unchanged.
  for (std::size_t w : kWords) {
    const int f = b.S16(2 * w);
    if (f < -kMaxFactor || f > kMaxFactor) {
      error = "Wykładnik poza zakresem: " + std::to_string(f);
      return false;
    }
  }
  d.FactorE = b.S16(0);
  d.FactorP = b.S16(6);
  d.FactorU = b.S16(8);
  d.FactorI = b.S16(10);
  d.FactorFreq = b.S16(12);
  d.FactorTg = b.S16(14);
  return true;
}

bool DecodePeriods(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, std::string& error) {
  if (!NeedBlock(ZuqBlock::Periods, len, error)) return false;
  const Bytes b(data, len);
  d.ProfilePeriod = b.U16(0);
  d.PowerPeriod = b.U16(2);
  // This uses FactorTg and FactorE already in the model. If the factors were not decoded first,
  // the values are scaled with whatever exponents are stored, which is 0 after Clear.
  d.NeutralTg = b.U16(4) * Pow10(d.FactorTg);
  // For example, order power raw 500 with FactorE 0 gives 500 x 1 x 0.001 = 0.5.
  d.OrderPower = Milli(b.U16(6), d.FactorE);
  return true;
}

bool DecodeOnline(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, TOnlineData& o,
                  std::string& error) {
  if (!NeedBlock(ZuqBlock::Online, len, error)) return false;
  const Bytes b(data, len);
  // The online record keeps at most 20 characters of the meter number.
  o.MeterNumber = d.MeterNumber.substr(0, 20);
  o.FactorI = d.FactorI;
  o.FactorU = d.FactorU;
  o.FactorP = d.FactorP;
  o.FactorE = d.FactorE;
  o.DT = b.StampPlusOffset(0);
  // One word gives the minute value for all four demand records.
  o.PPNMin = o.PMNMin = o.QPNMin = o.QMNMin = b.U16(6);
  o.PPNVal = Milli(b.S32(8), o.FactorE);
  o.PMNVal = Milli(b.S32(12), o.FactorE);
  o.QPNVal = Milli(b.S32(16), o.FactorE);
  o.QMNVal = Milli(b.S32(20), o.FactorE);
  // Phases 1..3 first, the total last.
  static constexpr int kPhaseOrder[] = {1, 2, 3, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    // Byte offsets 24, 26 and 28 are phases 1..3, and 30 is the total. Reactive powers follow the
    // same order at 32..38, and both are scaled by FactorP.
    o.Power_P[kPhaseOrder[i]] = Milli(b.S16(24 + 2 * i), o.FactorP);
    o.Power_Q[kPhaseOrder[i]] = Milli(b.S16(32 + 2 * i), o.FactorP);
  }
  o.Frequency = b.U16(40) * Pow10(d.FactorFreq);
  // The phase detection word goes to the device model, not the online record.
  d.PhaseDetection = b.U16(42);
  for (std::size_t p = 1; p <= 3; ++p) {
    // Voltages sit at bytes 44..49 and currents at 50..55, one word per phase.
    o.Voltage[p] = b.U16(44 + 2 * (p - 1)) * Pow10(o.FactorU);
    o.Current[p] = b.U16(50 + 2 * (p - 1)) * Pow10(o.FactorI);
  }
  o.PPVal_Prev = Milli(b.S32(56), o.FactorE);
  o.PMVal_Prev = Milli(b.S32(60), o.FactorE);
  o.QPVal_Prev = Milli(b.S32(64), o.FactorE);
  o.QMVal_Prev = Milli(b.S32(68), o.FactorE);
  return true;
}

bool DecodePQEnergy(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, TOnlineData& o,
                    std::string& error) {
  if (!NeedBlock(ZuqBlock::PQEnergy, len, error)) return false;
  const Bytes b(data, len);
  const int f = d.FactorE;
  // Bytes 0..5 of the energy block are not read. Totals go to element 0 here, and tariffs to
  // elements 1..4 below.
  o.Energy_P[0] = Milli(b.U32(6), f);
  o.Energy_PMinus[0] = Milli(b.U32(10), f);
  o.Energy_Q[0] = Milli(b.U32(14), f);
  o.Energy_QMinus[0] = Milli(b.U32(18), f);
  DecodeTariffs(b, 22, f, o.Energy_P);
  DecodeTariffs(b, 38, f, o.Energy_PMinus);
  DecodeTariffs(b, 54, f, o.Energy_Q);
  DecodeTariffs(b, 70, f, o.Energy_QMinus);
  d.ExcessOrderPowerCounter = b.U16(86);
  d.OverPPowerSummary = Milli(b.U32(88), f);
  d.ExcessQEnergy = Milli(b.U32(92), f);
  d.MagneticFieldEnergy = Milli(b.U32(96), f);
  return true;
}

bool DecodeMax(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, std::string& error) {
  if (!NeedBlock(ZuqBlock::Max, len, error)) return false;
  // The maxima block holds only the six 8-byte entries, that is 48 bytes or 24 registers.
  DecodeMaxEntries(Bytes(data, len), 0, d.FactorE, d.MaxData);
  return true;
}

bool DecodeConfig(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, std::string& error) {
  if (!NeedBlock(ZuqBlock::Config, len, error)) return false;
  const Bytes b(data, len);
  // Ten words go straight into Configs[0..9], unscaled.
  for (std::size_t i = 0; i < d.Configs.size(); ++i) d.Configs[i] = b.U16(2 * i);
  return true;
}

bool DecodeTariffZones(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, std::string& error) {
  if (!NeedBlock(ZuqBlock::TariffZones, len, error)) return false;
  const Bytes b(data, len);
  // Four 2-bit zones per byte, the most significant pair first; 6 bytes a row.
  auto row = [&b](std::size_t first, std::array<std::uint8_t, 25>& hours) {
    for (std::size_t h = 0; h < 24; ++h)
      hours[h + 1] = static_cast<std::uint8_t>((b.U8(first + h / 4) >> (6 - 2 * (h % 4))) & 3);
  };
  for (std::size_t r = 1; r <= 12; ++r) {
    // Twelve work-day rows fill bytes 0..71, twelve free-day rows fill 72..143, and the Saturday
    // row fills 144..149, making the 150 bytes of 75 registers.
    row(6 * (r - 1), d.TarrifZones_WorkDay[r]);
    row(72 + 6 * (r - 1), d.TarrifZones_FreeDay[r]);
  }
  row(144, d.TarrifZones_Saturday);
  return true;
}

bool DecodeArchive(const std::uint8_t* data, std::size_t len, int archive, TDeviceInfoData& d,
                   std::string& error) {
  // The archive number is checked before the length, since it indexes Archives directly.
  if (archive < 1 || archive > kZuqArchiveCount) {
    error = "Numer archiwum poza zakresem: " + std::to_string(archive);
    return false;
  }
  if (!NeedBlock(ZuqBlock::Archive, len, error)) return false;
  const Bytes b(data, len);
  const int f = d.FactorE;
  // Element 0 of Archives is never written, and archive n goes to element n.
  TArchiveEntry& a = d.Archives[static_cast<std::size_t>(archive)];
  a.BlockWord0 = b.U16(0);
  a.ArchiveDate = b.StampPlusOffset(2);
  DecodeTariffs(b, 8, f, a.Energy_P);
  DecodeTariffs(b, 24, f, a.Energy_PMinus);
  DecodeTariffs(b, 40, f, a.Energy_Q);
  DecodeTariffs(b, 56, f, a.Energy_QMinus);
  a.OverPPowerSummary = Milli(b.U32(72), f);
  a.ExcessQEnergy = Milli(b.U32(76), f);
  a.ExcessOrderPowerCounter = b.U16(80);
  // The archive's maxima use the same 8-byte layout as the maxima block, at bytes 82..129.
  DecodeMaxEntries(b, 82, f, a.MaxData);
  a.BlockWord65 = b.U16(130);
  a.ExcessMode = b.U16(132);
  return true;
}

bool DecodeProfileRegs(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, int& slot,
                       std::string& error) {
  if (len % kZuqProfileRecordBytes != 0) {
    // A partial record makes the answer unusable, and the error asks for the next whole multiple:
    // 40 bytes reports 48 needed.
    return NeedBytes("profil", (len / kZuqProfileRecordBytes + 1) * kZuqProfileRecordBytes, len, error);
  }
  const int records = static_cast<int>(len / kZuqProfileRecordBytes);
  // Records go to slot, slot - 1 and so on, so all of them must fit between slot and 0; for
  // example, slot 10 takes at most 11 records.
  if (slot >= kProfileRingSize || slot - records + 1 < 0) {
    error = "Rekordy profilu poza tablicą (miejsce " + std::to_string(slot) + ", rekordów " +
            std::to_string(records) + ")";
    return false;
  }
  const Bytes b(data, len);
  // For example, 15 records from slot 100 fill slots 100..86 and leave slot at 85.
  for (int i = 0; i < records; ++i, --slot)
    DecodeProfileRecord(b, static_cast<std::size_t>(i) * kZuqProfileRecordBytes,
                        d.Profiles[static_cast<std::size_t>(slot)]);
  return true;
}

bool DecodeProfileFile(const std::uint8_t* data, std::size_t len, TDeviceInfoData& d, int& slot,
                       std::string& error) {
  if (!NeedBytes("profil", 2, len, error)) return false;
  const Bytes b(data, len);
  const int subLength = b.U8(0);
  // L counts the reference-type byte plus the records. L = 241 gives 15 records and needs 242
  // bytes, while an L of 16 or less gives none.
  const int records = subLength > kZuqProfileRecordBytes ? (subLength - 1) / kZuqProfileRecordBytes : 0;
  if (!NeedBytes("profil", 2 + static_cast<std::size_t>(records) * kZuqProfileRecordBytes, len, error))
    return false;
  // Records go to slot, slot + 1 and so on, and slot + records may reach but not pass the ring
  // size.
  if (slot < 0 || slot + records > kProfileRingSize) {
    error = "Rekordy profilu poza tablicą (miejsce " + std::to_string(slot) + ", rekordów " +
            std::to_string(records) + ")";
    return false;
  }
  // Records start after the two header bytes, and slot ends one past the last written slot.
  for (int i = 0; i < records; ++i, ++slot)
    DecodeProfileRecord(b, 2 + static_cast<std::size_t>(i) * kZuqProfileRecordBytes,
                        d.Profiles[static_cast<std::size_t>(slot)]);
  return true;
}
