#include "agent/log_file.h"

#include <cstdio>

#include "util/native_path.h"
#include "util/system.h"

namespace tll {

std::string logLine(std::string_view text, std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto day = floor<days>(at);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(floor<seconds>(at - day));
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02dZ ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()));
  std::string line(stamp);
  line += text;
  line += '\n';
  return line;
}

void LogFile::write(std::string_view text) {
  if (!path_) return;
  const std::string line = logLine(text, std::chrono::system_clock::now());
  std::lock_guard<std::mutex> lock(mutex_);
  if (fileSize(*path_).value_or(0) + line.size() > kLogRotateBytes) {
    replaceFile(*path_, *path_ + ".1");
  }
  makeDirectories(nativeDir(*path_));
  appendToFile(*path_, line);
}

}  // namespace tll
