/*
 * Checks the text form of metrics from the parts up: first the escaping of labels and help, then
 * the spelling of sample values, then whole families put together by metricsText and compared as
 * exact text.
 */
#include "util/metrics_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace tll {
namespace {

// Both forms escape backslash and newline, but only labels escape the double quote, which would
// end the value. A backslash followed by n becomes two backslashes and n, so it stays distinct
// from a real newline. Carriage returns and tabs pass as they are.
TEST(MetricsText, EscapesLabelValuesAndHelpAsTheFormatSays) {
  struct Case {
    std::string in;
    const char* label;
    const char* help;
  } cases[] = {
      {"plain", "plain", "plain"},
      {R"(C:\Program Files\MT5\terminal64.exe)", R"(C:\\Program Files\\MT5\\terminal64.exe)",
       R"(C:\\Program Files\\MT5\\terminal64.exe)"},
      {R"(say "hi")", R"(say \"hi\")", R"(say "hi")"},
      {"two\nlines", R"(two\nlines)", R"(two\nlines)"},
      {"cr\rtab\t", "cr\rtab\t", "cr\rtab\t"},
      {R"(\n)", R"(\\n)", R"(\\n)"},
      {"Ünïcödé €", "Ünïcödé €", "Ünïcödé €"},
      {"bad\xff\xc3(", "bad\xef\xbf\xbd\xef\xbf\xbd(", "bad\xef\xbf\xbd\xef\xbf\xbd("},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeLabelValue(c.in), c.label) << c.in;
    EXPECT_EQ(escapeHelpText(c.in), c.help) << c.in;
  }
}

// Unlike in the JSON writer, infinities and NaN have spellings of their own here.
TEST(MetricsText, WritesSampleValuesInShortestForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {42, "42"},
      {0.25, "0.25"},
      {0.0123456, "0.0123456"},
      {1e-7, "1e-07"},
      {-3.5, "-3.5"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatSampleValue(c.value), c.text) << c.text;
}

TEST(MetricsText, WritesFamiliesInOrderWithHelpAndType) {
  // A family without samples still gets its HELP and TYPE lines. A label with an empty value is
  // written out, but a sample without labels gets no braces.
  std::vector<MetricFamily> families{
      {"a_info",
       "Help with \\ and\nbreak.",
       "gauge",
       {{{{"path", R"(C:\x)"}, {"q", "\"1\""}}, 1}, {{{"path", ""}, {"q", ""}}, 0}}},
      {"b_empty", "No samples.", "gauge", {}},
      {"c_seconds", "Time.", "gauge", {{{}, 0.5}}},
  };
  EXPECT_EQ(metricsText(families),
            "# HELP a_info Help with \\\\ and\\nbreak.\n"
            "# TYPE a_info gauge\n"
            "a_info{path=\"C:\\\\x\",q=\"\\\"1\\\"\"} 1\n"
            "a_info{path=\"\",q=\"\"} 0\n"
            "# HELP b_empty No samples.\n"
            "# TYPE b_empty gauge\n"
            "# HELP c_seconds Time.\n"
            "# TYPE c_seconds gauge\n"
            "c_seconds 0.5\n");
  EXPECT_EQ(metricsText({}), "");
}

}  // namespace
}  // namespace tll
