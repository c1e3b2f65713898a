/*
 * Converts between calendar fields and time counted from 1970, keeping no state between calls.
 * unixSecondsOf takes its day count from daysFromCivil, and utcCivilTime goes the other way
 * through the chrono calendar. The conversions check nothing, so fields of unknown origin go
 * through isValidCivilTime first.
 */
#include "util/local_time.h"

namespace tll {

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool isValidCivilTime(const CivilTime& t) {
  // The month test must precede daysInMonth, which indexes its table with month - 1.
  return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= daysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
         t.minute <= 59 && t.second >= 0 && t.second <= 60 && t.millisecond >= 0 &&
         t.millisecond <= 999;
}

std::int64_t daysFromCivil(int year, int month, int day) {
  // Counted in 400-year eras that begin on 1 March, so that the leap day ends its year.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted to round down: y = -1 gives era
  // -1, yearOfEra 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  // March counts as month 0, so 1 January is day 306.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

std::int64_t unixSecondsOf(const CivilTime& local, int offsetMinutes) {
  return daysFromCivil(local.year, local.month, local.day) * 86400 + local.hour * 3600 +
         local.minute * 60 + local.second - static_cast<std::int64_t>(offsetMinutes) * 60;
}

CivilTime utcCivilTime(std::chrono::sys_time<std::chrono::milliseconds> at) {
  using namespace std::chrono;
  // floor, not truncation: 1 ms before 1970 is 23:59:59.999 of the previous day.
  const sys_days day = floor<days>(at);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(at - day);
  return CivilTime{int(date.year()),
                   static_cast<int>(unsigned(date.month())),
                   static_cast<int>(unsigned(date.day())),
                   static_cast<int>(time.hours().count()),
                   static_cast<int>(time.minutes().count()),
                   static_cast<int>(time.seconds().count()),
                   static_cast<int>(time.subseconds().count())};
}

}  // namespace tll
