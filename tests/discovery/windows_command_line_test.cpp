#include "discovery/windows_command_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tll {
namespace {

TEST(WindowsQuoting, Items) {
  struct Case {
    std::string item;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"CSV", "CSV"},
      {"/FO", "/FO"},
      {"-ano", "-ano"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {" ", R"(" ")"},
      {"a\nb", "a\nb"},  // only space and tab separate arguments
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a"b)", R"(a\"b)"},
      {R"(")", R"(\")"},
      {R"("")", R"(\"\")"},
      // Backslashes are doubled only where a double quote follows them.
      {R"(C:\Windows\System32)", R"(C:\Windows\System32)"},
      {R"(C:\Program Files\x)", R"("C:\Program Files\x")"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(a\\b)", R"(a\\b)"},
      // A trailing run is doubled only before a closing quote.
      {R"(dir\)", R"(dir\)"},
      {R"(dir\\)", R"(dir\\)"},
      {R"(my dir\)", R"("my dir\\")"},
      {R"(my dir\\)", R"("my dir\\\\")"},
      {R"(x "y\" z\)", R"("x \"y\\\" z\\")"},
      {"Get-CimInstance -Filter \"ProcessId=4312\"",
       R"("Get-CimInstance -Filter \"ProcessId=4312\"")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoteWindowsArgument(c.item), c.quoted) << "item: [" << c.item << "]";
  }
}

TEST(WindowsQuoting, CommandLine) {
  EXPECT_EQ(windowsCommandLine("tasklist", {"/FO", "CSV", "/NH"}), "tasklist /FO CSV /NH");
  EXPECT_EQ(windowsCommandLine("netstat", {"-ano", "-p", "tcp"}), "netstat -ano -p tcp");
  EXPECT_EQ(windowsCommandLine("tool", {}), "tool");
  EXPECT_EQ(windowsCommandLine("tool", {"", "a b", ""}), R"(tool "" "a b" "")");
  EXPECT_EQ(windowsCommandLine("my tool", {"x"}), R"("my tool" x)");
}

// The C runtime's splitting of the arguments after the program name (the rules of the
// Microsoft C runtime since 2008): 2n backslashes and a quote give n backslashes and toggle
// quoting, 2n+1 backslashes and a quote give n backslashes and a literal quote, other
// backslashes are literal, and "" inside quotes is a literal quote.
std::vector<std::string> crtSplit(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      std::size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') ++slashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      arg.append(slashes, '\\');
      if (i == line.size()) break;
      if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
      arg += line[i++];
    }
    args.push_back(arg);
  }
}

TEST(WindowsQuoting, TheRuntimeSplitterGivesBackEveryArgument) {
  // Random argument lists over the characters that matter, and a few fixed ones.
  std::vector<std::vector<std::string>> lists = {
      {""}, {"", ""}, {"\\"}, {"\\\\"}, {"\""}, {"\\\""}, {" \\"}, {"a\\ b\\\\"}, {"\"\""},
  };
  std::mt19937 random(20240501);
  const std::string alphabet = "ab \t\"\\\\\n'";
  for (int n = 0; n < 3000; ++n) {
    std::vector<std::string> args(1 + random() % 4);
    for (std::string& arg : args) {
      std::size_t length = random() % 9;
      for (std::size_t k = 0; k < length; ++k) arg += alphabet[random() % alphabet.size()];
    }
    lists.push_back(args);
  }
  for (const std::vector<std::string>& args : lists) {
    std::string line = windowsCommandLine("tool", args);
    ASSERT_EQ(line.substr(0, 5), "tool ");
    EXPECT_EQ(crtSplit(line.substr(5)), args) << "line: [" << line << "]";
  }
}

}  // namespace
}  // namespace tll
