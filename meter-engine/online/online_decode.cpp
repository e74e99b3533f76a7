// DecodeOnline: the collected answers of an online reading become one record,
// decoded by the branch of the meter's type word and the range of its version,
// and go to the host through OnOnlineReaded. The line loop cuts the text into
// the lines the code tables run on.
#include <exception>
#include <limits>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/online/online_record.h"
#include "meter-engine/online/online_shapes.h"
#include "platform/text.h"

namespace online {

namespace {

constexpr int kToEnd = std::numeric_limits<int>::max() / 2;

// The shapes that the date guard lets run once each.
bool IsDateShape(Shape s) { return s == Shape::DateDayFirst || s == Shape::DateYearFirst; }
bool IsTimeShape(Shape s) { return s == Shape::TimeHourFirst; }

}  // namespace

std::string CutAtCrLf(std::string& rest) {
  const int p = platform::Pos("\r\n", rest);
  if (p == 0) {
    rest = platform::Copy(rest, 2, kToEnd);
    return {};
  }
  std::string line = platform::Copy(rest, 1, p - 1);
  rest = platform::Copy(rest, p + 2, kToEnd);
  return line;
}

bool HoldsCrLf(const std::string& rest) { return platform::Pos("\r\n", rest) > 0; }

void RunLineLoop(const Branch& branch, std::span<const CodeRow> rows, LineState& st) {
  do {
    std::string line = branch.loop.cut(st.rest);
    if (branch.loop.afterCut) branch.loop.afterCut(st.rest);
    // The date guard, once per line: each of date and time is taken once.
    const bool dateOpen = !st.haveDate, timeOpen = !st.haveTime;
    for (const CodeRow& row : rows) {
      if ((IsDateShape(row.shape) && !dateOpen) || (IsTimeShape(row.shape) && !timeOpen)) continue;
      RunRow(row, line, st);
    }
  } while (branch.loop.goesOn(st.rest));
}

}  // namespace online

namespace {

// Whether the meter family's decoding cuts the collected text into lines at
// CR LF (LZM answers are cut at ")" ETX and are kept as they came).
bool ReadsLines(const std::string& typek) {
  const online::Branch* branch = online::FindBranch(typek);
  return branch != nullptr && branch->loop.cut == &online::CutAtCrLf;
}

// An answer (STX, data, ETX, block check) whose data ends without CR LF gets
// one in front of its ETX, so that the answer after it starts a line of its
// own; the period answer of an LZQJ meter, STX "(" value ")", is one such.
// Answers that end with CR LF, in their data or behind their check, and
// blocks without ETX stay as they came. The block check stays the meter's.
std::string WithDataLineEnd(const std::string& answer) {
  const auto endsWithCrLf = [](const std::string& s, std::size_t end) {
    return end >= 2 && s.compare(end - 2, 2, "\r\n") == 0;
  };
  const std::size_t etx = answer.find('\x03');
  if (etx == std::string::npos || endsWithCrLf(answer, etx) || endsWithCrLf(answer, answer.size())) return answer;
  std::string closed = answer;
  closed.insert(etx, "\r\n");
  return closed;
}

void DecodeByBranch(TCustomLZQJ& c, const online::Branch& branch, const std::string& s, TOnlineRec& rec) {
  int version = 0;
  if (branch.source == online::VersionSource::QVNSoft) version = c.GetQVNSoft();
  if (branch.source == online::VersionSource::SoftByte) version = c.GetMeterSoftByte();
  for (const online::VersionRange& range : branch.ranges) {
    if (version < range.low || version > range.high) continue;
    std::string rest = s;
    online::LineState state{rec, version, rest};
    online::RunLineLoop(branch, range.rows, state);
  }
}

}  // namespace

void TCustomLZQJ::DecodeOnline(const std::string& s) {
  DebugLog("Status: Wejście w DecodeOnline [Decode Online]");
  TOnlineRec rec;
  try {
    rec.Meter_Num = platform::Copy(GetMeterNumber(), 1, static_cast<int>(kOnlineMeterNumMax));
    if (const online::Branch* branch = online::FindBranch(typek)) DecodeByBranch(*this, *branch, s, rec);
  } catch (...) {
    DebugLog("Status: Except w DecodeOnline [DecodeOnline]");
    rec.Clear();
  }
  DebugLog("Status: Koniec DecodeOnline [DecodeOnline]");
  IsOnlineReaded = false;
  OnlineBuffer.clear();
  DebugLog("Status: Koniec Online zgaszony [DecodeOnline]");
  if (OnOnlineReaded) {
    DebugLog("Status: Przed OnOnlineCompleted [DecodeOnline]");
    OnOnlineReaded(*this, rec);
    DebugLog("Status: Po OnOnlineCompleted [DecodeOnline]");
  }
}

// A host's handler that throws would otherwise end a good connection through
// the step guard; here it is logged and the machine goes on where it is.
void TCustomLZQJ::FinishOnlineReading(const std::string& s, const std::string& tag) {
  try {
    DecodeOnline(s);
  } catch (const std::exception& e) {
    DebugLog("Status: Wyjątek w OnOnlineReaded: " + std::string(e.what()) + " [" + tag + "]");
  } catch (...) {
    DebugLog("Status: Wyjątek w OnOnlineReaded [" + tag + "]");
  }
}

void TCustomLZQJ::CollectOnlineAnswer(const std::string& answer, const std::string& tag) {
  if (!IsOnlineReaded) return;
  OnlineBuffer += ReadsLines(typek) ? WithDataLineEnd(answer) : answer;
  if (FCommandList.empty()) FinishOnlineReading(OnlineBuffer, tag);
}
