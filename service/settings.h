// The service's limits, read once at start from the environment like HOST and PORT: values
// trimmed of white space, an empty or unset value meaning the default. Parsing only; the server
// and the command runner enforce them.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "service/server_limits.h"

namespace tll {

struct ServiceSettings {
  ServerLimits server;
  std::chrono::milliseconds toolTimeout{std::chrono::seconds(30)};  // TOOL_TIMEOUT
};

// A duration in seconds, decimal with up to three fraction digits ("30", "0.5"), above zero and
// at most a day. Nothing for any other text.
std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text);

// A whole number in decimal digits from `min` to `max`. Nothing for any other text.
std::optional<std::size_t> parseCount(std::string_view text, std::size_t min, std::size_t max);

// The settings from HEADER_TIMEOUT, BODY_TIMEOUT, IDLE_TIMEOUT, TOOL_TIMEOUT, MAX_CONNECTIONS
// and WORKERS. A value that is set but unusable makes `error` name it; the default stands then.
ServiceSettings readSettings(std::string& error);

}  // namespace tll
