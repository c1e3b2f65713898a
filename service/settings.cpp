/*
 * Builds the settings from environment variables laid over the record's defaults. Each value goes
 * through a strict parser that takes plain decimal digits, without sign or blanks, and gives
 * nothing for anything else. A rejected value leaves its default standing and is reported through
 * the shared error text, which keeps the first failure, so the order of the reads decides which
 * one is named.
 */
#include "service/settings.h"

#include "service/app.h"

namespace tll {
namespace {

constexpr std::size_t kMaxWorkers = 256;
constexpr std::size_t kMaxConnectionsLimit = 1000000;

void readDuration(const char* name, std::chrono::milliseconds& into, std::string& error) {
  std::string text = getenvDefault(name, "");
  // Unset and empty are treated alike: the default stays and no error is raised.
  if (text.empty()) return;
  auto value = parseSeconds(text);
  if (value) {
    into = *value;
  } else if (error.empty()) {
    error = std::string("invalid ") + name + " \"" + text + "\": seconds above 0 expected";
  }
}

template <typename T>
void readCount(const char* name, T& into, std::size_t max, std::string& error) {
  std::string text = getenvDefault(name, "");
  if (text.empty()) return;
  auto value = parseCount(text, 1, max);
  if (value) {
    into = static_cast<T>(*value);
  } else if (error.empty()) {
    error = std::string("invalid ") + name + " \"" + text + "\": a number from 1 to " +
            std::to_string(max) + " expected";
  }
}

}  // namespace

// Parses seconds with up to three decimals into whole milliseconds, above 0 and at most 24 hours.
// Digits are needed on both sides of a dot, so ".5" and "5." are refused.
std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text) {
  std::size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  if (whole.empty() || whole.size() > 6 || fraction.size() > 3) return std::nullopt;
  if (dot != std::string_view::npos && fraction.empty()) return std::nullopt;
  long long ms = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    ms = ms * 10 + (c - '0');
  }
  ms *= 1000;
  // The first decimal is worth 100 ms, the next 10, the third 1: "1.25" gives 1000 + 200 + 50 =
  // 1250.
  long long scale = 100;
  for (char c : fraction) {
    if (c < '0' || c > '9') return std::nullopt;
    ms += (c - '0') * scale;
    scale /= 10;
  }
  if (ms <= 0 || ms > 24LL * 3600 * 1000) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

std::optional<std::size_t> parseCount(std::string_view text, std::size_t min, std::size_t max) {
  // Nine digits at most keep the sum below 2^32, so it cannot overflow; leading zeros count
  // towards the nine.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (n < min || n > max) return std::nullopt;
  return n;
}

ServiceSettings readSettings(std::string& error) {
  ServiceSettings s;
  // Cleared first because the readers write only into an empty error. The settings are returned
  // even after a failure, so the caller must look at the error.
  error.clear();
  readDuration("HEADER_TIMEOUT", s.server.headerTimeout, error);
  readDuration("BODY_TIMEOUT", s.server.bodyTimeout, error);
  readDuration("IDLE_TIMEOUT", s.server.idleTimeout, error);
  readDuration("TOOL_TIMEOUT", s.toolTimeout, error);
  readCount("MAX_CONNECTIONS", s.server.maxConnections, kMaxConnectionsLimit, error);
  readCount("WORKERS", s.server.workers, kMaxWorkers, error);
  return s;
}

}  // namespace tll
