/*
 * Checks the text a service registration is made of: the command line built for an executable, the
 * executable and flags read back from an existing one, and the line that states how the service
 * stands. What is built is also fed to the program's own parser, so the two sides cannot drift
 * apart unnoticed. The tests that read text back use tables of command lines in forms that other
 * installs left behind. Inputs are plain strings and numbers, so the tests set up no service.
 */
#include "agent/service_definition.h"

#include <gtest/gtest.h>

namespace tll {
namespace {

TEST(ServiceCommandLine, IsTheQuotedExecutableAndServiceRunOnly) {
  // A path with a space is quoted whole: unquoted, the manager would try C:\Program.exe.
  EXPECT_EQ(serviceCommandLine("C:\\Program Files\\TLL\\trading-live-lookup.exe"),
            "\"C:\\Program Files\\TLL\\trading-live-lookup.exe\" service run");
  // One without a space is quoted too: one form, whatever the folder.
  EXPECT_EQ(serviceCommandLine("C:\\tll\\t.exe"), "\"C:\\tll\\t.exe\" service run");
  // The words written after the executable must be the ones the parser takes as serviceRun; if
  // either side changed alone, an installed service would start with a command it does not know.
  CommandLine line = parseCommandLine({"service", "run"});
  ASSERT_TRUE(line.error.ok());
  EXPECT_EQ(line.command, Command::serviceRun);
}

// The unquoted rows rule out cutting at the first space, which would give C:\Program for the third
// one. An extension in capitals still ends the path, and the result keeps the letter case it was
// given. The daemon row has no extension, and there the path ends before the space.
TEST(ServiceCommandLine, ItsExecutableIsReadBackFromAnyInstallersForm) {
  struct Case {
    std::string commandLine;
    std::string executable;
  } cases[] = {
      {"\"C:\\Program Files\\TLL\\t.exe\" service run", "C:\\Program Files\\TLL\\t.exe"},
      // An earlier version's, with its flags.
      {"C:\\tll\\t.exe service run --port=9000", "C:\\tll\\t.exe"},
      // An installer that does not quote a path with a space.
      {"C:\\Program Files\\Trading Live Lookup\\T.EXE service run",
       "C:\\Program Files\\Trading Live Lookup\\T.EXE"},
      {"C:\\tll\\daemon run", "C:\\tll\\daemon"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(serviceExecutable(c.commandLine), c.executable) << c.commandLine;
}

// One unknown flag empties the whole result: beside --gone=1 even the valid --port=9000 is not
// returned. --config is different, being left out while the --workers=2 after it is kept.
TEST(ServiceCommandLine, AnEarlierInstallsFlagsAreReadBackForTheSettingsFile) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> flags;
  } cases[] = {
      {{"service", "run", "--port=9000", "--accounts-file=C:\\a b\\x.json"},
       {{"port", "9000"}, {"accounts-file", "C:\\a b\\x.json"}}},
      {{"service", "run"}, {}},
      {{"service", "run", "--config=C:\\other.json", "--workers=2"}, {{"workers", "2"}}},
      // Nothing that is not this program's `service run` with flags it knows.
      {{"service", "run", "--gone=1", "--port=9000"}, {}},
      {{"--port=9000"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const Flag& f : registeredFlags(c.args)) got.emplace_back(f.name, f.value);
    // The last row has no arguments, and back() on an empty vector is undefined, hence the test
    // before it.
    EXPECT_EQ(got, c.flags) << (c.args.empty() ? "(none)" : c.args.back());
  }
}

// A row gives the state, the pid, the Windows error and the program's own exit code. Only error
// 1066, Windows' code for a service-specific failure, brings in the fourth number and the log
// path; 1067 is shown as itself. A pid of 0 is left out, exit code 40 has no explanation to add,
// and the unknown state 12 is printed as a number.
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
       "the log C:\\ProgramData\\TLL\\service.log)"},
      {{1, 0, 1066, 1},
       "TradingLiveLookup: STOPPED after a failure (exit code 1: it could not serve; see the log "
       "C:\\ProgramData\\TLL\\service.log)"},
      {{1, 0, 1066, 40}, "TradingLiveLookup: STOPPED after a failure (exit code 40; see the log "
       "C:\\ProgramData\\TLL\\service.log)"},
      {{1, 0, 1067, 0}, "TradingLiveLookup: STOPPED after a failure (Windows error 1067)"},
      {{12, 5, 0, 0}, "TradingLiveLookup: state 12, pid 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(serviceStatusLine(c.state, "C:\\ProgramData\\TLL\\service.log"), c.expected) << c.expected;
}

}  // namespace
}  // namespace tll
