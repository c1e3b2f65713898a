// The time zone rules Windows holds for the machine (the current zone, with its dynamic rules).
#include <windows.h>

#include "util/local_time.h"

namespace tll {

namespace {

std::int64_t ticksOf(const SYSTEMTIME& time, bool& ok) {
  FILETIME ft;
  if (!SystemTimeToFileTime(&time, &ft)) {
    ok = false;
    return 0;
  }
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                   ft.dwLowDateTime);
}

}  // namespace

std::optional<int> localUtcOffsetMinutes(const CivilTime& local) {
  // FILETIME starts in 1601; a leap second is no SYSTEMTIME.
  if (!isValidCivilTime(local) || local.year < 1601 || local.second > 59) return std::nullopt;
  SYSTEMTIME wall{};
  wall.wYear = static_cast<WORD>(local.year);
  wall.wMonth = static_cast<WORD>(local.month);
  wall.wDay = static_cast<WORD>(local.day);
  wall.wHour = static_cast<WORD>(local.hour);
  wall.wMinute = static_cast<WORD>(local.minute);
  wall.wSecond = static_cast<WORD>(local.second);
  SYSTEMTIME utc{};
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &wall, &utc)) return std::nullopt;
  bool ok = true;
  const std::int64_t difference = ticksOf(wall, ok) - ticksOf(utc, ok);  // 100 ns units
  if (!ok) return std::nullopt;
  return static_cast<int>(difference / (60LL * 10'000'000));
}

}  // namespace tll
