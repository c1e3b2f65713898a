#include "util/metrics_text.h"

#include <charconv>
#include <cmath>

#include "util/text.h"

namespace tll {
namespace {

// Copies `text`, with a backslash before each of `escaped` (a line feed written as "\n") and
// U+FFFD in place of each byte that does not begin a valid UTF-8 sequence.
std::string escapeText(std::string_view text, std::string_view escaped) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::optional<Utf8Char> c = decodeUtf8(text);
    if (!c) {
      appendUtf8(out, U'\uFFFD');
      text.remove_prefix(1);
      continue;
    }
    const char first = text.front();
    if (c->size == 1 && escaped.find(first) != std::string_view::npos) {
      out += '\\';
      out += first == '\n' ? 'n' : first;
    } else {
      out.append(text.substr(0, c->size));
    }
    text.remove_prefix(c->size);
  }
  return out;
}

}  // namespace

std::string escapeLabelValue(std::string_view value) { return escapeText(value, "\\\"\n"); }

std::string escapeHelpText(std::string_view text) { return escapeText(text, "\\\n"); }

std::string formatSampleValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "NaN";  // cannot happen: 32 bytes hold every double
  return std::string(buf, end);
}

std::string metricsText(const std::vector<MetricFamily>& families) {
  std::string out;
  for (const MetricFamily& family : families) {
    out += "# HELP " + family.name + " " + escapeHelpText(family.help) + "\n";
    out += "# TYPE " + family.name + " " + family.type + "\n";
    for (const MetricSample& sample : family.samples) {
      out += family.name;
      if (!sample.labels.empty()) {
        out += '{';
        for (std::size_t i = 0; i < sample.labels.size(); ++i) {
          if (i > 0) out += ',';
          out += sample.labels[i].first + "=\"" + escapeLabelValue(sample.labels[i].second) + '"';
        }
        out += '}';
      }
      out += ' ' + formatSampleValue(sample.value) + '\n';
    }
  }
  return out;
}

}  // namespace tll
