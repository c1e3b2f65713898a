// The machine's local wall clock against UTC: the offset its time zone rules give for a local
// moment, and the Unix time of a local moment with a known offset. The offset comes from the
// system (local_time_posix.cpp, local_time_windows.cpp); the arithmetic is pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tll {

// A moment of a wall clock, without a UTC offset; a date of the proleptic Gregorian calendar.
// The one date and time record of the system: a journal's times are read into it with their
// milliseconds, and a date alone has its time of day at zero. A record of zeros names no moment.
struct CivilTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to the month's last day
  int hour = 0;
  int minute = 0;
  int second = 0;       // 0 to 60 (a leap second)
  int millisecond = 0;  // 0 to 999
};

// Whether the fields name a moment: year 1 to 9999, a day the month has, hour, minute, second
// and millisecond in their ranges.
bool isValidCivilTime(const CivilTime& t);

// Whether the year has 29 February: every fourth year, but only every fourth century year.
bool isLeapYear(int year);

// The days of the month of that year. REQUIRES: month 1 to 12.
int daysInMonth(int year, int month);

// The offset from UTC, in minutes east, that the machine's time zone rules give for `local` on
// its own wall clock (daylight saving time included when it was in force then); nothing when
// `local` is no valid time or the system cannot tell. A local time that a clock change skips
// or repeats gets the offset of one of the moments around it.
std::optional<int> localUtcOffsetMinutes(const CivilTime& local);

// The days from 1970-01-01 to the date (negative before it).
std::int64_t daysFromCivil(int year, int month, int day);

// The seconds from 1970-01-01 00:00 UTC to `local` on a clock `offsetMinutes` east of UTC.
std::int64_t unixSecondsOf(const CivilTime& local, int offsetMinutes);

// The calendar fields of a moment on the UTC clock, to the millisecond.
CivilTime utcCivilTime(std::chrono::sys_time<std::chrono::milliseconds> at);

}  // namespace tll
