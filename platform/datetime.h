#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Local date-time as days since 1899-12-30 with the time of day as fraction,
// the representation the meter readouts and profile arithmetic rely on.
using TDateTime = double;

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, msec = 0;
};

constexpr double kMsecPerDay = 86400000.0;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int minute, int second, int msec);

// Throws std::invalid_argument on an invalid date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
TDateTime EncodeDateTime(const DateTimeParts& p);
bool TryEncodeDateTime(const DateTimeParts& p, TDateTime& out);
// Rounds to the nearest millisecond before splitting.
DateTimeParts DecodeDateTime(TDateTime t);

// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime t);
// ISO: 1 = Monday .. 7 = Sunday.
int DayOfTheWeek(TDateTime t);

// Seconds since 1970-01-01 00:00 of the same local wall time (no zone applied).
std::int64_t ToUnixSeconds(TDateTime t);
TDateTime FromUnixSeconds(std::int64_t s);

// European summer time: from the last Sunday of March 02:00 to the last Sunday
// of October 02:00 (local standard-time reading of the wall clock).
TDateTime LastSunday(int year, int month);
bool IsEuropeanSummerTime(TDateTime t);

// Formats with the tokens yyyy yy mm dd hh nn ss zzz (Delphi style); any other
// character is copied. "mm" right after "hh" or "h" means minutes as in Delphi.
std::string FormatDateTime(const std::string& pattern, TDateTime t);

}  // namespace platform
