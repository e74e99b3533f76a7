/*
 * Converts between calendar dates and TDateTime day numbers using Hinnant's day count shifted by
 * kUnixEpochDay. Day of week, Unix seconds, European summer time and Delphi-style formatting are
 * built on those conversions. Combine and Split turn a day number plus milliseconds into a double
 * and back, keeping the sign convention for days before 1899-12-30 and rounding to whole
 * milliseconds. Encoders validate first and either throw or return false; decoders accept any
 * value.
 */
#include "platform/datetime.h"

#include <cmath>
#include <stdexcept>

#include "platform/text.h"

namespace platform {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int64_t kUnixEpochDay = 25569;  // 1970-01-01

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counting from March puts 29 February at the end of the year, so January and February belong to
  // the year before. Trace of 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 ×
  // 146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  // Floor division for negative years, so that yoe stays within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  // Undoes the offset that DaysFromCivil subtracts, then splits the count the same March-based
  // way.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months 1 and 2 belong to the next civil year in the March-based count.
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// A TDateTime holds the day number in its integral part and the time of day
// as the absolute value of its fraction (so -1.25 is 1899-12-29 06:00).
TDateTime Combine(std::int64_t dayNumber, std::int64_t msOfDay) {
  const double frac = static_cast<double>(msOfDay) / kMsecPerDay;
  // For negative day numbers the fraction is subtracted, so its absolute value is still the time
  // of day.
  return dayNumber >= 0 ? static_cast<double>(dayNumber) + frac : static_cast<double>(dayNumber) - frac;
}

void Split(TDateTime t, std::int64_t& dayNumber, std::int64_t& msOfDay) {
  const double whole = std::trunc(t);
  dayNumber = static_cast<std::int64_t>(whole);
  // The fraction's absolute value, rounded to whole milliseconds, gives the time of day for either
  // sign.
  msOfDay = std::llround(std::fabs(t - whole) * kMsecPerDay);
  // Rounding can produce a full day: 1.9999999999 gives 86400000 ms and becomes day 2, 00:00.
  if (msOfDay >= kMsPerDay) {
    msOfDay -= kMsPerDay;
    ++dayNumber;
  }
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

bool IsValidTime(int hour, int minute, int second, int msec) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
         msec >= 0 && msec < 1000;
}

TDateTime EncodeDate(int year, int month, int day) {
  if (!IsValidDate(year, month, day)) throw std::invalid_argument("invalid date");
  // A date alone is a whole day number; for example, 1970-01-01 gives 0 + 25569.
  return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                             kUnixEpochDay);
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  if (!IsValidTime(hour, minute, second, msec)) throw std::invalid_argument("invalid time");
  return static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / kMsecPerDay;
}

bool TryEncodeDateTime(const DateTimeParts& p, TDateTime& out) {
  if (!IsValidDate(p.year, p.month, p.day) || !IsValidTime(p.hour, p.minute, p.second, p.msec))
    return false;
  const std::int64_t day =
      DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) + kUnixEpochDay;
  // At most 86399999, which fits in int.
  const std::int64_t ms = ((p.hour * 60 + p.minute) * 60 + p.second) * 1000 + p.msec;
  out = Combine(day, ms);
  return true;
}

TDateTime EncodeDateTime(const DateTimeParts& p) {
  TDateTime t = 0;
  if (!TryEncodeDateTime(p, t)) throw std::invalid_argument("invalid date or time");
  return t;
}

DateTimeParts DecodeDateTime(TDateTime t) {
  std::int64_t day = 0, ms = 0;
  Split(t, day, ms);
  DateTimeParts p;
  CivilFromDays(day - kUnixEpochDay, p.year, p.month, p.day);
  p.msec = static_cast<int>(ms % 1000);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.hour = static_cast<int>(ms / 3600000);
  return p;
}

int DayOfWeek(TDateTime t) {
  std::int64_t day = 0, ms = 0;
  Split(t, day, ms);
  // Day 0 (1899-12-30) was a Saturday.
  return static_cast<int>(((day % 7) + 7 + 6) % 7) + 1;
}

int DayOfTheWeek(TDateTime t) {
  // Moves Sunday from 1 to 7 and every other day down by one.
  const int d = DayOfWeek(t);
  return d == 1 ? 7 : d - 1;
}

std::int64_t ToUnixSeconds(TDateTime t) {
  std::int64_t day = 0, ms = 0;
  Split(t, day, ms);
  return (day - kUnixEpochDay) * 86400 + ms / 1000;
}

TDateTime FromUnixSeconds(std::int64_t s) {
  // Integer division truncates toward zero, so a negative remainder borrows a day: −1 s becomes
  // day −1 with 86399 s, i.e. 1969-12-31 23:59:59.
  std::int64_t days = s / 86400, rest = s % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  return Combine(days + kUnixEpochDay, rest * 1000);
}

TDateTime LastSunday(int year, int month) {
  TDateTime t = EncodeDate(year, month, DaysInMonth(year, month));
  while (DayOfWeek(t) != 1) t -= 1;
  return t;
}

bool IsEuropeanSummerTime(TDateTime t) {
  // The year of t itself selects which March and October bounds apply.
  const int year = DecodeDateTime(t).year;
  const double twoHours = 2.0 / 24.0;
  const TDateTime start = LastSunday(year, 3) + twoHours;
  const TDateTime end = LastSunday(year, 10) + twoHours;
  // Compare in whole milliseconds so that 02:00:00.000 is exact.
  auto ms = [](TDateTime v) { return std::llround(v * kMsecPerDay); };
  return ms(t) >= ms(start) && ms(t) < ms(end);
}

std::string FormatDateTime(const std::string& pattern, TDateTime t) {
  const DateTimeParts p = DecodeDateTime(t);
  std::string r;
  // `afterHour` is set by hh or h and cleared by every other token, but not by literal characters.
  // So "hh:mm" prints minutes, while "hh dd mm" prints the month.
  bool afterHour = false;
  auto at = [&](std::size_t i, const char* tok) { return pattern.compare(i, std::char_traits<char>::length(tok), tok) == 0; };
  for (std::size_t i = 0; i < pattern.size();) {
    // Longer tokens are tested first (yyyy before yy, hh before h), so "yyyy" is never read as two
    // "yy".
    if (at(i, "yyyy")) { r += ZeroPad(p.year, 4); i += 4; afterHour = false; }
    else if (at(i, "yy")) { r += ZeroPad(p.year % 100, 2); i += 2; afterHour = false; }
    else if (at(i, "mm")) { r += ZeroPad(afterHour ? p.minute : p.month, 2); i += 2; afterHour = false; }
    else if (at(i, "dd")) { r += ZeroPad(p.day, 2); i += 2; afterHour = false; }
    else if (at(i, "hh")) { r += ZeroPad(p.hour, 2); i += 2; afterHour = true; }
    else if (at(i, "h")) { r += IntToStr(p.hour); i += 1; afterHour = true; }
    else if (at(i, "nn")) { r += ZeroPad(p.minute, 2); i += 2; afterHour = false; }
    else if (at(i, "ss")) { r += ZeroPad(p.second, 2); i += 2; afterHour = false; }
    else if (at(i, "zzz")) { r += ZeroPad(p.msec, 3); i += 3; afterHour = false; }
    else { r += pattern[i++]; }
  }
  return r;
}

}  // namespace platform
