// libFuzzer target: texts into DecodeOnline under every meter type word and a
// chosen software version, as the answers of an online reading. Nothing may
// crash, read outside a buffer or hang, and the host hears of the reading
// exactly once.
//
// The input after its four leading bytes is decoded twice over:
//  - as it stands, any bytes;
//  - cut at NUL bytes into the data of the meter's answers and collected as
//    the engine collects them: STX, data, ETX and the XOR block check, so that
//    every answer but the first stands behind the real block check of the one
//    before, which may be any byte, the delimiters of the code tables among
//    them. The data of an answer holds no STX or ETX (ETX ends an answer on the
//    line) and ends as the meter family ends its answers (CR LF; ")" for LZM),
//    the last one optionally not. The same answers behind a neutral block check
//    must give the same record: a value is read the same whatever the check of
//    the answer before it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/online/online_record.h"
#include "platform/sim/sim_platform.h"
#include "tests/sim/iec_meter.h"

namespace {

// Every type word the engine sets, with and without a decoding branch.
const char* const kTypeWords[] = {"UQR",  "zUQ",  "zOVU", "UDV",       "UDIRX", "XDIRX",     "XUR",
                                  "UQ7",  "ZR7",  "ZRW",  "KJT",       "UQHN",  "ZOHN",      "LZQJ",
                                  "LZQJ-VDEW", "LZQM", "LZQM-VDEW", "LZQJ(s)", "LZM", "ZMD", "ZFD",
                                  "ZMG",  "ZFG",  "ABB",  "ELSTER"};
constexpr std::size_t kTypeCount = sizeof(kTypeWords) / sizeof(kTypeWords[0]);

constexpr char kStx = 0x02, kEtx = 0x03;
// A block check byte that no rule of any family looks for.
constexpr char kNeutralCheck = 'K';

TLZQJ& Engine() {
  static platform::sim::SimPlatform sim;
  static TLZQJ engine(sim);
  return engine;
}

std::string TwoDigits(unsigned v) { return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10); }

TOnlineRec Decode(TLZQJ& e, const std::string& text) {
  TOnlineRec got;
  int fired = 0;
  e.OnOnlineReaded = [&](TCustomLZQJ&, TOnlineRec& r) {
    ++fired;
    got = r;
  };
  e.IsOnlineReaded = true;
  e.OnlineBuffer = text;
  e.DecodeOnline(text);
  if (fired != 1 || e.IsOnlineReaded || !e.OnlineBuffer.empty()) std::abort();
  if (got.Meter_Num.size() > kOnlineMeterNumMax) std::abort();
  return got;
}

char BlockCheck(const std::string& data) { return static_cast<char>(corvant::sim::IecBcc(data + kEtx)); }

// The data of the meter's answers: the text cut at NUL, STX and ETX left out,
// each closed as the family closes its answers (the last one only when asked).
std::vector<std::string> Answers(const std::string& text, const std::string& close, bool closeLast) {
  std::vector<std::string> answers(1);
  for (char c : text) {
    if (c == '\0') answers.emplace_back();
    else if (c != kStx && c != kEtx) answers.back() += c;
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    std::string& a = answers[i];
    const bool closed = a.size() >= close.size() && a.compare(a.size() - close.size(), close.size(), close) == 0;
    if (!closed && (closeLast || i + 1 < answers.size())) a += close;
  }
  return answers;
}

// STX, data, ETX and the block check of each answer; between answers the real
// check, or the neutral one when `neutral` is set. The last check is the real one.
std::string Collected(const std::vector<std::string>& answers, bool neutral) {
  std::string text;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const bool between = i + 1 < answers.size();
    text += kStx + answers[i] + kEtx + (neutral && between ? kNeutralCheck : BlockCheck(answers[i]));
  }
  return text;
}

bool SameValue(double a, double b) { return (a != a && b != b) || std::memcmp(&a, &b, sizeof a) == 0; }

template <class A>
bool SameArray(const A& a, const A& b) {
  for (std::size_t i = 0; i < a.v.size(); ++i)
    if (!SameValue(a.v[i], b.v[i])) return false;
  return true;
}

bool SameRecord(const TOnlineRec& a, const TOnlineRec& b) {
  return a.Meter_Num == b.Meter_Num && SameValue(a.DT, b.DT) && SameArray(a.P, b.P) && SameArray(a.Q, b.Q) &&
         SameArray(a.S, b.S) && SameArray(a.U, b.U) && SameArray(a.I, b.I) && SameArray(a.Thd, b.Thd) &&
         SameArray(a.StatePP, b.StatePP) && SameArray(a.StatePM, b.StatePM) && SameArray(a.StateQP, b.StateQP) &&
         SameArray(a.StateQM, b.StateQM) && a.PPNMin == b.PPNMin && a.PMNMin == b.PMNMin && a.QPNMin == b.QPNMin &&
         a.QMNMin == b.QMNMin && SameValue(a.PPNVal, b.PPNVal) && SameValue(a.PMNVal, b.PMNVal) &&
         SameValue(a.QPNVal, b.QPNVal) && SameValue(a.QMNVal, b.QMNVal) && a.CzuM == b.CzuM && a.CzuP == b.CzuP;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  TLZQJ& e = Engine();
  e.typek = kTypeWords[data[0] % kTypeCount];
  // A maker's identification line with version major.minor from the next two bytes.
  e.Header = "/QVN5" + e.typek + "-12345678-VP" + TwoDigits(data[1] % 10) + "." + TwoDigits(data[2] % 100) + "*\r\n";
  e.vLZM = static_cast<std::uint8_t>(data[2] % 7);
  const bool closeLast = (data[3] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);

  Decode(e, text);

  const std::vector<std::string> answers = Answers(text, e.typek == "LZM" ? ")" : "\r\n", closeLast);
  const TOnlineRec real = Decode(e, Collected(answers, false));
  const TOnlineRec neutral = Decode(e, Collected(answers, true));
  if (!SameRecord(real, neutral)) std::abort();
  return 0;
}
