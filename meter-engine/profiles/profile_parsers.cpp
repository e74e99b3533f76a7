/*
 * Parses meter answers into periods, configuration words, dates and times. Any field that is
 * missing, short, non-numeric or an impossible date or time throws MalformedAnswer. A field is
 * found after a mark such as "(" or "0.9.1(" by AfterMark. It is then read either up to the next
 * ")" by FieldAfter or as fixed two-digit groups by ReadTriple. Numbers go through ParseNumber,
 * which needs the whole text to be digits of the base. GetCzuLZQJ and GetDTUQR catch the exception
 * and fall back, to 15 minutes and to the PC time with ok false.
 */
#include "meter-engine/profiles/profile_parsers.h"

#include <charconv>

#include "meter-engine/profiles/summer_time.h"

namespace profiles {
namespace {

std::uint64_t ParseNumber(const std::string& text, int base, const std::string& what) {
  std::uint64_t v = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  auto [p, ec] = std::from_chars(first, last, v, base);
  // p != last rejects trailing text, so "12A" fails in base 10. An empty text is rejected
  // explicitly.
  if (text.empty() || ec != std::errc() || p != last)
    throw MalformedAnswer("not a number in " + what + ": " + text);
  return v;
}

std::uint8_t CzuFromFlags(std::uint64_t flags, std::uint8_t both) {
  const bool b4 = (flags & 4) != 0, b8 = (flags & 8) != 0;
  // Bit 2 alone gives 30 and bit 3 alone gives 60. Both bits give the caller's `both` value, so
  // flags 0xC give 1 for OBIS and 15 otherwise. Neither bit gives 15.
  if (b4 && b8) return both;
  if (b4) return 30;
  if (b8) return 60;
  return 15;
}

// Three two-digit numbers at 1-2, 4-5 and 7-8 of `text` (one separator between).
struct Triple {
  int a, b, c;
};
Triple ReadTriple(const std::string& text, std::size_t from, const std::string& what) {
  // Eight characters are needed from `from`. The separator characters are not checked.
  if (text.size() < from + 8) throw MalformedAnswer("short field in " + what);
  auto two = [&](std::size_t at) {
    return static_cast<int>(ParseNumber(text.substr(from + at, 2), 10, what));
  };
  return {two(0), two(3), two(6)};
}

std::size_t AfterMark(const std::string& answer, const std::string& mark) {
  const auto at = answer.find(mark);
  if (at == std::string::npos) throw MalformedAnswer("no " + mark + " in the answer");
  return at + mark.size();
}

platform::TDateTime MakeDate(int year, int month, int day, const std::string& what) {
  platform::DateTimeParts p;
  p.year = year;
  p.month = month;
  p.day = day;
  platform::TDateTime out = 0;
  // An impossible date such as day 31 of month 2 fails the encode and throws here.
  if (!platform::TryEncodeDateTime(p, out)) throw MalformedAnswer("impossible date in " + what);
  return out;
}

platform::TDateTime MakeTime(int hour, int minute, int second, const std::string& what) {
  if (!platform::IsValidTime(hour, minute, second, 0))
    throw MalformedAnswer("impossible time in " + what);
  return platform::EncodeTime(hour, minute, second, 0);
}

}  // namespace

std::string FieldAfter(const std::string& answer, const std::string& mark) {
  const std::size_t from = AfterMark(answer, mark);
  const auto close = answer.find(')', from);
  if (close == std::string::npos) throw MalformedAnswer("no ) after " + mark);
  return answer.substr(from, close - from);
}

std::uint8_t GetCzu1100(const std::string& answer) {
  return CzuFromFlags(ParseNumber(FieldAfter(answer, "0("), 16, "GetCzu1100"), 15);
}

std::uint8_t GetCzu1101(const std::string& answer, bool IszUQ4) {
  const std::uint8_t czu = CzuFromFlags(ParseNumber(FieldAfter(answer, "1("), 16, "GetCzu1101"), 15);
  // For zUQ4 the field is still parsed, so a malformed answer throws even though the result is
  // always 1.
  return IszUQ4 ? 1 : czu;
}

std::uint8_t GetCzuOBIS(const std::string& answer) {
  return CzuFromFlags(ParseNumber(FieldAfter(answer, "("), 16, "GetCzuOBIS"), 1);
}

std::uint16_t GetC4Word(const std::string& answer) {
  const auto v = ParseNumber(FieldAfter(answer, "("), 16, "GetC4Word");
  if (v > 0xFFFF) throw MalformedAnswer("GetC4Word: more than a word");
  return static_cast<std::uint16_t>(v);
}

std::int32_t GetCzuLZQM(const std::string& answer) {
  const auto v = ParseNumber(FieldAfter(answer, "("), 10, "GetCzuLZQM");
  if (v > 100000) throw MalformedAnswer("GetCzuLZQM: out of range");
  return static_cast<std::int32_t>(v);
}

std::uint8_t GetCzuLZQJ(const std::string& answer) {
  std::string field;
  try {
    field = FieldAfter(answer, "(");
  } catch (const MalformedAnswer&) {
    field.clear();
  }
  // Only the last character of the field counts. A missing field or a non-digit gives 15, and "…2"
  // gives 60.
  const int digit = (!field.empty() && field.back() >= '0' && field.back() <= '9')
                        ? field.back() - '0'
                        : 0;
  switch (digit) {
    case 1: return 30;
    case 2: return 60;
    case 3: return 1;
    default: return 15;
  }
}

platform::TDateTime ParseIECDate(const std::string& answer) {
  const Triple t = ReadTriple(answer, AfterMark(answer, "("), "ParseIECDate");
  // The field is read as dd mm yy with a year of 2000 or later.
  return MakeDate(2000 + t.c, t.b, t.a, "ParseIECDate");
}

platform::TDateTime ParseIECTime(const std::string& answer) {
  const Triple t = ReadTriple(answer, AfterMark(answer, "("), "ParseIECTime");
  return MakeTime(t.a, t.b, t.c, "ParseIECTime");
}

platform::TDateTime GetDTUQR(const std::string& answer, platform::TDateTime pcNow, bool& ok) {
  try {
    // Both the "28.(" and "29.(" fields must be present. Any failure in either one returns pcNow
    // with ok false instead of throwing.
    const Triple t = ReadTriple(answer, AfterMark(answer, "28.("), "GetDTUQR");
    const Triple d = ReadTriple(answer, AfterMark(answer, "29.("), "GetDTUQR");
    const platform::TDateTime r =
        MakeDate(2000 + d.c, d.b, d.a, "GetDTUQR") + MakeTime(t.a, t.b, t.c, "GetDTUQR");
    ok = true;
    return r;
  } catch (const MalformedAnswer&) {
    ok = false;
    return pcNow;
  }
}

platform::TDateTime GetDTOBIS(const std::string& answer) {
  const Triple t = ReadTriple(answer, AfterMark(answer, "0.9.1("), "GetDTOBIS");
  const Triple d = ReadTriple(answer, AfterMark(answer, "0.9.2("), "GetDTOBIS");
  // OBIS dates come year first: a is the year and c is the day.
  return MakeDate(2000 + d.a, d.b, d.c, "GetDTOBIS") + MakeTime(t.a, t.b, t.c, "GetDTOBIS");
}

platform::TDateTime GetLZQJHeaderDT(const std::string& answer) {
  const std::size_t from = AfterMark(answer, "(");
  // Fourteen characters are needed, ending with the two year digits at offsets 12 and 13.
  if (answer.size() < from + 14) throw MalformedAnswer("short field in GetLZQJHeaderDT");
  auto two = [&](std::size_t at) {
    return static_cast<int>(ParseNumber(answer.substr(from + at, 2), 10, "GetLZQJHeaderDT"));
  };
  // hh?mm, one character, dd?mm?yy
  const platform::TDateTime r = MakeDate(2000 + two(12), two(9), two(6), "GetLZQJHeaderDT") +
                                MakeTime(two(0), two(3), 0, "GetLZQJHeaderDT");
  // When InSummerTime gives 2 for the decoded time, one hour is added.
  return InSummerTime(r) == 2 ? r + 1.0 / 24.0 : r;
}

}  // namespace profiles
