/*
 * Builds the text of a meter readout as a list of lines and joins them with CRLF. BuildDataORG
 * writes an identification line, a blank line, a data block opened by STX, and a closing line of
 * ETX and a block check character. The readout kind chooses which groups of lines the block holds:
 * current values, configuration, archives and load profile. The nominal line and the number masks
 * come from the meter's connection variant, and Num snaps each value to the decimal it stands for
 * before the mask rounds it.
 */
#include "modbus-engine/readout_file.h"

#include <cmath>

#include "platform/datetime.h"
#include "platform/text.h"

namespace {

// STX and ETX bound the data block; the block check covers everything after STX up to and
// including ETX.
constexpr char kSTX = 0x02;
constexpr char kETX = 0x03;

// Number masks and the nominal-data line of each connection variant.
struct VersionFormat {
  const char* energy;
  const char* power;
  const char* nominal;
};
// Indexed by the TDeviceVersionTypes value; rows must follow the enum order.
constexpr VersionFormat kVersionFormats[kDeviceVersionTypeCount] = {
    {"000000.00", "000.00", "27.(10;230;60)"},   // dvrtDirect
    {"00000.000", "00.000", "27.(1;230;10)"},    // dvrtSemiDirect
    {"0000.0000", "0.0000", "27.(0.1;100;10)"},  // dvrtAaron
    {"0000.0000", "0.0000", "27.(0.1;58;10)"},   // dvrtIntermediate
};

const VersionFormat& FormatOf(TDeviceVersionTypes t) {
  const auto i = static_cast<std::size_t>(t);
  // An out-of-range variant gets the direct meter's masks instead of reading past the table.
  return kVersionFormats[i < kDeviceVersionTypeCount ? i : 0];
}

// The meter's values are integers scaled by powers of ten: snap the value to
// the decimal it stands for before rounding to the mask, so 12.345 becomes
// 12.35 and not 12.34 through its binary form.
std::string Num(const char* mask, Extended v) {
  // NaN and infinities cannot go through llround, so they are handed to the float formatter as
  // they are.
  if (!std::isfinite(static_cast<double>(v))) return platform::FormatFloat(mask, static_cast<double>(v));
  // Up to nine decimals are kept, fewer for large values. For example, a = 1e7 steps k down from 9
  // until a·10^k < 1e15, which ends at k = 7.
  int k = 9;
  const Extended a = std::fabs(v);
  while (k > 0 && a * Pow10(k) >= 1e15L) --k;
  // Even with k = 0, a value this large could overflow the long long that llround returns, so the
  // float formatter takes it.
  if (a * Pow10(k) >= 9e18L) return platform::FormatFloat(mask, static_cast<double>(v));
  return platform::FormatScaled(mask, std::llround(v * Pow10(k)), k);
}

// TDateTime counts days, so seconds become a fraction of a day; 3600 s adds about 0.0417.
TDateTime PlusSeconds(TDateTime t, std::uint16_t seconds) { return t + seconds / 86400.0; }

std::string Fmt(const char* pattern, TDateTime t) { return platform::FormatDateTime(pattern, t); }

// "hh:nn dd-mm-yy", or `zero` for the zero date.
std::string MinuteDate(TDateTime t, const char* zero) {
  return IsZuqZeroDate(t) ? zero : Fmt("hh:nn dd-mm-yy", t);
}

// One bit of v as the character "1" or "0".
std::string Bit(std::uint16_t v, int bit) { return (v >> bit & 1) ? "1" : "0"; }

std::string ZoneDigits(const std::array<std::uint8_t, 25>& hours) {
  std::string s;
  // Hours are indexed 1 to 24 and index 0 is unused. The low two bits give zone 0 to 3, written as
  // digit 1 to 4; a stored 2 becomes '3'.
  for (int h = 1; h <= 24; ++h) s.push_back(static_cast<char>('1' + (hours[static_cast<std::size_t>(h)] & 3)));
  return s;
}

using Lines = std::vector<std::string>;

void AddTariffEnergies(Lines& out, const char* code, const std::array<Extended, 5>& e, const char* mask) {
  // Tariffs 1 to 4 only; index 0 is the total, which AddCurrentLines writes separately as x.8.0.
  for (int t = 1; t <= 4; ++t)
    out.push_back(std::string(code) + std::to_string(t) + "(" + Num(mask, e[static_cast<std::size_t>(t)]) + ")");
}

// Powers of lines 107 and 109: the direct meter in kW, the others in W.
std::string PowerList(const std::array<Extended, 4>& p, TDeviceVersionTypes type) {
  std::string s;
  // Entries 1, 2 and 3 come first and entry 0 comes last.
  static constexpr std::size_t kOrder[] = {1, 2, 3, 0};
  for (std::size_t i : kOrder) {
    if (!s.empty()) s += ";";
    // Other variants store kW but are written as whole watts, so 0.25 becomes 250 under the mask
    // 0000.
    s += type == TDeviceVersionTypes::dvrtDirect ? Num("00.00", p[i]) : Num("0000", p[i] * 1000);
  }
  return s;
}

void AddMaxLines(Lines& out, const TMaxData& m, const std::string& suffix, const char* power) {
  for (int k = 1; k <= 3; ++k) {
    const auto i = static_cast<std::size_t>(k);
    // 3k − 2 gives the codes 0.6.1, 0.6.4 and 0.6.7. Archives append ".aa" through suffix.
    out.push_back("0.6." + std::to_string(3 * k - 2) + suffix + "(" +
                  MinuteDate(m.PPMax_Date[i], "00:00 00-00-00") + ";" + Num(power, m.PPMax[i]) + ")");
  }
  for (int k = 1; k <= 3; ++k) {
    const auto i = static_cast<std::size_t>(k);
    out.push_back("1.6." + std::to_string(3 * k - 2) + suffix + "(" +
                  MinuteDate(m.PMMax_Date[i], "00:00 00-00-00") + ";" + Num(power, m.PMMax[i]) + ")");
  }
}

// Rows 4 to 29: the current values.
void AddCurrentLines(Lines& out, const TDeviceInfoData& d, const TOnlineData& o, const VersionFormat& f) {
  const char* E = f.energy;
  const char* P = f.power;
  out.push_back("0.0.0(" + d.Account + ")");
  AddTariffEnergies(out, "0.8.", o.Energy_P, E);
  AddTariffEnergies(out, "1.8.", o.Energy_PMinus, E);
  AddTariffEnergies(out, "2.8.", o.Energy_Q, E);
  AddTariffEnergies(out, "3.8.", o.Energy_QMinus, E);
  out.push_back("0.8.0(" + Num(E, o.Energy_P[0]) + ")");
  out.push_back("1.8.0(" + Num(E, o.Energy_PMinus[0]) + ")");
  out.push_back("2.8.0(" + Num(E, o.Energy_Q[0]) + ")");
  out.push_back("3.8.0(" + Num(E, o.Energy_QMinus[0]) + ")");
  out.push_back("99.8.0(" + Num(E, d.MagneticFieldEnergy) + ")");
  out.push_back(d.MagneticField ? "199(1)" : "199(0)");
  out.push_back("107(" + PowerList(o.Power_P, d.DeviceVersionType) + ")");
  out.push_back("109(" + PowerList(o.Power_Q, d.DeviceVersionType) + ")");
  out.push_back("97.6.0(" + Num("00.00", o.Frequency) + ")");
  const std::uint16_t ph = d.PhaseDetection;
  // Bit 3 is written only when bits 0 to 2 are all set; otherwise the field is "x".
  const bool allPhases = (ph & 7) == 7;
  out.push_back("97.5.6(" + Num("000.00", o.Voltage[1]) + ";" + Num("000.00", o.Voltage[2]) + ";" +
                Num("000.00", o.Voltage[3]) + ";" + Bit(ph, 0) + ";" + Bit(ph, 1) + ";" + Bit(ph, 2) + ";" +
                (allPhases ? Bit(ph, 3) + ")" : std::string("x)")));
  out.push_back("97.4.4(" + Num("00.00", o.Current[1]) + ";" + Num("00.00", o.Current[2]) + ";" +
                Num("00.00", o.Current[3]) + ")");
  out.push_back("0.4.(" + platform::ZeroPad(o.PPNMin, 2) + ":" + Num(P, o.PPNVal) + ";" + Num(P, o.PMNVal) +
                ";" + Num(P, o.QPNVal) + ";" + Num(P, o.QMNVal) + ")");
  out.push_back("0.4.1(" + Num(P, o.PPVal_Prev) + ";" + Num(P, o.PMVal_Prev) + ";" + Num(P, o.QPVal_Prev) +
                ";" + Num(P, o.QMVal_Prev) + ")");
  out.push_back("101(" + platform::ZeroPad(d.PowerOffCounter, 4) + ")");
  const TDateTime off = PlusSeconds(d.PowerOffTime, d.PowerOffTimeOffset);
  // The zero date is checked after the offset is added, so a zero time with a nonzero offset is
  // written as a real time.
  out.push_back(IsZuqZeroDate(off) ? "102.1(00:00:00 00-00-00)" : "102.1(" + Fmt("hh:nn:ss dd-mm-yy", off) + ")");
  const TDateTime on = PlusSeconds(d.PowerOnTime, d.PowerOnTimeOffset);
  out.push_back(IsZuqZeroDate(on) ? "102.2(00:00:00 00-00-00)" : "102.2(" + Fmt("hh:nn:ss dd-mm-yy", on) + ")");
  const TDateTime prog = PlusSeconds(d.ProgramModeTime, d.ProgramModeTimeOffset);
  out.push_back((IsZuqZeroDate(prog) ? std::string("90(00:00:00 00-00-00);")
                                     : "90(" + Fmt("hh:nn dd-mm-yy", prog) + ";") +
                platform::ZeroPad(d.ProgramModeCounter, 5) + ")");
  out.push_back("103.2(" + Num(P, d.OrderPower) + ")");
  // Bit 7 of configuration byte 2 switches the excess lines between 0.2.1/93 and 0.2.2/94.
  const bool excess2 = (d.Configs[2] & 0x80) != 0;
  out.push_back(std::string(excess2 ? "0.2.2(" : "0.2.1(") + Num(E, d.OverPPowerSummary) + ")");
  out.push_back(std::string(excess2 ? "94(" : "93(") + platform::ZeroPad(d.ExcessOrderPowerCounter, 4) + ")");
  out.push_back("2.2.1(" + Num(E, d.ExcessQEnergy) + ")");
  out.push_back("103.3(" + Num("0.00", d.NeutralTg) + ")");
  AddMaxLines(out, d.MaxData, "", P);
  out.push_back("0.1.(" + platform::ZeroPad(d.ClosePeriodsCounter, 4) + ")");
}

// Rows 32 to 34: configuration words and tariff zones.
void AddConfigLines(Lines& out, const TDeviceInfoData& d) {
  // One line per configuration byte, with the byte's index in the code and its value as two hex
  // digits.
  for (std::size_t i = 0; i < d.Configs.size(); ++i)
    out.push_back("110." + std::to_string(i) + "(" + platform::IntToHex(d.Configs[i], 2) + ")");
  // Rows 1 to 12 take work-day entries 1 to 12, and rows 13 to 24 take free-day entries 1 to 12.
  for (std::size_t r = 1; r <= 24; ++r)
    out.push_back("28.1." + platform::ZeroPad(static_cast<std::int64_t>(r), 2) + "(" +
                  ZoneDigits(r <= 12 ? d.TarrifZones_WorkDay[r] : d.TarrifZones_FreeDay[r - 12]) + ")");
  out.push_back("28.1.25(" + ZoneDigits(d.TarrifZones_Saturday) + ")");
}

// Row 35: 25 lines per archive.
void AddArchiveLines(Lines& out, const TDeviceInfoData& d, const VersionFormat& f) {
  const char* E = f.energy;
  // Archives are indexed from 1; entry 0 is not written.
  for (int n = 1; n <= kZuqArchiveCount; ++n) {
    const TArchiveEntry& a = d.Archives[static_cast<std::size_t>(n)];
    const std::string aa = platform::ZeroPad(n, 2);
    const std::string date = MinuteDate(a.ArchiveDate, "00:00 00-00-00") + ";";
    auto energies = [&](const char* code, const std::array<Extended, 5>& e) {
      for (int t = 1; t <= 4; ++t)
        out.push_back(code + std::to_string(t) + "." + aa + "(" + date + Num(E, e[static_cast<std::size_t>(t)]) +
                      ")");
    };
    energies("0.8.", a.Energy_P);
    energies("1.8.", a.Energy_PMinus);
    energies("2.8.", a.Energy_Q);
    energies("3.8.", a.Energy_QMinus);
    out.push_back("2.2.1." + aa + "(" + date + Num(E, a.ExcessQEnergy) + ")");
    // Each archive carries its own excess mode rather than using the configuration bit.
    const bool excess2 = a.ExcessMode != 0;
    out.push_back(std::string(excess2 ? "0.2.2." : "0.2.1.") + aa + "(" + date + Num(E, a.OverPPowerSummary) + ")");
    out.push_back(std::string(excess2 ? "94." : "93.") + aa + "(" +
                  platform::ZeroPad(a.ExcessOrderPowerCounter, 4) + ")");
    AddMaxLines(out, a.MaxData, "." + aa, f.power);
  }
}

// "yy" + quarter hour of the year in hex, counted from 1.
std::string ProfileTime(TDateTime t) {
  // A zero date keeps the field width as six zeros.
  if (IsZuqZeroDate(t)) return "000000;";
  const platform::DateTimeParts p = platform::DecodeDateTime(t);
  const TDateTime dayStart = platform::EncodeDate(p.year, p.month, p.day);
  const auto dayOfYear = static_cast<std::int64_t>(dayStart - platform::EncodeDate(p.year, 1, 1)) + 1;
  // Quarter hours counted from the year's start, plus one. At 00:15 on the second day of the year:
  // (1·1440 + 15) / 15 + 1 = 98, written as hex 0062.
  const std::int64_t q = ((dayOfYear - 1) * 1440 + p.hour * 60 + p.minute) / 15 + 1;
  return platform::ZeroPad(p.year - 2000, 2) + platform::IntToHex(static_cast<std::uint64_t>(q), 4) + ";";
}

// Row 36: one line per filled profile slot.
void AddProfileLines(Lines& out, const TDeviceInfoData& d, std::uint32_t count) {
  // Never reads past the profile array, whatever count the caller asks for.
  const std::size_t n = std::min<std::size_t>(count, d.Profiles.size());
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    const TProfileEntry& p = d.Profiles[i];
    if (!p.Filled) continue;
    std::string line = first ? "3.4.0.1(" : "(";
    first = false;
    line += ProfileTime(p.RecordTime);
    // Channels 1 to 5, each as four hex digits.
    for (int c = 1; c <= 5; ++c) {
      if (c > 1) line += ";";
      line += platform::IntToHex(p.ChannelValues[static_cast<std::size_t>(c)], 4);
    }
    out.push_back(line + ")");
  }
}

}  // namespace

// XOR of every byte; empty text gives 0.
std::uint8_t CalcBCC(const std::string& text) {
  std::uint8_t bcc = 0;
  for (char c : text) bcc ^= static_cast<std::uint8_t>(c);
  return bcc;
}

std::uint8_t BaudToIECCode(int baud) {
  switch (baud) {
    case 300: return 0;
    case 600: return 1;
    case 1200: return 2;
    case 2400: return 3;
    case 4800: return 4;
    case 19200: return 6;
    // 9600 and any rate not listed map to code 5.
    default: return 5;
  }
}

std::vector<std::string> BuildDataORG(const TDeviceInfoData& d, const TOnlineData& o, TReadoutKind kind,
                                      int comSpeed, std::uint32_t profileCount) {
  const VersionFormat& f = FormatOf(d.DeviceVersionType);
  // A date-profile readout leaves out the current-value and configuration lines and keeps only the
  // clock, nominal line, periods and profile.
  const bool dateProfile = kind == TReadoutKind::DateProfile;
  const bool archives = kind == TReadoutKind::ArchiveData || kind == TReadoutKind::FullProfile ||
                        kind == TReadoutKind::ExtProfile;
  const bool profile = kind == TReadoutKind::FullProfile || kind == TReadoutKind::ExtProfile || dateProfile;

  // The digit after /QVN is the baud code from BaudToIECCode.
  const std::string ident = "/QVN" + std::to_string(BaudToIECCode(comSpeed)) + "zUQ-" + d.MeterNumber + "-VP" +
                            d.Firmware + "*";
  Lines out;
  // The clock lines show the meter time with the summer-time offset added.
  const TDateTime clock = PlusSeconds(d.CurrentDate, d.SummerTimeOffset);
  // STX sits in front of the first data line, so it is the block's first byte.
  out.push_back(std::string(1, kSTX) + "28.(" + Fmt("hh:nn:ss", clock) + ")");
  out.push_back("29.(" + Fmt("dd-mm-yy", clock) + ")");
  out.push_back(f.nominal);
  if (!dateProfile) AddCurrentLines(out, d, o, f);
  out.push_back("0.44.(" + platform::ZeroPad(d.PowerPeriod, 2) + ")");
  out.push_back("0.43.(" + platform::ZeroPad(d.ProfilePeriod, 2) + ")");
  if (!dateProfile) AddConfigLines(out, d);
  if (archives) AddArchiveLines(out, d, f);
  if (profile) AddProfileLines(out, d, profileCount);
  out.push_back("!");

  // The block check runs from the byte after STX up to and including ETX.
  std::string checked;
  for (const std::string& line : out) checked += line + "\r\n";
  // substr(1) drops STX. Each line has CRLF added, then ETX ends the checked text, matching the
  // CRLF that DataORGFileText writes.
  const std::uint8_t bcc = CalcBCC(checked.substr(1) + kETX);

  // The identification line and the blank line are inserted after the check, so they stay outside
  // it.
  out.insert(out.begin(), {ident, ""});
  // The last line holds ETX and the check byte, which can itself be any byte, including CR or LF.
  out.push_back(std::string(1, kETX) + static_cast<char>(bcc));
  return out;
}

std::string DataORGFileText(const std::vector<std::string>& lines) {
  std::string s;
  // Every line, the last one included, ends with CRLF.
  for (const std::string& line : lines) s += line + "\r\n";
  return s;
}
