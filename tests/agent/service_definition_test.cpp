#include "agent/service_definition.h"

#include <gtest/gtest.h>

namespace tll {
namespace {

TEST(ServiceCommandLine, QuotesWhatNeedsItAndMakesPathsAbsolute) {
  struct Case {
    std::string executable;
    std::vector<Flag> flags;
    std::string expected;
  } cases[] = {
      // A path with a space is quoted whole: unquoted, the manager would try C:\Program.exe.
      {"C:\\Program Files\\TLL\\trading-live-lookup.exe",
       {},
       "\"C:\\Program Files\\TLL\\trading-live-lookup.exe\" service run"},
      {"C:\\tll\\trading-live-lookup.exe",
       {{"port", "9000"}, {"discovery", "native"}},
       "C:\\tll\\trading-live-lookup.exe service run --port=9000 --discovery=native"},
      // Relative paths are taken from the folder the install ran in; a value with a space is
      // one argument; a quote and a trailing backslash survive the runtime's splitting.
      {"C:\\tll\\t.exe",
       {{"accounts-file", "my accounts/a.json"},
        {"allowed-hosts", "a.example, b.example"},
        {"host", "say \"hi\"\\"}},
       "C:\\tll\\t.exe service run \"--accounts-file=/work dir/my accounts/a.json\" "
       "\"--allowed-hosts=a.example, b.example\" \"--host=say \\\"hi\\\"\\\\\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serviceCommandLine(c.executable, c.flags, "/work dir"), c.expected) << c.expected;
  }
}

TEST(ServiceCommandLine, ServiceRunReadsBackTheFlagsInstallWasGiven) {
  // What CommandLineToArgvW gives the service from the command line above, minus the program.
  std::vector<Flag> given = {{"port", " 9000 "}, {"log-file", "logs/s.log"}, {"workers", "2"}};
  std::vector<std::string> args = {"service", "run"};
  for (const std::string& a : serviceRunArguments(given, "/srv")) args.push_back(a);
  CommandLine line = parseCommandLine(args);
  ASSERT_TRUE(line.error.ok()) << line.error.text();
  EXPECT_EQ(line.command, Command::serviceRun);
  ASSERT_EQ(line.flags.size(), 3u);
  EXPECT_EQ(line.flags[0].name, "port");
  EXPECT_EQ(line.flags[0].value, "9000");
  EXPECT_EQ(line.flags[1].value, "/srv/logs/s.log");
  EXPECT_EQ(line.flags[2].value, "2");
}

TEST(ServiceStatusLine, StatesPidsAndWhyItStopped) {
  struct Case {
    ServiceState state;
    std::string expected;
  } cases[] = {
      {{4, 123, 0, 0}, "TradingLiveLookup: RUNNING, pid 123"},
      {{2, 0, 0, 0}, "TradingLiveLookup: START_PENDING"},
      {{3, 77, 0, 0}, "TradingLiveLookup: STOP_PENDING, pid 77"},
      {{7, 9, 0, 0}, "TradingLiveLookup: PAUSED, pid 9"},
      {{1, 0, 0, 0}, "TradingLiveLookup: STOPPED"},
      {{1, 0, 1077, 0}, "TradingLiveLookup: STOPPED"},  // never started since installed
      {{1, 0, 1066, 2},
       "TradingLiveLookup: STOPPED after a failure (exit code 2: a setting cannot be used; see "
       "the log)"},
      {{1, 0, 1066, 1},
       "TradingLiveLookup: STOPPED after a failure (exit code 1: it could not serve; see the log)"},
      {{1, 0, 1066, 40}, "TradingLiveLookup: STOPPED after a failure (exit code 40; see the log)"},
      {{1, 0, 1067, 0}, "TradingLiveLookup: STOPPED after a failure (Windows error 1067)"},
      {{12, 5, 0, 0}, "TradingLiveLookup: state 12, pid 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(serviceStatusLine(c.state), c.expected) << c.expected;
}

}  // namespace
}  // namespace tll
