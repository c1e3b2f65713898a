// The service's own log: the start lines, the stop line and every error, each line with its time
// in UTC, appended to one file that is rotated once when it grows past its size cap. Nothing is
// logged per request.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/log_sink.h"

namespace tll {

// The file grows to at most about this size; then it becomes <path>.1 (replacing an older one)
// and a new file begins, so the log never holds more than twice this.
inline constexpr std::uint64_t kLogRotateBytes = 10u * 1024 * 1024;

// "2026-12-15T09:15:02Z " followed by the text and a line break.
std::string logLine(std::string_view text, std::chrono::system_clock::time_point at);

// Thread-safe. Without a path it writes nothing. A line that cannot be written is dropped:
// logging never stops the service. As a sink it keeps every line, whatever its severity.
class LogFile final : public LogSink {
 public:
  explicit LogFile(std::optional<std::string> path) : path_(std::move(path)) {}
  void write(std::string_view text);
  void write(Severity, std::string_view text) override { write(text); }
  const std::optional<std::string>& path() const { return path_; }

 private:
  std::optional<std::string> path_;
  std::mutex mutex_;
};

}  // namespace tll
