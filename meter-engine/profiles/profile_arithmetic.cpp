/*
 * Turns meter periods, record time stamps and record numbers into day-fraction times, counts and
 * R1QI request texts. Period arithmetic goes through PeriodUsable, which AlignToPeriod and
 * RecordsStarted check first. Record numbers become a block and an in-block index through
 * GetBlockIndex. MakeIndexQuery uses that result directly, while MakeBlockRequest takes one
 * together with a count from BlockRequestCount. Bad meter text raises MalformedAnswer, and an
 * index outside the memory or an unusable period raises a standard exception.
 */
#include "meter-engine/profiles/profile_arithmetic.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "meter-engine/profiles/profile_parsers.h"
#include "platform/text.h"

namespace profiles {

std::int64_t Round(double x) {
  const double f = std::floor(x);
  const double d = x - f;
  auto r = static_cast<std::int64_t>(f);
  // floor keeps negatives right. 2.5 gives 2, 3.5 gives 4, and -0.5 gives floor -1 with d 0.5; -1
  // is odd, so the result is 0.
  if (d > 0.5 || (d == 0.5 && (r % 2 != 0))) ++r;
  return r;
}

bool PeriodUsable(std::int32_t czu) { return czu >= 1 && czu <= 1440; }

platform::TDateTime AlignToPeriod(std::int32_t p, platform::TDateTime x) {
  if (!PeriodUsable(p)) throw std::invalid_argument("AlignToPeriod: no period");
  const platform::DateTimeParts parts = platform::DecodeDateTime(x);
  // Only hour and minute are taken, which drops the seconds. With p 60 and 14:59, m is 899, 899 %
  // 60 is 59, so m becomes 840 and the result is 14:00.
  std::int32_t m = parts.hour * 60 + parts.minute;
  m -= m % p;
  return std::trunc(platform::EncodeDate(parts.year, parts.month, parts.day)) + m / 1440.0;
}

platform::TDateTime GetRecordTime(const std::string& field, bool IszUQ4) {
  // The all-zero fields are checked before the length, so "000000" is never rejected as short.
  if (field == "000000" || field == "0000000") return 0;
  const std::size_t countDigits = IszUQ4 ? 5 : 4;
  if (field.size() < 2 + countDigits) throw MalformedAnswer("short record time: " + field);
  auto number = [&](std::size_t at, std::size_t len, int base) {
    std::uint32_t v = 0;
    const char* first = field.data() + at;
    auto [p, ec] = std::from_chars(first, first + len, v, base);
    // from_chars must consume exactly len characters, so a space, a sign or a trailing non-digit
    // inside the slice throws.
    if (ec != std::errc() || p != first + len) throw MalformedAnswer("bad record time: " + field);
    return v;
  };
  const int year = 2000 + static_cast<int>(number(0, 2, 10));
  const std::uint32_t count = number(2, countDigits, 16);
  // Count "0060" read as hex is 96 quarter hours. That is 1440 minutes, one day after 1 January.
  const double minutes = IszUQ4 ? count : 15.0 * count;
  return platform::EncodeDate(year, 1, 1) + minutes / 1440.0;
}

std::string RecordTimeField(const std::string& line, bool IszUQ4) {
  const auto open = line.find('(');
  const std::size_t len = IszUQ4 ? 7 : 6;
  if (open == std::string::npos || line.size() < open + 1 + len)
    throw MalformedAnswer("no record time in: " + line);
  return line.substr(open + 1, len);
}

BlockIndex GetBlockIndex(std::int32_t i, std::int32_t Max) {
  if (i < 0 || i > Max) throw std::out_of_range("record index outside the memory");
  // a is the distance from the newest record. With Max 4000, i 4000 gives block 0, index 3359. i
  // 640 gives a 3360 and block 1, index 3359. i 639 gives block 1, index 3358.
  const std::int32_t a = Max - i;
  return {a / kRecordsPerBlock, kRecordsPerBlock - 1 - a % kRecordsPerBlock};
}

namespace {
std::string BlockAndIndex(const BlockIndex& at, bool IszUQ4) {
  // The block is written in hex with one digit, or two for zUQ4.
  return platform::IntToHex(static_cast<std::uint64_t>(at.block), IszUQ4 ? 2 : 1) +
         platform::ZeroPad(at.index, 4);
}
}  // namespace

std::string MakeIndexQuery(std::int32_t i, std::int32_t Max, std::int32_t MaxReadG, bool IszUQ4) {
  if (MaxReadG != 15 && MaxReadG != 255) return "";
  return "R1QI(" + BlockAndIndex(GetBlockIndex(i, Max), IszUQ4) + (MaxReadG == 15 ? ";0)" : ";00)");
}

std::int32_t BlockRequestCount(std::int32_t IleCykli, std::int32_t MaxRead, std::int32_t index) {
  // The count is the smaller of IleCykli and MaxRead, cut at the block end. Index 3350 with 15
  // allowed and 100 left gives 10.
  std::int32_t count = IleCykli < MaxRead ? IleCykli : MaxRead;
  if (count + index >= kRecordsPerBlock) count = kRecordsPerBlock - index;
  return count;
}

std::string MakeBlockRequest(const BlockIndex& at, std::int32_t count, std::int32_t MaxReadG,
                             bool IszUQ4) {
  if (MaxReadG != 15 && MaxReadG != 255) return "";
  return "R1QI(" + BlockAndIndex(at, IszUQ4) + ";" +
         platform::IntToHex(static_cast<std::uint64_t>(count), MaxReadG == 15 ? 1 : 2) + ")";
}

std::int64_t RecordsStarted(platform::TDateTime clock, platform::TDateTime next, std::int32_t czu,
                            std::int32_t afterSeconds) {
  // (Dates a meter can tell lie within some thousands of years of each other.)
  if (!PeriodUsable(czu) || !(std::fabs(clock - next) < 1e7)) return 0;
  // With czu 15 and afterSeconds -4: clock 3 s past next gives past 7, so 1 record. Clock 5 s
  // before next gives -1, so 0. Clock 15 minutes past gives 904, so 2.
  const std::int64_t past = Round((clock - next) * 86400) - afterSeconds;
  return past < 0 ? 0 : past / (static_cast<std::int64_t>(czu) * 60) + 1;
}

void MoveIndexDown(std::int32_t& SI, std::int32_t& IleCykli, std::int64_t started, std::int32_t oldest) {
  if (started <= 0) return;
  // SI 10 with 3 started and oldest 1 gives SI 7. SI 2 with 3 started gives moved -1, so SI
  // becomes 1 and IleCykli drops by 2.
  const std::int64_t moved = static_cast<std::int64_t>(SI) - started;
  if (moved >= oldest) {
    SI = static_cast<std::int32_t>(moved);
    return;
  }
  const std::int64_t left = static_cast<std::int64_t>(IleCykli) - (oldest - moved);
  IleCykli = left < 0 ? 0 : static_cast<std::int32_t>(left);
  SI = oldest;
}

std::string ZeroPad5(std::int64_t n) {
  // 42 becomes "00042".
  std::string s = platform::IntToStr(n);
  while (s.size() < 5) s.insert(s.begin(), '0');
  return s;
}

}  // namespace profiles
