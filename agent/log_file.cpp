/*
 * Stamps lines with UTC time and appends them to the log file, moving a full file aside first. The
 * lock spans size check, rename and append, so threads cannot rotate twice.
 */
#include "agent/log_file.h"

#include <cstdio>

#include "util/local_time.h"
#include "util/native_path.h"
#include "util/system.h"

namespace tll {

std::string logLine(std::string_view text, std::chrono::system_clock::time_point at) {
  const CivilTime t = utcCivilTime(std::chrono::floor<std::chrono::milliseconds>(at));
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ ", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  std::string line(stamp);
  line += text;
  line += '\n';
  return line;
}

void LogFile::write(std::string_view text) {
  if (!path_) return;
  const std::string line = logLine(text, std::chrono::system_clock::now());
  std::lock_guard<std::mutex> lock(mutex_);
  // The new line counts too: 10485700 bytes plus a 100-byte line exceeds 10485760, so rotation
  // comes first.
  if (fileSize(*path_).value_or(0) + line.size() > kLogRotateBytes) {
    replaceFile(*path_, *path_ + ".1");
  }
  makeDirectories(nativeDir(*path_));
  appendToFile(*path_, line);
}

}  // namespace tll
