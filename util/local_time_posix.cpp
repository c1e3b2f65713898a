// The time zone rules of the C library: TZ, else the system's zone.
#include <ctime>

#include "util/local_time.h"

namespace tll {

std::optional<int> localUtcOffsetMinutes(const CivilTime& local) {
  if (!isValidCivilTime(local)) return std::nullopt;
  std::tm fields{};
  fields.tm_year = local.year - 1900;
  fields.tm_mon = local.month - 1;
  fields.tm_mday = local.day;
  fields.tm_hour = local.hour;
  fields.tm_min = local.minute;
  fields.tm_sec = local.second;
  fields.tm_isdst = -1;  // the rules say whether daylight saving time was in force
  const std::time_t moment = std::mktime(&fields);
  if (moment == static_cast<std::time_t>(-1)) return std::nullopt;
  std::tm back{};
  if (localtime_r(&moment, &back) == nullptr) return std::nullopt;
  return static_cast<int>(back.tm_gmtoff / 60);
}

}  // namespace tll
