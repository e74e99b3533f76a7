// Meter identity: the type code from the identification line, the family and
// generation marks, and the getters for number, version, type and M-Bus identity.
#include <initializer_list>
#include <optional>

#include "meter-engine/custom_lzqj.h"
#include "platform/text.h"

using platform::Copy;
using platform::Pos;

namespace {

// Pos returns 0 when sub is absent, so a positive result means that s contains sub.
bool Holds(const std::string& s, const std::string& sub) { return Pos(sub, s) > 0; }

// The text after the first occurrence of `sep` (empty when absent).
std::string After(const std::string& s, const std::string& sep) {
  const int p = Pos(sep, s);
  // The count s.size() is at least the length of what remains, so the whole tail after sep is
  // taken.
  return p > 0 ? Copy(s, p + static_cast<int>(sep.size()), static_cast<int>(s.size())) : "";
}

// The text before the first occurrence of `sep` (empty when absent).
std::string Before(const std::string& s, const std::string& sep) {
  const int p = Pos(sep, s);
  return p > 0 ? Copy(s, 1, p - 1) : "";
}

// "-number-" cut of the maker's lines.
std::string NumberBetweenDashes(const std::string& s) { return Before(After(s, "-"), "-"); }

// "-number-VP03.12*": the version five characters from two before the first ".".
std::string VersionOf(const std::string& s) {
  // Example: "/QVN5-12345678-VP03.12*" leaves t as "VP03.12*". The "." is at position 5, so Copy
  // starts at 3 and returns "03.12".
  std::string t = After(After(s, "-"), "-");
  return Copy(t, Pos(".", t) - 2, 5);
}

// Only text made entirely of digits reaches TryStrToInt, so a sign or a blank gives nullopt.
std::optional<int> Number(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return platform::TryStrToInt(s);
}

struct DataLimitRow {
  const char* typek;
  std::int32_t limit;
  std::int32_t obisLimit;  // when IsMeterOBIS (0: the same)
};
// SetMeterTypek takes the row whose typek matches. It uses the OBIS limit only when the meter is
// OBIS and the row gives one: UDV with OBIS gets 1061904, while UQR always gets 75900.
const DataLimitRow kDataLimits[] = {
    {"UQR", 75900, 0},     {"UQHN", 384774, 0},    {"ZOHN", 363084, 0}, {"ZRW", 121000, 0},
    {"XUR", 143152, 0},    {"UDIRX", 133390, 347450}, {"XDIRX", 133390, 0},
    {"UDV", 274750, 1061904}, {"zUQ", 130000, 0},  {"zOVU", 130000, 0}, {"LZQJ", 715000, 0},
    {"LZQJ(s)", 135300, 0}, {"LZQM", 135300, 0},   {"LZM", 42916, 0},   {"ZR7", 987, 0},
    {"UQ7", 987, 0},       {"KJT", 75050, 0},
};

}  // namespace

// A later match overwrites an earlier one. The ZMD, ZFD, ZMG and ZFG codes override the families
// found before them, and an "ABB" mark in Header overrides everything.
void TCustomLZQJ::SetMeterTypek() {
  for (const char* code : {"UQR", "zUQ", "zOVU", "UDV", "UDIRX", "XDIRX", "XUR", "UQ7", "ZR7", "ZRW",
                           "KJT", "UQHN", "ZOHN"})
    if (Holds(Header, code)) typek = code;
  DetectOBISMeter(Header);
  VDEW = Holds(Header, "EMH") && Holds(Header, "\\@");
  if (VDEW) {
    if (Holds(Header, "LZQJ")) typek = "LZQJ-VDEW";
    if (Holds(Header, "LZQM")) typek = "LZQM-VDEW";
  } else {
    if (Holds(Header, "LZQJ")) typek = Holds(Header, "31.18") ? "LZQJ(s)" : "LZQJ";
    if (Holds(Header, "LZQM")) typek = "LZQM";
    if (Holds(Header, "LZM")) typek = "LZM";
    // An EMH header that names none of the three families counts as LZM.
    if (Holds(Header, "EMH") && !Holds(Header, "LZM") && !Holds(Header, "LZQM") &&
        !Holds(Header, "LZQJ"))
      typek = "LZM";
  }
  for (const char* code : {"ZMD", "ZFD", "ZMG", "ZFG"})
    if (Holds(Header, code)) typek = code;
  if (Holds(Header, "ABB")) typek = "ELSTER";
  if (FLZQJMode == lcmGTuProfile || FLZQJMode == lcmGTuFR) {
    for (const auto& row : kDataLimits)
      if (typek == row.typek) DataLimit = IsMeterOBIS && row.obisLimit ? row.obisLimit : row.limit;
  }
  if (FLZQJMode == lcmGTuONL) DataLimit = 800;
  // For example, 10 cycles back gives a DataLimit of 350.
  if (FLZQJMode == lcmGTu24 && FCyclesBack > 0) DataLimit = FCyclesBack * 35;
  DebugLog("Status: Header:" + Header + " [SetMeterTypek]");
  // For an OBIS meter, VDEWNR is cut at ")". The number after "C.1.0(" is kept, or, without that
  // mark, the text from the sixth character on. For example, "C.1.0(12345678)" becomes "12345678".
  // Without ")", VDEWNR is emptied.
  if (IsMeterOBIS && !VDEWNR.empty()) {
    if (Holds(VDEWNR, ")")) {
      VDEWNR = Before(VDEWNR, ")");
      VDEWNR = Holds(VDEWNR, "C.1.0(") ? After(VDEWNR, "C.1.0(") : Copy(VDEWNR, 6, 1 << 20);
    } else {
      VDEWNR.clear();
    }
  }
  // An OBIS meter with no number yet does not raise the connect event; GotHeader is cleared
  // instead.
  if (!IsMeterOBIS || !VDEWNR.empty())
    SetOnConnectEvent = true;
  else
    GotHeader = false;
  ConnectionDangerState = false;
  DebugLog("Status: ConnectionDangerState=False  [SetMeterTypek]");
  FConnected = true;
  DebugLog("Status: FConnected=True [SetMeterTypek]");
}

void TCustomLZQJ::DetectOBISMeter(const std::string& S) {
  IsUDV208 = false;
  // UQHN and ZOHN are always OBIS. UDV is OBIS from software 200 on, and 208 or 209 also set
  // IsUDV208. UQR, ZRW, XUR, UDIRX and XDIRX are OBIS from 400 on. Any other meter is not.
  if (Holds(S, "UQHN") || Holds(S, "ZOHN")) {
    QVN_OBIS = true;
  } else if (Holds(S, "UDV")) {
    const int v = GetQVNSoft();
    QVN_OBIS = v >= 200;
    IsUDV208 = v == 208 || v == 209;
  } else if (Holds(S, "UQR") || Holds(S, "ZRW") || Holds(S, "XUR") || Holds(S, "UDIRX") ||
             Holds(S, "XDIRX")) {
    QVN_OBIS = GetQVNSoft() >= 400;
  } else {
    QVN_OBIS = false;
  }
  if (IsUDV208) DebugLog("UDV208 - ZMIANA P.01");
  IsMeterOBIS = QVN_OBIS;
}

std::uint16_t TCustomLZQJ::DetectMeterGeneration(const std::string& S) {
  std::uint16_t result = 2;
  if (Holds(S, "zUQ")) {
    const int v = GetQVNSoft();
    // Example: software 1.50 (GetQVNSoft 150) gives generation 1, while 4.02 gives 2 and sets
    // IszUQ4. Meters other than zUQ get 2, so IszUQ2 is true for them.
    result = v < 108 ? 0 : (v < 200 ? 1 : 2);
    if (v >= 400) IszUQ4 = true;
  }
  IszUQ2 = result == 2;
  return result;
}

void TCustomLZQJ::CheckVersionFlags(const std::string& S) {
  const bool z = Holds(S, "ZRW");
  // "VP" clears StaryUQR and a lone "V" sets it; with neither present, it keeps its value.
  if (Holds(S, "VP"))
    StaryUQR = false;
  else if (Holds(S, "V"))
    StaryUQR = true;
  const std::string t = Copy(After(S, StaryUQR ? "V" : "VP"), 1, 5);
  const auto major = Number(Copy(t, 1, 2));
  const auto minor = Number(Copy(t, 4, 2));
  // Example: "VP01.62" gives t "01.62" and n 162, which passes the > 161 test. A t that is not in
  // NN.NN form gives 0.
  const int n = (major && minor && t.size() == 5) ? *major * 100 + *minor : 0;
  QVNLatarka = n > 161 && !(n >= 500 && z) &&
               (FLZQJMode == lcmRRW || FLZQJMode == lcmRR || FLZQJMode == lcmS);
}

std::string TCustomLZQJ::GetMeterNumber() const {
  // These families keep their meter number in VDEWNR rather than in Header.
  if (VDEW || ZMD || ABB || QVN_OBIS) return VDEWNR;
  std::string s = Header;
  if (Holds(s, "/QVN")) s = NumberBetweenDashes(s);
  if (Holds(s, "/EMH")) {
    if (platform::OneOf(typek, {"LZQJ", "LZQJ(s)", "LZQM"})) {
      s = NumberBetweenDashes(s);
    } else if (typek == "LZM" && Holds(s, "-")) {
      s = After(s, "-");
      s = Holds(s, "-") ? Before(s, "-") : (Holds(s, "\r") ? Before(s, "\r") : "");
    } else if (typek == "LZM") {
      // For an LZM header without a dash, the text starts five characters after "/EMH" and leading
      // zeros are dropped. It is then shortened by its count of non-digits, e.g. "00123\r" becomes
      // "123\r" and then "123".
      s = Copy(s, Pos("/EMH", s) + 5, 1 << 20);
      while (!s.empty() && s[0] == '0') s.erase(0, 1);
      int nonDigits = 0;
      for (char c : s) nonDigits += (c < '0' || c > '9') ? 1 : 0;
      s = Copy(s, 1, static_cast<int>(s.size()) - nonDigits);
    }
  }
  return s;
}

std::string TCustomLZQJ::GetMeterSoftStr() const {
  std::string s = Header;
  if (Holds(s, "/QVN")) s = VersionOf(s);
  if (Holds(s, "/EMH")) {
    if (platform::OneOf(typek, {"LZQJ", "LZQJ(s)", "LZQM"})) {
      s = VersionOf(s);
    } else if (typek == "LZM") {
      static const char* const kRanges[] = {"1.00 - 1.08", "1.09 - 1.11", "1.12 - 1.13",
                                            "1.14 - 1.17", "1.18 - 1.20", "1.21 - 1.22"};
      // vLZM values 1 to 6 select a version range; any other value leaves the header text.
      if (vLZM >= 1 && vLZM <= 6) s = kRanges[vLZM - 1];
    }
  }
  return s;
}

// Example: "03.12" gives 312. Text not in NN.NN form falls back to GetMeterSoftByte.
std::int32_t TCustomLZQJ::GetQVNSoft() const {
  const std::string s = GetMeterSoftStr();
  const auto major = Number(Copy(s, 1, 2));
  const auto minor = Number(Copy(s, 4, 2));
  if (!major || !minor) return GetMeterSoftByte();
  return *major * 100 + *minor;
}

// Returns the two digits after the first ".", e.g. 12 from "03.12". LZM meters, and text without a
// ".", give 0.
std::uint8_t TCustomLZQJ::GetMeterSoftByte() const {
  if (typek == "LZM") return 0;
  const std::string s = GetMeterSoftStr();
  const int dot = Pos(".", s);
  if (dot == 0) return 0;
  const auto n = Number(Copy(s, dot + 1, 2));
  return n ? static_cast<std::uint8_t>(*n & 0xFF) : 0;
}

std::string TCustomLZQJ::GetMeterType() const {
  if (Holds(Header, "WOT")) return "WOT";
  if (typek != "LZM") return typek;
  return (vLZM >= 1 && vLZM <= 3) ? "LZM(d)" : "LZM(u)";
}

std::string TCustomLZQJ::GetMBusData() const {
  // _mbusMeterType 0 and 1 name the family. Any other value leaves the family blank between the
  // two spaces.
  const char* family = _mbusMeterType == 0 ? "zUQ" : (_mbusMeterType == 1 ? "zOVU" : "");
  return "Typ: " + _mbusProducent + " " + family + " " + _mbusMeterVer +
         "; Adres rozszerzony: " + _mbusExtAddr;
}
