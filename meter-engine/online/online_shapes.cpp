// The code test and the shapes shared by the meter families.
#include "meter-engine/online/online_shapes.h"

#include "meter-engine/online/online_number.h"
#include "platform/text.h"

#include <utility>

namespace online {

namespace {

using platform::Copy;
using platform::Pos;

constexpr int kToEnd = std::numeric_limits<int>::max() / 2;

int Len(std::string_view s) { return static_cast<int>(s.size()); }

// The text after the first `x`; the whole text when `x` does not occur.
std::string PastFirst(const std::string& s, const char* x) { return Copy(s, Pos(x, s) + 1, kToEnd); }

int TwoDigits(const std::string& s, int at) { return ParseOnlineInt(Copy(s, at, 2)); }

// An impossible date or time ends the decoding like any bad text.
platform::TDateTime Date(int y, int m, int d) {
  if (!platform::IsValidDate(y, m, d)) throw DecodeFailure("impossible date");
  return platform::EncodeDate(y, m, d);
}

platform::TDateTime Time(int h, int n, int s) {
  if (!platform::IsValidTime(h, n, s, 0)) throw DecodeFailure("impossible time");
  return platform::EncodeTime(h, n, s, 0);
}

int Century(int yy) { return yy <= 85 ? 2000 + yy : 1900 + yy; }

void StoreValue(TOnlineRec& rec, const Target& t, double v) {
  if (double* slot = Slot(rec, t)) *slot = v;
}

std::int32_t* IntSlot(TOnlineRec& rec, const Target& t) {
  if (t.field == Field::CzuM) return &rec.CzuM;
  if (t.field == Field::CzuP) return &rec.CzuP;
  return nullptr;
}

bool Unstored(const CodeRow& row, const LineState& st, int n) {
  return row.unstored && (row.unstored(st.version) & (1u << n));
}

// The period number and the value of a demand target.
std::pair<std::int32_t*, double*> DemandSlots(TOnlineRec& rec, const Target& t) {
  switch (t.field) {
    case Field::PPN: return {&rec.PPNMin, &rec.PPNVal};
    case Field::PMN: return {&rec.PMNMin, &rec.PMNVal};
    case Field::QPN: return {&rec.QPNMin, &rec.QPNVal};
    case Field::QMN: return {&rec.QMNMin, &rec.QMNVal};
    default: return {nullptr, nullptr};
  }
}

void StorePair(TOnlineRec& rec, const Target& t, int period, double v, bool adds = false) {
  auto [min, val] = DemandSlots(rec, t);
  if (!min) return;
  *min = period;
  *val = adds ? *val + v : v;
}

// Cuts the list items one after the other; each is stored before the next is cut.
class ItemCutter {
 public:
  explicit ItemCutter(std::string rest) : rest_(std::move(rest)) {}
  std::string Next(const char* end) {
    std::string item = UpTo(rest_, end);
    if (Pos(";", rest_) > 0) rest_ = PastFirst(rest_, ";");
    return item;
  }

 private:
  std::string rest_;
};

// Parses item n (1-based) of a list and stores it unless the version leaves it
// out; a skipped item is not even parsed.
void ListItem(const CodeRow& row, LineState& st, int n, const std::string& text) {
  const Target& t = row.targets[static_cast<std::size_t>(n - 1)];
  if (t.field == Field::Skip) return;
  const double v = Divide(row, text);
  if (!Unstored(row, st, n)) StoreValue(st.rec, t, v);
}

std::string DateDayFirst(const CodeRow& row, const std::string& after, LineState& st) {
  const int year = (row.options & kFourCharYear) ? ParseOnlineInt(Copy(after, 7, 4)) : Century(TwoDigits(after, 7));
  st.rec.DT += Date(year, TwoDigits(after, 4), TwoDigits(after, 1));
  st.haveDate = true;
  return after;
}

std::string DateYearFirst(const std::string& after, LineState& st) {
  st.rec.DT += Date(Century(TwoDigits(after, 1)), TwoDigits(after, 4), TwoDigits(after, 7));
  st.haveDate = true;
  return after;
}

std::string TimeHourFirst(const std::string& after, LineState& st) {
  st.rec.DT += Time(TwoDigits(after, 1), TwoDigits(after, 4), TwoDigits(after, 7));
  st.haveTime = true;
  return after;
}

std::string PhaseList(const CodeRow& row, const std::string& after, LineState& st) {
  const bool skipPrefix = !(row.options & kNoColonSkip) && Pos(":", after) > 0;
  ItemCutter items(skipPrefix ? PastFirst(after, ":") : after);
  std::string text;
  for (int n = 1; n <= 4; ++n) {
    text = items.Next(n < 4 ? ";" : ")");
    ListItem(row, st, n, text);
  }
  return text;
}

std::string TripleList(const CodeRow& row, const std::string& line, LineState& st) {
  ItemCutter items(Copy(line, Pos(std::string(row.code), line) + 7, kToEnd));
  const int count = (row.options & kFirstItemOnly) ? 1 : 3;
  std::string text;
  for (int n = 1; n <= count; ++n) {
    const bool last = n == 3;
    text = items.Next(last && !(row.options & kThirdEndsAtSemicolon) ? ")" : ";");
    ListItem(row, st, n, text);
  }
  return text;
}

// The values follow the first ":" behind the code. A ":" in front of the code
// is not the demand's own: from the second answer of a reading on, a line
// begins with ETX and the block check of the answer before, which may be a ":".
std::string DemandPair(const CodeRow& row, const std::string& after, LineState& st) {
  const int period = TwoDigits(after, 1);
  const char* end = (row.options & kStarEnd) ? "*" : ")";
  ItemCutter values(PastFirst(after, ":"));
  const int pairs = (row.options & kFourPairs) ? 4 : 1;
  std::string text;
  for (int n = 1; n <= pairs; ++n) {
    text = values.Next(n < pairs ? ";" : end);
    StorePair(st.rec, row.targets[static_cast<std::size_t>(n - 1)], period, Divide(row, text));
  }
  return text;
}

// Period length in minutes of two flag bits.
int PeriodMinutes(int bits) {
  static constexpr int kMinutes[4] = {15, 30, 60, 15};
  return kMinutes[bits & 3];
}

std::string PeriodFlagsHex2(const CodeRow& row, const std::string& after, LineState& st) {
  const std::string text = Copy(after, 1, (row.options & kFourFlagChars) ? 4 : 2);
  const int x = ParseOnlineInt("$" + text);
  st.rec.CzuM = PeriodMinutes(x);
  st.rec.CzuP = PeriodMinutes(x >> 2);
  return text;
}

// Four flag characters: bits 14-15 give the first period (3 leaves it), the
// second period follows it.
std::string PeriodFlagsHex4(const std::string& after, LineState& st) {
  const std::string text = Copy(after, 1, 4);
  switch (ParseOnlineInt("$" + text) & 0xC000) {
    case 0x0000: st.rec.CzuM = 15; break;
    case 0x4000: st.rec.CzuM = 30; break;
    case 0x8000: st.rec.CzuM = 60; break;
    default: break;
  }
  st.rec.CzuP = st.rec.CzuM;
  return text;
}

// An integer into the integer targets (CzuM, CzuP) that the version stores.
std::string IntegerInto(const CodeRow& row, const std::string& text, LineState& st) {
  const int v = ParseOnlineInt(text);
  for (std::size_t n = 0; n < row.targets.size(); ++n)
    if (std::int32_t* slot = IntSlot(st.rec, row.targets[n]); slot && !Unstored(row, st, static_cast<int>(n + 1)))
      *slot = v;
  return text;
}

// A value into every target of the row; an energy needs its "*" where the row
// says so, and a row may store not read for a value that is no number. A value
// of a phase the meter lacks is passed over unread, and the line keeps all of
// `rest`, so that a register behind it on the same line is still found.
std::string EndedValue(const CodeRow& row, const std::string& rest, const char* end, LineState& st) {
  if ((row.options & kOnlyWithStar) && Pos("*", rest) == 0) return rest;
  if (row.targets[0].field == Field::Skip) return rest;
  std::string text = UpTo(rest, end);
  double v = kOnlineNotRead;
  try {
    v = Divide(row, text);
  } catch (const DecodeFailure&) {
    if (!(row.options & kNotReadOnBadNumber)) throw;
  }
  for (const Target& t : row.targets) StoreValue(st.rec, t, v);
  return text;
}

// The text between the first "(" of `rest` and the next ")"; empty without "(".
std::string SecondBracket(const std::string& rest) {
  const int p = Pos("(", rest);
  return p > 0 ? UpTo(Copy(rest, p + 1, kToEnd), ")") : std::string();
}

// value*unit)(NN): the value (divisor rule) first, then the period number.
std::string DemandObis(const CodeRow& row, const std::string& after, LineState& st) {
  const std::string text = UpTo(after, "*");
  const double v = Divide(row, text);
  const int period = ParseOnlineInt(SecondBracket(after));
  StorePair(st.rec, row.targets[0], period, v, (row.options & kAdds) != 0);
  return text;
}

// Whether the import code of a pair stands where the family looks for it.
bool PairAnchored(const CodeRow& row, const std::string& line) {
  const std::string code(row.code);
  if (row.options & kColonOrStxAnchor) return Pos(":" + code, line) > 0 || Pos("\x02" + code, line) > 0;
  const int n = Len(code);
  return Copy(line, 4, n) == code || Copy(line, 1, n) == code;
}

// The import line and the line after it, its export line, whatever that holds:
// import when above 0, else minus export when that is above 0; 0 when both are
// equal; otherwise the target keeps its value.
std::string SignedPair(const CodeRow& row, const std::string& after, LineState& st) {
  const std::string importText = UpTo(after, "*");
  const std::string exportLine = CutAtCrLf(st.rest);
  const std::string exportCode(row.exportCode);
  const int p = Pos(exportCode, exportLine);
  const std::string exportText =
      UpTo(Copy(exportLine, p > 0 ? p + Len(exportCode) : Len(exportCode), kToEnd), "*");
  if (row.targets[0].field == Field::Skip) return exportText;
  const double imp = ParseOnlineFloat(importText);
  const double exp = ParseOnlineFloat(exportText);
  double* slot = Slot(st.rec, row.targets[0]);
  if (!slot) return exportText;
  if (imp > 0)
    *slot = imp;
  else if (exp > 0)
    *slot = -exp;
  if (imp == exp) *slot = 0;
  return exportText;
}

}  // namespace

std::string AfterCode(const std::string& line, std::string_view code) {
  return Copy(line, Pos(std::string(code), line) + Len(code), kToEnd);
}

std::string UpTo(const std::string& s, const char* x) {
  const int p = Pos(x, s);
  return p > 0 ? Copy(s, 1, p - 1) : std::string();
}

double* Slot(TOnlineRec& rec, const Target& t) {
  switch (t.field) {
    case Field::P: return &rec.P[t.index];
    case Field::Q: return &rec.Q[t.index];
    case Field::S: return &rec.S[t.index];
    case Field::U: return &rec.U[t.index];
    case Field::I: return &rec.I[t.index];
    case Field::Thd: return &rec.Thd[t.index];
    case Field::StatePP: return &rec.StatePP[t.index];
    case Field::StatePM: return &rec.StatePM[t.index];
    case Field::StateQP: return &rec.StateQP[t.index];
    case Field::StateQM: return &rec.StateQM[t.index];
    default: return nullptr;
  }
}

double Divide(const CodeRow& row, const std::string& text) {
  switch (row.divisor) {
    case Divisor::Rule: {
      const double divisor = RuleDivisor(text);
      return ParseOnlineFloat(text) / divisor;
    }
    case Divisor::Fixed1000: return ParseOnlineFloat(text) / 1000.0;
    case Divisor::None: break;
  }
  return ParseOnlineFloat(text);
}

bool RunRow(const CodeRow& row, std::string& line, LineState& st) {
  if (row.code.empty() || Pos(std::string(row.code), line) == 0) return false;
  if (row.shape == Shape::SignedPair && !PairAnchored(row, line)) return false;
  const std::string after = AfterCode(line, row.code);
  switch (row.shape) {
    case Shape::DateDayFirst: line = DateDayFirst(row, after, st); break;
    case Shape::DateYearFirst: line = DateYearFirst(after, st); break;
    case Shape::TimeHourFirst: line = TimeHourFirst(after, st); break;
    case Shape::ParenValue:
      line = EndedValue(row, (row.options & kAfterSemicolon) && Pos(";", after) > 0 ? PastFirst(after, ";") : after,
                        ")", st);
      break;
    case Shape::StarValue: line = EndedValue(row, after, "*", st); break;
    case Shape::TariffEnergy: line = EndedValue(row, after, (row.options & kStarEnd) ? "*" : ")", st); break;
    case Shape::ColonValue:
      line = EndedValue(row, Pos(":", after) > 0 ? PastFirst(after, ":") : after, ")", st);
      break;
    case Shape::PhaseList: line = PhaseList(row, after, st); break;
    case Shape::TripleList: line = TripleList(row, line, st); break;
    case Shape::DemandPair: line = DemandPair(row, after, st); break;
    case Shape::PeriodFlagsHex2: line = PeriodFlagsHex2(row, after, st); break;
    case Shape::PeriodFlagsHex4: line = PeriodFlagsHex4(after, st); break;
    case Shape::TwoCharInteger: line = IntegerInto(row, Copy(after, 1, 2), st); break;
    case Shape::IntegerValue: line = IntegerInto(row, UpTo(after, ")"), st); break;
    case Shape::DemandObis: line = DemandObis(row, after, st); break;
    case Shape::SignedPair: line = SignedPair(row, after, st); break;
    case Shape::Own:
      if (row.own) row.own(row, line, st);
      break;
  }
  return true;
}

}  // namespace online
