/*
 * Checks how command-line arguments, a settings file and environment variables become one
 * configuration, and how a bad value is reported. The tests hand readConfig a ConfigInputs made by
 * hand instead of the process's own surroundings: posixInputs makes the plain one, withFiles adds
 * a reader over a map of files, and withSettingsFile adds the text of a settings file. Many tests
 * are tables whose rows hold the exact error text, so a reworded message has to be changed here as
 * well. The order of precedence they pin down is flag, settings file, environment, default.
 */
#include "agent/config.h"

#include <gtest/gtest.h>

#include "util/json_value.h"

namespace tll {
namespace {

using std::chrono::milliseconds;

// The fixed working directory makes relative paths predictable: "x.json" comes out as
// /srv/tll/x.json. The run mode and nativeRouteAvailable keep their defaults, which the tests
// below rely on as console mode and a build with the tools route alone; a test that needs
// otherwise sets them on the result.
ConfigInputs posixInputs(std::vector<Flag> flags, Environment env = {}) {
  ConfigInputs in;
  in.flags = std::move(flags);
  in.environment = std::move(env);
  in.workingDirectory = "/srv/tll";
  return in;
}

// The name ends at the first equals sign, so "--allowed-hosts=a=b" keeps "a=b" as its value. A
// value may also be the next argument. Help wins over flags given before it and drops them:
// "--port=1 -h" yields no flags. Without a command word the command is serve.
TEST(CommandLine, ReadsCommandsAndBothFlagForms) {
  struct Case {
    std::vector<std::string> args;
    Command command;
    std::vector<std::pair<std::string, std::string>> flags;
  } cases[] = {
      {{}, Command::serve, {}},
      {{"--port=9000"}, Command::serve, {{"port", "9000"}}},
      {{"--port", "9000"}, Command::serve, {{"port", "9000"}}},
      {{"--host", "[::1]", "--port=1"}, Command::serve, {{"host", "[::1]"}, {"port", "1"}}},
      {{"--accounts-file=C:\\a b\\x.json"}, Command::serve, {{"accounts-file", "C:\\a b\\x.json"}}},
      {{"--allowed-hosts=a=b"}, Command::serve, {{"allowed-hosts", "a=b"}}},
      {{"--port="}, Command::serve, {{"port", ""}}},  // an empty value is the setting's to refuse
      {{"--help"}, Command::help, {}},
      {{"--port=1", "-h"}, Command::help, {}},
      {{"--version"}, Command::version, {}},
      {{"service", "install", "--port", "9000"}, Command::serviceInstall, {{"port", "9000"}}},
      {{"service", "run", "--workers=2"}, Command::serviceRun, {{"workers", "2"}}},
      {{"service", "uninstall"}, Command::serviceUninstall, {}},
      {{"service", "start"}, Command::serviceStart, {}},
      {{"service", "stop"}, Command::serviceStop, {}},
      {{"service", "status"}, Command::serviceStatus, {}},
  };
  for (const Case& c : cases) {
    // The arguments joined by spaces, shown on a failure to tell which row of the table it was.
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    CommandLine line = parseCommandLine(c.args);
    EXPECT_TRUE(line.error.ok()) << shown << line.error.text();
    EXPECT_EQ(line.command, c.command) << shown;
    // Ends the test on a different count, because the loop indexes line.flags by the expected
    // count and would read past the end of a shorter list.
    ASSERT_EQ(line.flags.size(), c.flags.size()) << shown;
    for (std::size_t i = 0; i < c.flags.size(); ++i) {
      EXPECT_EQ(line.flags[i].name, c.flags[i].first) << shown;
      EXPECT_EQ(line.flags[i].value, c.flags[i].second) << shown;
    }
  }
}

// A following argument that starts with two dashes is not taken as a value, so "--port --host=x"
// reports a missing value for --port instead of using "--host=x". Serving is what happens without
// a command word; "serve" itself is therefore an unexpected argument. For "token new", a flag in
// the file's place gets the same message as no file or two files.
TEST(CommandLine, RefusesWithOneLineNamingTheFault) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--nope=1"}, "unknown flag --nope"},
      {{"--port"}, "missing value for --port"},
      {{"--port", "--host=x"}, "missing value for --port"},
      {{"serve"}, "unexpected argument \"serve\""},
      {{"-p", "1"}, "unexpected argument \"-p\""},
      {{"--"}, "unexpected argument \"--\""},
      {{"service"}, "service: a command expected: install, uninstall, start, stop, status or run"},
      {{"service", "reboot"},
       "service: unknown command \"reboot\": install, uninstall, start, stop, status or run "
       "expected"},
      {{"service", "stop", "--port=1"}, "--port: this command takes no flags"},
      {{"token"}, "token: a command expected: new"},
      {{"token", "old", "f"}, "token: unknown command \"old\": new expected"},
      {{"token", "new"}, "token new: one file expected: token new FILE"},
      {{"token", "new", "a", "b"}, "token new: one file expected: token new FILE"},
      {{"token", "new", "--port=1"}, "token new: one file expected: token new FILE"},
  };
  for (const Case& c : cases) {
    // Only the first argument is shown on a failure, so every row needs at least one.
    EXPECT_EQ(parseCommandLine(c.args).error.text(), c.error) << c.args[0];
  }
}

// Pins each default, with neither flags nor variables given. Relative names are resolved against
// the working directory, which is also the base directory. No log file is set, since in console
// mode there is none unless it is asked for.
TEST(Config, DefaultsAreTodaysBehaviour) {
  ConfigResult r = readConfig(posixInputs({}));
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.config.baseDir, "/srv/tll");
  EXPECT_EQ(r.config.accountsFile, "/srv/tll/accounts.json");
  EXPECT_EQ(r.config.host, "0.0.0.0");
  EXPECT_EQ(r.config.port, "8080");
  EXPECT_EQ(r.config.limits.headerTimeout, milliseconds(30000));
  EXPECT_EQ(r.config.limits.idleTimeout, milliseconds(60000));
  EXPECT_EQ(r.config.limits.maxConnections, 10000u);
  EXPECT_EQ(r.config.limits.workers, 8u);
  EXPECT_EQ(r.config.discovery.toolTimeout, milliseconds(30000));
  EXPECT_EQ(r.config.discovery.route, DiscoveryRoute::tools);
  EXPECT_TRUE(r.config.allowedHosts.empty());
  EXPECT_FALSE(r.config.logFile);

  // With no known working directory there is nothing to resolve against, so the accounts file
  // keeps its relative name. The same inputs also offer the native route, which then becomes the
  // default in place of the tools.
  ConfigInputs unknownDir = posixInputs({});
  unknownDir.workingDirectory.reset();
  unknownDir.nativeRouteAvailable = true;
  ConfigResult u = readConfig(unknownDir);
  EXPECT_EQ(u.config.accountsFile, "accounts.json");
  EXPECT_EQ(u.config.discovery.route, DiscoveryRoute::native);
}

// The first half reads variables alone, the second adds flags to the same variables. Values are
// normalised on the way: " 9000 " loses its spaces, and the allowed host "A.example." becomes
// "a.example", in lower case and without the final dot.
TEST(Config, FlagsWinOverTheEnvironment) {
  Environment env = {{"PORT", " 9000 "},         {"HOST", "127.0.0.1"}, {"WORKERS", "3"},
                     {"ACCOUNTS_FILE", "x.json"}, {"ALLOWED_HOSTS", "A.example."},
                     {"TOOL_TIMEOUT", "0.5"},     {"LOG_FILE", "/var/log/tll.log"}};
  ConfigResult fromEnv = readConfig(posixInputs({}, env));
  ASSERT_FALSE(fromEnv.error);
  EXPECT_EQ(fromEnv.config.port, "9000");
  EXPECT_EQ(fromEnv.config.host, "127.0.0.1");
  EXPECT_EQ(fromEnv.config.limits.workers, 3u);
  EXPECT_EQ(fromEnv.config.accountsFile, "/srv/tll/x.json");
  EXPECT_EQ(fromEnv.config.allowedHosts, std::vector<std::string>{"a.example"});
  EXPECT_EQ(fromEnv.config.discovery.toolTimeout, milliseconds(500));
  EXPECT_EQ(fromEnv.config.logFile, "/var/log/tll.log");

  ConfigResult withFlags = readConfig(posixInputs(
      {{"port", "9100"}, {"workers", "4"}, {"accounts-file", "/etc/tll/a.json"},
       {"log-file", "logs/../s.log"}, {"header-timeout", "2"}, {"max-connections", "50"},
       {"discovery", "TOOLS"}, {"host", "[::1]"}, {"idle-timeout", "1.5"}},
      env));
  // Each flag beats its variable, as with port 9100 over 9000. Paths are cleaned as well as
  // resolved: "logs/../s.log" becomes /srv/tll/s.log. The upper-case "TOOLS" causes no error, so
  // the route's name is matched without regard to case. Fractions of a second are kept, 1.5 giving
  // 1500 ms.
  ASSERT_FALSE(withFlags.error);
  const Config& c = withFlags.config;
  EXPECT_EQ(c.port, "9100");
  EXPECT_EQ(c.host, "[::1]");
  EXPECT_EQ(c.limits.workers, 4u);
  EXPECT_EQ(c.accountsFile, "/etc/tll/a.json");
  EXPECT_EQ(c.logFile, "/srv/tll/s.log");
  EXPECT_EQ(c.limits.headerTimeout, milliseconds(2000));
  EXPECT_EQ(c.limits.idleTimeout, milliseconds(1500));
  EXPECT_EQ(c.limits.maxConnections, 50u);
  EXPECT_EQ(c.discovery.toolTimeout, milliseconds(500));  // no flag: the variable stands
}

// The rows sit close to the limits where there are any: 0 and 65536 for a port, 257 for at most
// 256 workers. The blank host is quoted with its space, as it was typed. The native route is a
// valid word but is refused with its own message, because posixInputs does not offer it.
TEST(Config, BadFlagValuesNameTheFlagAndTheValue) {
  struct Case {
    Flag flag;
    const char* error;
  } cases[] = {
      {{"port", "http"}, "invalid --port \"http\": a port from 1 to 65535 expected"},
      {{"port", "0"}, "invalid --port \"0\": a port from 1 to 65535 expected"},
      {{"port", "65536"}, "invalid --port \"65536\": a port from 1 to 65535 expected"},
      {{"host", " "}, "invalid --host \" \": a value expected"},
      {{"accounts-file", ""}, "invalid --accounts-file \"\": a value expected"},
      {{"header-timeout", "0"}, "invalid --header-timeout \"0\": seconds above 0 expected"},
      {{"body-timeout", "1s"}, "invalid --body-timeout \"1s\": seconds above 0 expected"},
      {{"idle-timeout", "-1"}, "invalid --idle-timeout \"-1\": seconds above 0 expected"},
      {{"tool-timeout", "x"}, "invalid --tool-timeout \"x\": seconds above 0 expected"},
      {{"workers", "257"}, "invalid --workers \"257\": a number from 1 to 256 expected"},
      {{"max-connections", "0"},
       "invalid --max-connections \"0\": a number from 1 to 1000000 expected"},
      {{"discovery", "wmi"}, "invalid --discovery \"wmi\": native or tools expected"},
      {{"discovery", "native"},
       "invalid --discovery \"native\": this build has only the tools route"},
  };
  for (const Case& c : cases) {
    // Every row also carries an unusable WORKERS variable. The error must still be the flag's,
    // which shows that flags are judged before the environment.
    ConfigResult r = readConfig(posixInputs({c.flag}, {{"WORKERS", "nope"}}));
    ASSERT_TRUE(r.error) << c.flag.name;
    EXPECT_TRUE(r.error->fromFlag) << c.flag.name;
    EXPECT_EQ(r.error->text, c.error);
  }
}

// Three variables are bad and one error comes back, for BODY_TIMEOUT, although it is listed after
// the other two. fromFlag is false, which sets this failure apart from a mistake on the command
// line. Reading does not stop at the error: the good PORT still reaches the configuration.
TEST(Config, TheFirstBadVariableIsAServingFailure) {
  ConfigResult r = readConfig(posixInputs(
      {}, {{"DISCOVERY", "wmi"}, {"WORKERS", "0"}, {"BODY_TIMEOUT", "abc"}, {"PORT", "7000"}}));
  ASSERT_TRUE(r.error);
  EXPECT_FALSE(r.error->fromFlag);
  EXPECT_EQ(r.error->text, "invalid BODY_TIMEOUT \"abc\": seconds above 0 expected");
  EXPECT_EQ(r.config.port, "7000");  // the start line still shows the port

  // The message quotes the variable's value after trimming, "wmi" without its spaces.
  ConfigResult route = readConfig(posixInputs({}, {{"DISCOVERY", " wmi "}}));
  ASSERT_TRUE(route.error);
  EXPECT_EQ(route.error->text, "invalid DISCOVERY \"wmi\": native or tools expected");
  // PORT is used as it stands, as ever: the listener refuses what it cannot use.
  EXPECT_FALSE(readConfig(posixInputs({}, {{"PORT", "http"}})).error);
}

// In service mode the default files move from the working directory to a folder under PROGRAMDATA,
// and the log file, which has no default in console mode, gets one.
TEST(Config, ServiceModeKeepsItsFilesInTheServiceFolder) {
  ConfigInputs in = posixInputs({});
  in.mode = RunMode::service;
  in.environment = {{"PROGRAMDATA", "/data"}};
  ConfigResult r = readConfig(in);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.config.accountsFile, "/data/TradingLiveLookup/accounts.json");
  EXPECT_EQ(r.config.logFile, "/data/TradingLiveLookup/service.log");

  // The Windows process's environment comes with upper-case names.
  in.environment = {{"PROGRAMDATA", "/data2"}};
  EXPECT_EQ(readConfig(in).config.logFile, "/data2/TradingLiveLookup/service.log");

  // The inputs still hold service mode and the folder from above, so this shows that absolute
  // paths given by flags replace both defaults.
  in.flags = {{"accounts-file", "/etc/a.json"}, {"log-file", "/var/log/x.log"}};
  r = readConfig(in);
  EXPECT_EQ(r.config.accountsFile, "/etc/a.json");
  EXPECT_EQ(r.config.logFile, "/var/log/x.log");
}

// The accepted values reach both ends of the range: "0.001" is 1 ms, the least that three fraction
// digits can say, and "86400" is a whole day, 86400000 ms. Leading zeros are allowed, so "007" is
// seven seconds.
TEST(Settings, ReadsSeconds) {
  struct Case {
    const char* text;
    long long ms;
  } cases[] = {
      {"30", 30000}, {"0.5", 500},        {"1.25", 1250}, {"0.001", 1},
      {"007", 7000}, {"86400", 86400000}, {"2.0", 2000},
  };
  for (const auto& c : cases) {
    auto value = parseSeconds(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->count(), c.ms) << c.text;
  }
  // "0.0001" fails for its fourth fraction digit and "86400.001" for being one millisecond over a
  // day. "1." and ".5" fail because digits are needed on both sides of the point. " 1" fails
  // because the parser does not trim; for a variable that is done before the text gets here.
  for (const char* bad : {"", "0", "0.0", "0.0001", "-1", "+1", "1.", ".5", "1e3", "abc", "1 s",
                          "86400.001", "9999999", " 1"}) {
    EXPECT_FALSE(parseSeconds(bad)) << bad;
  }
}

// Both limits belong to the range: 1 to 256 takes "256" and refuses "257" and "0". Leading zeros
// do not count, "0010" being 10. Signs, fractions and an empty text are refused rather than read
// in part.
TEST(Settings, ReadsCounts) {
  EXPECT_EQ(parseCount("8", 1, 256), 8u);
  EXPECT_EQ(parseCount("256", 1, 256), 256u);
  EXPECT_EQ(parseCount("0010", 1, 256), 10u);
  for (const char* bad : {"", "0", "257", "-1", "+3", "1.5", "x", "1234567890"}) {
    EXPECT_FALSE(parseCount(bad, 1, 256)) << bad;
  }
}

// The environment's values are trimmed; empty or blank is unset; the first unusable one is named.
TEST(Settings, VariablesAreTrimmedAndBlankMeansTheDefault) {
  // Blank covers more than ASCII: the bytes given for PORT are the no-break space in UTF-8, and
  // they count as unset too, so the default port stands.
  ConfigResult blank = readConfig(posixInputs({}, {{"BODY_TIMEOUT", " \t"}, {"PORT", "\xc2\xa0"}}));
  ASSERT_FALSE(blank.error);
  EXPECT_EQ(blank.config.limits.bodyTimeout, milliseconds(30000));
  EXPECT_EQ(blank.config.port, "8080");

  ConfigResult r = readConfig(posixInputs(
      {}, {{"HEADER_TIMEOUT", " 2 "}, {"BODY_TIMEOUT", "0.25"}, {"IDLE_TIMEOUT", "\n5\n"},
           {"TOOL_TIMEOUT", "1.5"}, {"MAX_CONNECTIONS", " 100"}, {"WORKERS", "3 "},
           {"MAX_PEER_HEADS", "12"}, {"IO_THREADS", "3"}, {"HOST", " [::1] "}, {"PORT", " 9000 "}}));
  ASSERT_FALSE(r.error);
  // Spaces and line breaks around a value are gone before it is parsed: " 2 " gives 2000 ms and
  // "\n5\n" gives 5000 ms. The inner value still has to be whole, as the parsers themselves accept
  // no white space.
  EXPECT_EQ(r.config.limits.headerTimeout, milliseconds(2000));
  EXPECT_EQ(r.config.limits.bodyTimeout, milliseconds(250));
  EXPECT_EQ(r.config.limits.idleTimeout, milliseconds(5000));
  EXPECT_EQ(r.config.discovery.toolTimeout, milliseconds(1500));
  EXPECT_EQ(r.config.limits.maxConnections, 100u);
  EXPECT_EQ(r.config.limits.workers, 3u);
  EXPECT_EQ(r.config.limits.maxPeerHeads, 12u);
  EXPECT_EQ(r.config.limits.ioThreads, 3u);
  EXPECT_EQ(r.config.host, "[::1]");
  EXPECT_EQ(r.config.port, "9000");

  ConfigResult bad = readConfig(posixInputs({}, {{"IDLE_TIMEOUT", "soon"}, {"WORKERS", "0"}}));
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->text, "invalid IDLE_TIMEOUT \"soon\": seconds above 0 expected");
  // The bad value leaves the default in the configuration beside the error, so the field holds a
  // usable number even in a failed result.
  EXPECT_EQ(bad.config.limits.idleTimeout, milliseconds(60000));
  bad = readConfig(posixInputs({}, {{"WORKERS", "0"}}));
  EXPECT_EQ(bad.error->text, "invalid WORKERS \"0\": a number from 1 to 256 expected");
  // One above the limit of 64 threads. Unlike the upper limit, 0 appears below as the default that
  // stands when nothing is set.
  bad = readConfig(posixInputs({}, {{"IO_THREADS", "65"}}));
  EXPECT_EQ(bad.error->text, "invalid IO_THREADS \"65\": a number from 1 to 64 expected");
  EXPECT_EQ(readConfig(posixInputs({}, {})).config.limits.ioThreads, 0u);  // one per core
}

// The file is an operand of its own, not a flag, so flags stays empty. The path is kept as typed;
// the parser does not resolve it against a directory.
TEST(CommandLine, TokenNewTakesTheFile) {
  CommandLine line = parseCommandLine({"token", "new", "conf/scrape.token"});
  EXPECT_TRUE(line.error.ok()) << line.error.text();
  EXPECT_EQ(line.command, Command::tokenNew);
  EXPECT_EQ(line.tokenFile, "conf/scrape.token");
  EXPECT_TRUE(line.flags.empty());
}

// The token file is read through the inputs' reader; these files exist only in the map.
ConfigInputs withFiles(std::vector<Flag> flags, Environment env,
                       std::map<std::string, std::string> files) {
  ConfigInputs in = posixInputs(std::move(flags), std::move(env));
  // The reader owns its map by move, because the inputs are returned and used after this
  // function's parameter is gone.
  in.readFile = [files = std::move(files)](const std::string& path,
                                           std::size_t limit) -> std::optional<std::string> {
    auto it = files.find(path);
    // A file over the limit looks just like a missing one to the caller, which is why the two
    // share one error message in the tests that follow.
    if (it == files.end() || it->second.size() > limit) return std::nullopt;
    return it->second;
  };
  return in;
}

// Without a token file there is neither an error nor a token. With one, the configuration holds
// the file's content, not its path, with white space removed at both ends.
TEST(Config, TheTokenFileGivesItsTrimmedSecret) {
  const std::string secret = "9bbf56cb39fd035cc2a4b1a6212bfe53";
  ConfigResult none = readConfig(withFiles({}, {}, {}));
  EXPECT_FALSE(none.error);
  EXPECT_FALSE(none.config.scrapeToken);

  // A relative path is taken from the working directory; the file's line break is not part of
  // the secret; the flag wins over the variable.
  ConfigResult r = readConfig(withFiles({{"token-file", "conf/t"}}, {{"TOKEN_FILE", "/x"}},
                                        {{"/srv/tll/conf/t", "  " + secret + "\r\n"}}));
  // The map holds only /srv/tll/conf/t. Had the variable's /x been used, or the flag's path left
  // relative, the read would have found nothing and set an error.
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.config.scrapeToken, secret);
  // Here the path itself comes with spaces around it. They are trimmed before the lookup,
  // otherwise " /etc/t " would not be found in the map.
  r = readConfig(withFiles({}, {{"TOKEN_FILE", " /etc/t "}}, {{"/etc/t", "0123456789abcdef"}}));
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.config.scrapeToken, "0123456789abcdef");  // 16 characters are enough
  // Any byte a header carries inside a token: punctuation, and bytes from 0x80 on.
  const std::string odd = "a/b+c=d~e.f_g-h:i\xC3\xA9\xFF";
  r = readConfig(withFiles({}, {{"TOKEN_FILE", "/etc/t"}}, {{"/etc/t", odd + "\n"}}));
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.config.scrapeToken, odd);
  // The service manager starts the service elsewhere: the installed path is absolute.
  EXPECT_EQ(*mergeInstallSettings(std::nullopt, "/d/config.json", {{"token-file", "conf/t"}},
                                  "/home/me"),
            "{\n  \"token-file\": \"/home/me/conf/t\"\n}\n");
}

// A bad token file is an error whether a flag or a variable named it. Each file with text in it
// holds the marker "secret-of", so that the test can search the message for a piece of the
// content.
TEST(Config, AnUnusableTokenFileEndsTheStartWithoutShowingIt) {
  const std::string inside =
      "the secret holds white space or a control character, which a bearer token cannot carry";
  // The checks depend on order. "/t/short" has 17 characters as stored, 2 spaces, 14 of text and a
  // line break, and fails since trimming comes before counting. "/t/large" fails although its text
  // would be long enough, because the size is taken before trimming. The NUL is added as a
  // character since a literal would end there, and "\x7F" stands apart from "16" because a hex
  // escape would swallow the digits after it.
  const std::map<std::string, std::string> files = {
      {"/t/empty", ""},
      {"/t/blank", " \r\n\t"},
      {"/t/short", "  secret-of-15ch\n"},
      {"/t/large", "secret-of-many-characters" + std::string(kMaxTokenFile, ' ')},
      {"/t/space", "secret-of 16+ characters\n"},
      {"/t/tab", "secret-of\t16+characters\n"},
      {"/t/two-lines", "secret-of-16-characters\nsecret-of-16-characters\n"},
      {"/t/carriage-return", "secret-of\r16+characters"},
      {"/t/nul", std::string("secret-of") + '\0' + "16+characters"},
      {"/t/escape", "secret-of\x1B[16+characters"},
      {"/t/delete", std::string("secret-of\x7F") + "16+characters"},
  };
  struct Case {
    const char* path;
    std::string expected;
  } cases[] = {
      {"/t/missing", "the file cannot be read or is larger than 64 KiB"},
      {"/t/large", "the file cannot be read or is larger than 64 KiB"},
      {"/t/empty", "the file is empty"},
      {"/t/blank", "the file is empty"},
      {"/t/short", "a secret of at least 16 characters expected in the file"},
      {"/t/space", inside},
      {"/t/tab", inside},
      {"/t/two-lines", inside},
      {"/t/carriage-return", inside},
      {"/t/nul", inside},
      {"/t/escape", inside},
      {"/t/delete", inside},
  };
  for (const Case& c : cases) {
    // Each file is tried twice, named by the flag and then by the variable. The reason is the same
    // in both; only the setting's name in the message and fromFlag differ.
    ConfigResult flag = readConfig(withFiles({{"token-file", c.path}}, {}, files));
    ASSERT_TRUE(flag.error) << c.path;
    EXPECT_TRUE(flag.error->fromFlag);
    EXPECT_EQ(flag.error->text, "invalid --token-file \"" + std::string(c.path) + "\": " + c.expected);
    // A refused secret must not reach the configuration, where it would count as the service's
    // token.
    EXPECT_FALSE(flag.config.scrapeToken);

    ConfigResult variable = readConfig(withFiles({}, {{"TOKEN_FILE", c.path}}, files));
    ASSERT_TRUE(variable.error) << c.path;
    EXPECT_FALSE(variable.error->fromFlag);
    EXPECT_EQ(variable.error->text,
              "invalid TOKEN_FILE \"" + std::string(c.path) + "\": " + c.expected);
    // The message may name the path but not quote the file. The other messages quote the bad
    // value, so this one needs a guard of its own.
    EXPECT_EQ(variable.error->text.find("secret-of"), std::string::npos);
  }
}

// The help is checked against the settings table, so a setting added to the table without a line
// in the help fails here, with the flag's name shown.
TEST(Config, HelpNamesEveryFlagWithItsVariable) {
  std::string help = helpText("tll");
  for (const SettingInfo& s : settingsTable()) {
    EXPECT_NE(help.find("--" + std::string(s.flag) + " (" + std::string(s.variable) + ")"),
              std::string::npos)
        << s.flag;
  }
  // The count is fixed on purpose of comparison: a setting added or removed makes this line fail
  // until the number is changed with it.
  EXPECT_EQ(settingsTable().size(), 23u);
  EXPECT_NE(help.find("--config (CONFIG)"), std::string::npos);
}

// The two modes have different defaults: a console neither watches nor keeps events, a service
// watches every 15 seconds and writes events into its own folder. No webhook is set in a console
// unless it is asked for.
TEST(Config, TheServiceWatchesAndKeepsItsEventsAConsoleOnlyWhenAsked) {
  ConfigResult console = readConfig(posixInputs({}));
  ASSERT_FALSE(console.error);
  EXPECT_EQ(console.config.watchInterval, milliseconds(0));
  EXPECT_FALSE(console.config.eventsFile);
  EXPECT_FALSE(console.config.notifyUrl);

  ConfigInputs service = posixInputs({});
  service.mode = RunMode::service;
  service.environment = {{"PROGRAMDATA", "/data"}};
  ConfigResult r = readConfig(service);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.config.watchInterval, milliseconds(15000));
  EXPECT_EQ(r.config.eventsFile, "/data/TradingLiveLookup/events.jsonl");
  // A "0" is a valid answer here and switches the service's watching off. The relative events file
  // is resolved against the working directory, not the service's folder, so it ends up under
  // /srv/tll even in service mode.
  service.flags = {{"watch-interval", "0"}, {"events-file", "ev/e.jsonl"}};
  r = readConfig(service);
  EXPECT_EQ(r.config.watchInterval, milliseconds(0));
  EXPECT_EQ(r.config.eventsFile, "/srv/tll/ev/e.jsonl");

  // The flag's 2.5 seconds beat the variable's 7. After that the variables alone switch on in a
  // console what is off by default.
  r = readConfig(posixInputs({{"watch-interval", "2.5"}}, {{"WATCH_INTERVAL", "7"}}));
  EXPECT_EQ(r.config.watchInterval, milliseconds(2500));
  r = readConfig(posixInputs({}, {{"WATCH_INTERVAL", " 1 "}, {"EVENTS_FILE", "/var/e"}}));
  EXPECT_EQ(r.config.watchInterval, milliseconds(1000));
  EXPECT_EQ(r.config.eventsFile, "/var/e");

  // The interval is either exactly 0 or from 1 second to a day. "0.5" falls in the gap between the
  // two, and 86401 is one second too many. "0.0" is refused as well: off is written as "0" and the
  // zero is not worked out from a decimal.
  for (const char* bad : {"0.5", "-1", "1s", "0.0", "86401", "ten"}) {
    ConfigResult flag = readConfig(posixInputs({{"watch-interval", bad}}));
    ASSERT_TRUE(flag.error) << bad;
    EXPECT_TRUE(flag.error->fromFlag);
    EXPECT_EQ(flag.error->text, "invalid --watch-interval \"" + std::string(bad) +
                                    "\": 0 (off) or seconds from 1 expected");
  }
}

// Both settings default to 0, meaning off, and either can be given by flag or by variable. The
// interval takes fractions, 1.5 becoming 1500 ms, and the alert's threshold is kept in
// milliseconds as given, so 50 stays 50.
TEST(Config, ProbingIsOffUnlessAnIntervalIsGiven) {
  ConfigResult r = readConfig(posixInputs({}));
  EXPECT_EQ(r.config.probeInterval, milliseconds(0));
  EXPECT_EQ(r.config.latencyAlertMs, 0);
  r = readConfig(posixInputs({{"probe-interval", "60"}, {"latency-alert-ms", "50"}}));
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.config.probeInterval, milliseconds(60000));
  EXPECT_EQ(r.config.latencyAlertMs, 50);
  r = readConfig(posixInputs({}, {{"PROBE_INTERVAL", " 1.5 "}, {"LATENCY_ALERT_MS", "0"}}));
  EXPECT_EQ(r.config.probeInterval, milliseconds(1500));
  EXPECT_EQ(r.config.latencyAlertMs, 0);

  // The rows show where the two differ. "2.5" is refused for the threshold because it has to be
  // whole, though the interval would accept it. "0.5" is refused for the interval since nothing
  // between 0 and 1 is allowed. 60001 is one above the threshold's limit.
  const struct {
    const char* flag;
    const char* value;
    const char* expected;
  } bad[] = {
      {"probe-interval", "0.5", "0 (off) or seconds from 1 expected"},
      {"probe-interval", "-1", "0 (off) or seconds from 1 expected"},
      {"probe-interval", "1m", "0 (off) or seconds from 1 expected"},
      {"latency-alert-ms", "2.5", "0 (off) or a whole number of milliseconds from 1 to 60000 expected"},
      {"latency-alert-ms", "60001", "0 (off) or a whole number of milliseconds from 1 to 60000 expected"},
      {"latency-alert-ms", "-3", "0 (off) or a whole number of milliseconds from 1 to 60000 expected"},
  };
  // The expected text holds only the reason; the start of the message is put together here from
  // the row's flag and value.
  for (const auto& c : bad) {
    r = readConfig(posixInputs({{c.flag, c.value}}));
    ASSERT_TRUE(r.error) << c.flag << " " << c.value;
    EXPECT_EQ(r.error->text,
              "invalid --" + std::string(c.flag) + " \"" + c.value + "\": " + c.expected);
  }
}

// The index is limited by a number of files and by bytes given in MiB. The flag's 0 must beat the
// variable's 5, which shows that 0 counts as a value and is not mistaken for unset.
TEST(Config, TheJournalIndexHasItsBoundsAndZeroFilesTurnsItOff) {
  ConfigResult r = readConfig(posixInputs({}));
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.config.journalIndexFiles, kDefaultJournalIndexFiles);
  EXPECT_EQ(r.config.journalIndexBytes, kDefaultJournalIndexBytes);
  r = readConfig(posixInputs({{"journal-index-files", "0"}},
                             {{"JOURNAL_INDEX_FILES", "5"}, {"JOURNAL_INDEX_MIB", "3"}}));
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.config.journalIndexFiles, 0u);
  // The setting is in MiB and the field in bytes: 3 shifted left by 20 bits is 3145728.
  EXPECT_EQ(r.config.journalIndexBytes, std::size_t{3} << 20);

  // The two lower limits differ: the number of files may be 0, which turns the index off, while
  // the size starts at 1. The upper limit of the files is tested by one more than it, 4194305.
  const struct {
    const char* flag;
    const char* value;
    const char* expected;
  } bad[] = {
      {"journal-index-files", "-1", "a number from 0 to 4194304 expected"},
      {"journal-index-files", "4194305", "a number from 0 to 4194304 expected"},
      {"journal-index-mib", "0", "a number from 1 to 16384 expected"},
      {"journal-index-mib", "1.5", "a number from 1 to 16384 expected"},
  };
  for (const auto& c : bad) {
    ConfigResult flag = readConfig(posixInputs({{c.flag, c.value}}));
    ASSERT_TRUE(flag.error) << c.flag << " " << c.value;
    EXPECT_EQ(flag.error->text, std::string("invalid --") + c.flag + " \"" + c.value +
                                    "\": " + c.expected);
  }
}

// The URL may carry a secret in its path, so like the token it is read from a file and never
// quoted in an error. The refused files with text in them hold the marker "secret-path" for the
// search below.
TEST(Config, TheWebhookFileGivesItsFirstLineAndNeverShowsIt) {
  // Only the first line counts. "/w/second-line" has a good URL, but after an empty first line,
  // and is refused. "/w/large" has a good URL in the right place and fails on size alone. "/w/ftp"
  // is a URL of the wrong scheme.
  const std::map<std::string, std::string> files = {
      {"/srv/tll/conf/hook", "  http://127.0.0.1:8099/hooks/secret-path?k=v \r\nsecond line\n"},
      {"/w/empty", ""},
      {"/w/words", "secret-path is no URL\n"},
      {"/w/ftp", "ftp://127.0.0.1/secret-path\n"},
      {"/w/second-line", "\nhttp://127.0.0.1/secret-path\n"},
      {"/w/large", "http://127.0.0.1/secret-path\n" + std::string(kMaxNotifyUrlFile, '#')},
  };
  ConfigResult r = readConfig(withFiles({{"notify-url-file", "conf/hook"}}, {}, files));
  ASSERT_FALSE(r.error);
  ASSERT_TRUE(r.config.notifyUrl);
  EXPECT_EQ(r.config.notifyUrlFile, "/srv/tll/conf/hook");
  // The first line, trimmed, is the URL.
  const std::optional<WebhookUrl> expected =
      parseWebhookUrl("http://127.0.0.1:8099/hooks/secret-path?k=v");
  // Must hold before the comparisons below, which dereference the parsed URL. The good file had
  // spaces around its first line and a second line after it; equal parts show that neither became
  // part of the URL.
  ASSERT_TRUE(expected);
  EXPECT_FALSE(r.config.notifyUrl->https);
  EXPECT_EQ(r.config.notifyUrl->host, expected->host);
  EXPECT_EQ(r.config.notifyUrl->port, expected->port);
  EXPECT_EQ(r.config.notifyUrl->target, expected->target);

  const std::string unreadable = "the file cannot be read or is larger than 64 KiB";
  const std::string noUrl = "an http or https URL expected on the file's first line";
  struct Case {
    const char* path;
    std::string expected;
  } cases[] = {
      {"/w/missing", unreadable}, {"/w/large", unreadable}, {"/w/empty", noUrl},
      {"/w/words", noUrl},        {"/w/ftp", noUrl},        {"/w/second-line", noUrl},
  };
  for (const Case& c : cases) {
    // As with the token file, each path is tried by flag and by variable, and the reason must be
    // the same for both.
    ConfigResult flag = readConfig(withFiles({{"notify-url-file", c.path}}, {}, files));
    ASSERT_TRUE(flag.error) << c.path;
    EXPECT_TRUE(flag.error->fromFlag);
    EXPECT_EQ(flag.error->text,
              "invalid --notify-url-file \"" + std::string(c.path) + "\": " + c.expected);
    ConfigResult variable = readConfig(withFiles({}, {{"NOTIFY_URL_FILE", c.path}}, files));
    ASSERT_TRUE(variable.error) << c.path;
    EXPECT_EQ(variable.error->text,
              "invalid NOTIFY_URL_FILE \"" + std::string(c.path) + "\": " + c.expected);
    // The path of the file is allowed in the message, the file's content is not.
    EXPECT_EQ(variable.error->text.find("secret-path"), std::string::npos);
    EXPECT_FALSE(variable.config.notifyUrl);
  }

  // An https URL where this build cannot send to one is refused at start, in the same form.
  const std::optional<WebhookUrl> https = parseWebhookUrl("https://127.0.0.1/secret-path");
  ASSERT_TRUE(https);
  ConfigResult tls = readConfig(
      withFiles({{"notify-url-file", "/w/tls"}}, {}, {{"/w/tls", "https://127.0.0.1/secret-path"}}));
  // Whether https can be sent to depends on the build, so the test asks webhookRefusal for the
  // expected outcome instead of fixing one. With a refusal, the start must fail with that very
  // reason behind the setting's name; without one, the same file must be accepted.
  if (std::optional<std::string> refusal = webhookRefusal(*https)) {
    ASSERT_TRUE(tls.error);
    EXPECT_EQ(tls.error->text, "invalid --notify-url-file \"/w/tls\": " + *refusal);
    EXPECT_EQ(tls.error->text.find("secret-path"), std::string::npos);
  } else {
    EXPECT_FALSE(tls.error);
  }
}

// The settings file is passed as text that has already been read. An empty `text` stands for a
// missing file, and `required` says whether that is an error. The last member, the reason why a
// file could not be read, is left empty here and set by the one test that needs it.
ConfigInputs withSettingsFile(std::vector<Flag> flags, Environment env,
                              std::optional<std::string> text, bool required = true) {
  ConfigInputs in = posixInputs(std::move(flags), std::move(env));
  in.settingsFile = SettingsFile{"/etc/tll/config.json", required, std::move(text), std::nullopt};
  return in;
}

// Returns a reference into `r`, so the result must not be kept longer than `r` itself. A temporary
// passed in lasts until the end of the full expression, which is enough for a direct comparison.
const SettingInForce& inForce(const ConfigResult& r, std::string_view name) {
  for (const SettingInForce& s : r.inForce) {
    if (s.name == name) return s;
  }
  // Static, so that the reference stays valid after the return. A name that is not listed thus
  // makes the comparison fail with "(not listed)" in its output, rather than ending the test
  // program.
  static const SettingInForce none{"", "(not listed)", SettingOrigin::defaultValue};
  return none;
}

// The rows add one source at a time for the same setting: 8080 by default, 9300 from the
// environment, 9200 from the file, 9100 from the flag. Each row checks the origin too, since a
// right value could still be credited to the wrong source.
TEST(SettingsFile, AFlagWinsOverTheFileWhichWinsOverTheEnvironment) {
  struct Case {
    std::vector<Flag> flags;
    std::optional<std::string> file;
    Environment env;
    const char* port;
    SettingOrigin origin;
  } cases[] = {
      {{}, std::nullopt, {}, "8080", SettingOrigin::defaultValue},
      {{}, std::nullopt, {{"PORT", "9300"}}, "9300", SettingOrigin::environment},
      {{}, R"({"port": 9200})", {{"PORT", "9300"}}, "9200", SettingOrigin::settingsFile},
      {{{"port", "9100"}}, R"({"port": 9200})", {{"PORT", "9300"}}, "9100", SettingOrigin::flag},
      {{{"port", "9100"}}, std::nullopt, {{"PORT", "9300"}}, "9100", SettingOrigin::flag},
      // A member the file leaves out falls to the environment.
      {{}, R"({"workers": 2})", {{"PORT", "9300"}}, "9300", SettingOrigin::environment},
      {{}, "{}", {}, "8080", SettingOrigin::defaultValue},
  };
  for (const Case& c : cases) {
    // The file is not required here, so the rows without one pass as a start without settings
    // instead of failing.
    ConfigResult r = readConfig(withSettingsFile(c.flags, c.env, c.file, false));
    const std::string shown = c.file.value_or("(no file)");
    // The text after the assertion is evaluated only when it fails, so the error is not
    // dereferenced in the good case, where there is none.
    ASSERT_FALSE(r.error) << shown << r.error->text;
    EXPECT_EQ(r.config.port, c.port) << shown;
    // The listed value is compared with the configured one, so that what is reported cannot drift
    // from what is used.
    EXPECT_EQ(inForce(r, "port").value, c.port) << shown;
    EXPECT_EQ(inForce(r, "port").origin, c.origin) << shown;
  }
}

TEST(SettingsFile, TakesEachSettingInItsNaturalJsonType) {
  ConfigResult r = readConfig(withSettingsFile(
      {}, {}, R"({"port": 9000, "host": " 127.0.0.1 ", "workers": 3, "body-timeout": 0.5,
                  "idle-timeout": "2", "watch-interval": 0, "max-connections": "50",
                  "accounts-file": "conf/a.json", "discovery": "tools",
                  "allowed-hosts": "a.example,b.example", "probe-interval": 60,
                  "latency-alert-ms": 80})"));
  ASSERT_FALSE(r.error) << r.error->text;
  EXPECT_EQ(r.config.port, "9000");
  EXPECT_EQ(r.config.host, "127.0.0.1");
  EXPECT_EQ(r.config.limits.workers, 3u);
  EXPECT_EQ(r.config.limits.bodyTimeout, milliseconds(500));
  EXPECT_EQ(r.config.limits.idleTimeout, milliseconds(2000));  // a number may come as a string
  EXPECT_EQ(r.config.watchInterval, milliseconds(0));
  EXPECT_EQ(r.config.limits.maxConnections, 50u);
  EXPECT_EQ(r.config.accountsFile, "/srv/tll/conf/a.json");  // from the working directory
  EXPECT_EQ(r.config.allowedHosts, (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(r.config.probeInterval, milliseconds(60000));
  EXPECT_EQ(r.config.latencyAlertMs, 80.0);
}

// Errors start with the file's path and name the member. A wrong JSON type is told by its type, a
// wrong value by the value itself. "config" is refused as a member like any unknown name, so one
// settings file cannot point to another.
TEST(SettingsFile, RefusesWithOneLineNamingTheFileAndTheMember) {
  const std::string f = "/etc/tll/config.json: ";
  struct Case {
    std::optional<std::string> text;
    std::string error;
  } cases[] = {
      {R"({"prot": 9000})",
       f + "unknown member \"prot\": a flag's name without the dashes expected"},
      {R"({"config": "other.json"})",
       f + "unknown member \"config\": a flag's name without the dashes expected"},
      {R"({"port": true})", f + "invalid \"port\": a number expected, not a boolean"},
      {R"({"port": [9000]})", f + "invalid \"port\": a number expected, not an array"},
      {R"({"host": 127})", f + "invalid \"host\": a string expected, not a number"},
      {R"({"token-file": null})", f + "invalid \"token-file\": a string expected, not null"},
      {R"({"port": 70000})", f + "invalid \"port\" 70000: a port from 1 to 65535 expected"},
      {R"({"port": 80.5})", f + "invalid \"port\" 80.5: a port from 1 to 65535 expected"},
      {R"({"workers": -1})", f + "invalid \"workers\" -1: a number from 1 to 256 expected"},
      {R"({"body-timeout": 0.0001})",
       f + "invalid \"body-timeout\" 1e-04: seconds above 0 expected"},
      {R"({"host": "10.0.0.999"})",
       f + "invalid \"host\" \"10.0.0.999\": an IPv4 address, [IPv6 address] or host name expected"},
      {R"({"log-file": " "})", f + "invalid \"log-file\" \"\": a value expected"},
      {R"({"port": 9000,})", f + "not JSON: a JSON object of settings expected"},
      {"port=9000", f + "not JSON: a JSON object of settings expected"},
      {"", f + "not JSON: a JSON object of settings expected"},
      {"\xEF\xBB\xBF{}", f + "not JSON: a JSON object of settings expected"},
      {"[]", f + "a JSON object of settings expected, not an array"},
      {"\"port\"", f + "a JSON object of settings expected, not a string"},
      {R"({"port": 9000, "padding": ")" + std::string(kMaxSettingsFile, ' ') + "\"}",
       f + "larger than 64 KiB: a JSON object of settings expected"},
      // Named by --config or CONFIG, a missing file is an error.
      {std::nullopt, f + "cannot be read: no such file"},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters because one row holds more than 64 KiB of padding.
    const std::string shown = c.text.value_or("(missing)").substr(0, 40);
    // The environment's bad value is no excuse: the file is read first and stops the start.
    ConfigResult r = readConfig(withSettingsFile({}, {{"WORKERS", "x"}}, c.text));
    ASSERT_TRUE(r.error) << shown;
    // An error in the file counts as fromFlag, so it is handled like a mistake on the command line
    // and unlike a bad variable.
    EXPECT_TRUE(r.error->fromFlag) << shown;
    EXPECT_EQ(r.error->text, c.error) << shown;
  }
  // A flag does not hide a file that is no settings file.
  ConfigResult r = readConfig(withSettingsFile({{"port", "9000"}}, {}, R"({"port": "x", "nope": 1})"));
  // The file has two faults. The unknown "nope" is reported although the bad port stands before
  // it, so the names are checked ahead of the values, and the valid --port does not spare the file
  // that check.
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text, f + "unknown member \"nope\": a flag's name without the dashes expected");
  ConfigInputs unreadable = withSettingsFile({}, {}, std::nullopt);
  // A given reason takes the place of "no such file" in the message, so that a file that exists
  // but cannot be read is not called missing.
  unreadable.settingsFile->unreadable = "a folder";
  EXPECT_EQ(readConfig(unreadable).error->text, f + "cannot be read: a folder");
}

// Only the choice of the path is tested here, not its content. A file that someone named is
// required, while the service's default one is not, so a service without a settings file can still
// start. A console has no default file. The variable's " c.json " is trimmed and resolved like
// other paths.
TEST(SettingsFile, IsChosenByFlagThenVariableThenTheServiceDefault) {
  const Environment data = {{"PROGRAMDATA", "/data"}};
  struct Case {
    std::vector<Flag> flags;
    Environment env;
    RunMode mode;
    std::optional<std::string> path;
    bool required;
  } cases[] = {
      {{}, {}, RunMode::console, std::nullopt, false},
      {{}, data, RunMode::service, "/data/TradingLiveLookup/config.json", false},
      {{}, {{"CONFIG", " c.json "}}, RunMode::console, "/srv/tll/c.json", true},
      {{{"config", "/etc/a.json"}}, {{"CONFIG", "c.json"}}, RunMode::service, "/etc/a.json", true},
  };
  for (const Case& c : cases) {
    std::optional<SettingsFileChoice> choice =
        settingsFileChoice(c.flags, c.env, c.mode, "/srv/tll");
    // Stops the test if a choice is there when none is expected or the other way round; after
    // that, a row without a path has nothing more to compare.
    ASSERT_EQ(choice.has_value(), c.path.has_value()) << c.path.value_or("none");
    if (!choice) continue;
    EXPECT_EQ(choice->path, *c.path);
    EXPECT_EQ(choice->required, c.required) << *c.path;
  }
  // The service's default file, missing, is no settings.
  ConfigResult r = readConfig(withSettingsFile({}, {}, std::nullopt, false));
  // The same missing file with `required` set is the error tested above.
  EXPECT_FALSE(r.error);
  // --config itself is read by the caller and passes readConfig by.
  EXPECT_FALSE(readConfig(withSettingsFile({{"config", "/etc/tll/config.json"}}, {}, "{}")).error);
}

// An install merges its flags into the settings file's existing text. Members keep their place and
// new ones go to the end: with port and accounts-file in the file, a new token-file comes last
// though its flag is given first. Numbers are written as numbers, "2.0" becoming 2, and relative
// paths are made absolute from the given directory. In the row with port twice, the later value
// 18092 takes the earlier one's place.
TEST(SettingsFile, InstallKeepsAddsOverridesAndRemovesSettings) {
  const char* path = "C:\\ProgramData\\TradingLiveLookup\\config.json";
  struct Case {
    std::optional<std::string> existing;
    std::vector<Flag> flags;
    std::string merged;
  } cases[] = {
      {std::nullopt, {}, "{}\n"},
      {std::nullopt,
       {{"port", "18091"}, {"accounts-file", "my accounts.json"}, {"body-timeout", "0.5"},
        {"idle-timeout", "2.0"}, {"watch-interval", "0"}, {"host", "127.0.0.1"}},
       "{\n  \"port\": 18091,\n  \"accounts-file\": \"/home/me/my accounts.json\",\n"
       "  \"body-timeout\": 0.5,\n  \"idle-timeout\": 2,\n  \"watch-interval\": 0,\n"
       "  \"host\": \"127.0.0.1\"\n}\n"},
      // A second install keeps what the first wrote, adds and overrides.
      {R"({"port": 18091, "accounts-file": "/home/me/my accounts.json"})",
       {{"token-file", "t.token"}, {"port", "9000"}},
       "{\n  \"port\": 9000,\n  \"accounts-file\": \"/home/me/my accounts.json\",\n"
       "  \"token-file\": \"/home/me/t.token\"\n}\n"},
      // An empty value removes a setting; one that is not there is no error.
      {R"({"port": 18091, "accounts-file": "/a.json"})",
       {{"accounts-file", ""}, {"log-file", " "}},
       "{\n  \"port\": 18091\n}\n"},
      // What a person wrote is kept as it was, even a member this build does not know (the
      // check after the merge then names it); a value given twice keeps the later.
      {"{\"port\":\"18091\",\"x\":[1,{\"y\":true}],\"port\":18092}", {},
       "{\n  \"port\": 18092,\n  \"x\": [1,{\"y\":true}]\n}\n"},
      // A value that is no number stays text, for the check to refuse.
      {std::nullopt, {{"port", "http"}}, "{\n  \"port\": \"http\"\n}\n"},
  };
  for (const Case& c : cases) {
    Result<std::string> merged = mergeInstallSettings(c.existing, path, c.flags, "/home/me");
    // Checked before the dereference below; the status gives the reason when the merge was
    // refused.
    ASSERT_TRUE(merged.ok()) << merged.status().text();
    EXPECT_EQ(*merged, c.merged) << c.existing.value_or("(none)");
    // What the install writes reads back as the settings given.
    EXPECT_TRUE(parseJson(*merged)) << *merged;
  }

  // The merge refuses only what it cannot merge: a text that is not a JSON object, and --config,
  // which would name another file than the one being written. Bad values pass through and are left
  // to the check that reads the result.
  struct Refusal {
    std::optional<std::string> existing;
    std::vector<Flag> flags;
    std::string error;
  } refusals[] = {
      {"{\"port\": ", {{"port", "9000"}},
       std::string(path) + ": not JSON: a JSON object of settings expected"},
      {"[1]", {}, std::string(path) + ": a JSON object of settings expected, not an array"},
      {std::nullopt, {{"config", "x.json"}},
       "--config: the service reads its settings from " + std::string(path) +
           "; give the settings as flags"},
  };
  for (const Refusal& c : refusals) {
    EXPECT_EQ(mergeInstallSettings(c.existing, path, c.flags, "/home/me").status().text(), c.error);
  }
}

// The merge and the check are two steps, and both are needed: mergeInstallSettings takes any host
// text without an error, and readConfig then finds the fault in the merged text.
TEST(SettingsFile, AnInstallIsCheckedAsTheServiceWillReadIt) {
  // The merged text, read as the service reads its file: a bad host fails now, not at start.
  for (const char* bad : {"10.0.0.999", "10.0.0", "1.2.3.4.5", "[::1", "::1", "a..b", "a b"}) {
    Result<std::string> merged = mergeInstallSettings(std::nullopt, "/c.json", {{"host", bad}}, "/");
    ASSERT_TRUE(merged.ok());
    ConfigResult r = readConfig(withSettingsFile({}, {}, *merged));
    ASSERT_TRUE(r.error) << bad;
    EXPECT_EQ(r.error->text, "/etc/tll/config.json: invalid \"host\" \"" + std::string(bad) +
                                 "\": an IPv4 address, [IPv6 address] or host name expected");
    // The same host given as a flag must fail as well, so that the file and the command line agree
    // on what a host is.
    ConfigResult flag = readConfig(posixInputs({{"host", bad}}));
    ASSERT_TRUE(flag.error) << bad;
    EXPECT_TRUE(flag.error->fromFlag);
  }
  // The accepted forms include a bracketed address with a zone, a name with an underscore and a
  // name that ends in a dot.
  for (const char* good : {"0.0.0.0", "127.0.0.1", "255.255.255.255", "[::1]", "[::]",
                           "[fe80::1%eth0]", "localhost", "vps-01.example.com", "host_1.lan."}) {
    EXPECT_FALSE(readConfig(posixInputs({{"host", good}})).error) << good;
  }
  // The variable is used as it stands, as PORT is: the listener refuses what it cannot use.
  EXPECT_FALSE(readConfig(posixInputs({}, {{"HOST", "10.0.0.999"}})).error);
}

// Mixes all the sources in service mode to see each origin named: a flag for workers, the file for
// the port, a variable for the host and defaults for the rest. For the token the list shows the
// path of its file and not the content.
TEST(SettingsFile, SettingsInForceNameTheirOriginAndShowFilesNotSecrets) {
  const std::string secret = "9bbf56cb39fd035cc2a4b1a6212bfe53";
  ConfigInputs in = withSettingsFile({{"workers", "2"}}, {{"HOST", "127.0.0.1"}},
                                     R"({"port": 18091, "token-file": "/etc/tll/t.token"})");
  in.mode = RunMode::service;
  in.environment["PROGRAMDATA"] = "/data";
  // Returns the secret for whatever path is asked. The lambda holds a reference to the local
  // string, which is fine as long as the inputs are used within this test.
  in.readFile = [&secret](const std::string&, std::size_t) { return secret + "\n"; };
  ConfigResult r = readConfig(in);
  ASSERT_FALSE(r.error) << r.error->text;
  const std::string text = settingsInForceText(r.inForce);
  // Each setting is listed once, including those nobody set, so the listing shows the whole state
  // and not just the changes.
  EXPECT_EQ(r.inForce.size(), settingsTable().size());
  // Each text includes the origin and the line break, so a longer value or another source would
  // not match. The interval is shown in seconds, 15, although the configuration holds
  // milliseconds.
  for (const char* line :
       {"host: 127.0.0.1 (environment)\n", "port: 18091 (config file)\n", "workers: 2 (flag)\n",
        "token-file: /etc/tll/t.token (config file)\n",
        "accounts-file: /data/TradingLiveLookup/accounts.json (default)\n",
        "log-file: /data/TradingLiveLookup/service.log (default)\n",
        "watch-interval: 15 (default)\n",
        "notify-url-file: none: events are not sent (default)\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  // Searches the whole listing, so the secret may not turn up under another setting either.
  EXPECT_EQ(text.find(secret), std::string::npos);
  // Position 0 means that the settings file comes first in the listing. Its origin is the default
  // because neither --config nor CONFIG named it.
  EXPECT_EQ(text.find("config: /etc/tll/config.json (default)\n"), 0u) << text;
  // Named by --config or CONFIG, the file shows where it was named.
  ConfigInputs named = withSettingsFile({}, {{"CONFIG", "c.json"}}, "{}");
  // The listing takes the path from CONFIG, resolved against the working directory, and not the
  // fixed path that withSettingsFile puts into the inputs.
  EXPECT_EQ(inForce(readConfig(named), "config").value, "/srv/tll/c.json");
  EXPECT_EQ(inForce(readConfig(named), "config").origin, SettingOrigin::environment);
}

}  // namespace
}  // namespace tll
