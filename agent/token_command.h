// `token new FILE`: a fresh secret for --token-file, written to a new file that only its owner
// may read, and the lines of Prometheus's scrape configuration that send it.
#pragma once

#include <string>
#include <string_view>

namespace tll {

// Bytes from the random generator per token: 64 hex digits in the file.
inline constexpr std::size_t kTokenBytes = 32;

// The name the shipped monitoring/prometheus.yml gives the token's copy beside it.
inline constexpr std::string_view kPrometheusTokenFile = "trading-live-lookup.token";

// The lower-case hex digits of `bytes`, two per byte.
std::string lowerHex(std::string_view bytes);

// What `token new` prints once the file at `absolutePath` (readable by `readers`) is written:
// the setting that gives it to the service, where its copy goes on the Prometheus server, and the
// lines of the shipped prometheus.yml that send it.
std::string tokenInstructions(std::string_view absolutePath, std::string_view readers);

// Writes the token file and prints the instructions: 0; or one line on standard error and 1
// when the file exists or cannot be made, or the generator fails. Nothing is overwritten.
int runTokenNew(const std::string& path);

}  // namespace tll
