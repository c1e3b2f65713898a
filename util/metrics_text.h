// Prometheus's text exposition format, version 0.0.4: metric families with their HELP and TYPE
// lines, and samples with labels. Pure: records in, text out. No I/O.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tll {

// The Content-Type of the text this module writes.
inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

struct MetricSample {
  std::vector<std::pair<std::string, std::string>> labels;  // name, value; written in this order
  double value = 0;
};

// One metric: its samples follow its "# HELP" and "# TYPE" lines, in the order given. A family
// without samples still has both lines.
struct MetricFamily {
  std::string name;
  std::string help;
  std::string type;  // gauge, counter, untyped...
  std::vector<MetricSample> samples;
};

// The families in the order given, each line ending in a line feed.
std::string metricsText(const std::vector<MetricFamily>& families);

// A label value as the format writes it between its double quotes: backslash, double quote and
// line feed escaped with a backslash, and every byte that is not part of valid UTF-8 (the
// format's only encoding) replaced by U+FFFD.
std::string escapeLabelValue(std::string_view value);

// A HELP text: backslash and line feed escaped, invalid UTF-8 replaced as above.
std::string escapeHelpText(std::string_view text);

// A sample value: the shortest decimal form that reads back as the same double ("1", "0.25",
// "1e-07"), or "NaN", "+Inf", "-Inf".
std::string formatSampleValue(double value);

}  // namespace tll
