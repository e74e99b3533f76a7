// LZM meters: their answers are not cut at CR LF but at ")" ETX, one data
// block each. The total active power comes in an answer without a register
// code: STX "(", two characters, then the value up to ")".
#include "meter-engine/online/online_families.h"
#include "meter-engine/online/online_number.h"
#include "meter-engine/online/online_rows.h"
#include "platform/text.h"

namespace online {

namespace {

using namespace rows;

constexpr int kToEnd = 1 << 30;

// The remaining text up to and including the ")" of its first ")" ETX; with
// none left, an empty unit, and the text loses its first character.
std::string CutAtParenEtx(std::string& rest) {
  const int p = platform::Pos(")\x03", rest);
  if (p == 0) {
    rest = platform::Copy(rest, 2, kToEnd);
    return {};
  }
  std::string unit = platform::Copy(rest, 1, p);
  rest = platform::Copy(rest, p + 2, kToEnd);
  return unit;
}

bool HoldsParenEtx(const std::string& rest) { return platform::Pos(")\x03", rest) > 0; }

std::string Trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// STX "(": the value up to ")" without its first two characters, in thousandths.
void TotalPower(const CodeRow& row, std::string& line, LineState& st) {
  line = Trimmed(platform::Copy(UpTo(AfterCode(line, row.code), ")"), 3, kToEnd));
  st.rec.P[0] = ParseOnlineFloat(line) / 1000.0;
}

constexpr CodeRow kTable[] = {
    Row("29.(", Shape::DateDayFirst),
    Row("28.(", Shape::TimeHourFirst),
    Row("0.4.(", Shape::DemandPair, {T(Field::PPN)}),
    Row("0.43.(", Shape::IntegerValue, {T(Field::CzuM), T(Field::CzuP)}),
    {.code = "\x02(", .shape = Shape::Own, .own = &TotalPower},
    Energy("0.8.1(", Field::StatePP, 1),
    Energy("0.8.2(", Field::StatePP, 2),
    Energy("0.8.3(", Field::StatePP, 3),
};

constexpr VersionRange kRanges[] = {{kAnyLow, kAnyHigh, kTable}};

}  // namespace

const Branch kLzmBranch{.words = {"LZM", ""},
                        .source = VersionSource::None,
                        .ranges = kRanges,
                        .loop = {&CutAtParenEtx, &HoldsParenEtx, nullptr}};

}  // namespace online
