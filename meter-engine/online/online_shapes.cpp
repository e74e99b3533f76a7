// The code test and the shapes shared by the meter families.
#include "meter-engine/online/online_shapes.h"

#include "meter-engine/online/online_number.h"
#include "platform/text.h"

namespace online {

namespace {

using platform::Copy;
using platform::Pos;

constexpr int kToEnd = std::numeric_limits<int>::max() / 2;

int Len(std::string_view s) { return static_cast<int>(s.size()); }

// The text from the character behind the code's first occurrence to the end.
std::string AfterCode(const std::string& line, std::string_view code) {
  return Copy(line, Pos(std::string(code), line) + Len(code), kToEnd);
}

// Up to, not including, the first `x`; empty when `x` does not occur.
std::string UpTo(const std::string& s, const char* x) {
  const int p = Pos(x, s);
  return p > 0 ? Copy(s, 1, p - 1) : std::string();
}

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

void StorePair(TOnlineRec& rec, const Target& t, int period, double v) {
  switch (t.field) {
    case Field::PPN: rec.PPNMin = period, rec.PPNVal = v; break;
    case Field::PMN: rec.PMNMin = period, rec.PMNVal = v; break;
    case Field::QPN: rec.QPNMin = period, rec.QPNVal = v; break;
    case Field::QMN: rec.QMNMin = period, rec.QMNVal = v; break;
    default: break;
  }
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

// Parses item n (1-based) of a list and stores it unless the version leaves it out.
void ListItem(const CodeRow& row, LineState& st, int n, const std::string& text) {
  const double v = Divide(row, text);
  const bool unstored = row.unstored && (row.unstored(st.version) & (1u << n));
  if (!unstored) StoreValue(st.rec, row.targets[static_cast<std::size_t>(n - 1)], v);
}

std::string DateDayFirst(const std::string& after, LineState& st) {
  st.rec.DT += Date(Century(TwoDigits(after, 7)), TwoDigits(after, 4), TwoDigits(after, 1));
  st.haveDate = true;
  return after;
}

std::string TimeHourFirst(const std::string& after, LineState& st) {
  st.rec.DT += Time(TwoDigits(after, 1), TwoDigits(after, 4), TwoDigits(after, 7));
  st.haveTime = true;
  return after;
}

std::string PhaseList(const CodeRow& row, const std::string& after, LineState& st) {
  ItemCutter items(Pos(":", after) > 0 ? PastFirst(after, ":") : after);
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

std::string DemandPair(const CodeRow& row, const std::string& line, const std::string& after, LineState& st) {
  const int period = TwoDigits(after, 1);
  const char* end = (row.options & kStarEnd) ? "*" : ")";
  ItemCutter values(PastFirst(line, ":"));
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

std::string PeriodFlagsHex2(const std::string& after, LineState& st) {
  const std::string text = Copy(after, 1, 2);
  const int x = ParseOnlineInt("$" + text);
  st.rec.CzuM = PeriodMinutes(x);
  st.rec.CzuP = PeriodMinutes(x >> 2);
  return text;
}

std::string EndedValue(const CodeRow& row, const std::string& rest, const char* end, LineState& st) {
  std::string text = UpTo(rest, end);
  StoreValue(st.rec, row.targets[0], Divide(row, text));
  return text;
}

}  // namespace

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
  const std::string after = AfterCode(line, row.code);
  switch (row.shape) {
    case Shape::DateDayFirst: line = DateDayFirst(after, st); break;
    case Shape::TimeHourFirst: line = TimeHourFirst(after, st); break;
    case Shape::ParenValue: line = EndedValue(row, after, ")", st); break;
    case Shape::StarValue: line = EndedValue(row, after, "*", st); break;
    case Shape::TariffEnergy: line = EndedValue(row, after, (row.options & kStarEnd) ? "*" : ")", st); break;
    case Shape::ColonValue:
      line = EndedValue(row, Pos(":", after) > 0 ? PastFirst(after, ":") : after, ")", st);
      break;
    case Shape::PhaseList: line = PhaseList(row, after, st); break;
    case Shape::TripleList: line = TripleList(row, line, st); break;
    case Shape::DemandPair: line = DemandPair(row, line, after, st); break;
    case Shape::PeriodFlagsHex2: line = PeriodFlagsHex2(after, st); break;
    case Shape::Own:
      if (row.own) row.own(row, line, st);
      break;
  }
  return true;
}

}  // namespace online
