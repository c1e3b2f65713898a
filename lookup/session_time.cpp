/*
 * Attaches the machine's UTC offset to a wall-clock time, then writes that moment as text or as
 * Unix seconds.
 */
#include "lookup/session_time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tll {

std::optional<ZonedTime> zonedTime(MachineView& machine, const CivilTime& local) {
  if (!isValidCivilTime(local)) return std::nullopt;
  const std::optional<int> offset = machine.utcOffsetMinutesAt(local);
  if (!offset) return std::nullopt;
  return ZonedTime{local, *offset};
}

std::string rfc3339Text(const ZonedTime& time) {
  const CivilTime& t = time.local;
  // The sign is printed separately, so hours and minutes come from the absolute value: -210 gives
  // '-', 210 / 60 = 3 and 210 % 60 = 30, hence "-03:30".
  const int offset = std::abs(time.offsetMinutes);
  char text[48];
  const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                              t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond,
                              time.offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  if (n < 0) return {};
  // snprintf returns the length it wanted, which can exceed the buffer.
  return std::string(text, std::min(static_cast<std::size_t>(n), sizeof text - 1));
}

double unixTimeOf(const ZonedTime& time) {
  const std::int64_t seconds = unixSecondsOf(time.local, time.offsetMinutes);
  return static_cast<double>(seconds * 1000 + time.local.millisecond) / 1000.0;
}

}  // namespace tll
