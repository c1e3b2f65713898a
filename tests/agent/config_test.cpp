#include "agent/config.h"

#include <gtest/gtest.h>

namespace tll {
namespace {

using std::chrono::milliseconds;

ConfigInputs posixInputs(std::vector<Flag> flags, Environment env = {}) {
  ConfigInputs in;
  in.flags = std::move(flags);
  in.environment = std::move(env);
  in.workingDirectory = "/srv/tll";
  return in;
}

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
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    CommandLine line = parseCommandLine(c.args);
    EXPECT_TRUE(line.error.ok()) << shown << line.error.text();
    EXPECT_EQ(line.command, c.command) << shown;
    ASSERT_EQ(line.flags.size(), c.flags.size()) << shown;
    for (std::size_t i = 0; i < c.flags.size(); ++i) {
      EXPECT_EQ(line.flags[i].name, c.flags[i].first) << shown;
      EXPECT_EQ(line.flags[i].value, c.flags[i].second) << shown;
    }
  }
}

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
    EXPECT_EQ(parseCommandLine(c.args).error.text(), c.error) << c.args[0];
  }
}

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

  ConfigInputs unknownDir = posixInputs({});
  unknownDir.workingDirectory.reset();
  unknownDir.nativeRouteAvailable = true;
  ConfigResult u = readConfig(unknownDir);
  EXPECT_EQ(u.config.accountsFile, "accounts.json");
  EXPECT_EQ(u.config.discovery.route, DiscoveryRoute::native);
}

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
    ConfigResult r = readConfig(posixInputs({c.flag}, {{"WORKERS", "nope"}}));
    ASSERT_TRUE(r.error) << c.flag.name;
    EXPECT_TRUE(r.error->fromFlag) << c.flag.name;
    EXPECT_EQ(r.error->text, c.error);
  }
}

TEST(Config, TheFirstBadVariableIsAServingFailure) {
  ConfigResult r = readConfig(posixInputs(
      {}, {{"DISCOVERY", "wmi"}, {"WORKERS", "0"}, {"BODY_TIMEOUT", "abc"}, {"PORT", "7000"}}));
  ASSERT_TRUE(r.error);
  EXPECT_FALSE(r.error->fromFlag);
  EXPECT_EQ(r.error->text, "invalid BODY_TIMEOUT \"abc\": seconds above 0 expected");
  EXPECT_EQ(r.config.port, "7000");  // the start line still shows the port

  ConfigResult route = readConfig(posixInputs({}, {{"DISCOVERY", " wmi "}}));
  ASSERT_TRUE(route.error);
  EXPECT_EQ(route.error->text, "invalid DISCOVERY \"wmi\": native or tools expected");
  // PORT is used as it stands, as ever: the listener refuses what it cannot use.
  EXPECT_FALSE(readConfig(posixInputs({}, {{"PORT", "http"}})).error);
}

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

  in.flags = {{"accounts-file", "/etc/a.json"}, {"log-file", "/var/log/x.log"}};
  r = readConfig(in);
  EXPECT_EQ(r.config.accountsFile, "/etc/a.json");
  EXPECT_EQ(r.config.logFile, "/var/log/x.log");
}

TEST(Config, ServiceCommandLineKeepsTheFlagsWithAbsolutePaths) {
  std::vector<std::string> args = serviceRunArguments(
      {{"port", " 9000"}, {"accounts-file", "conf/a.json"}, {"log-file", "/var/x.log"},
       {"allowed-hosts", "a b"}},
      "/home/me");
  EXPECT_EQ(args, (std::vector<std::string>{"--port=9000", "--accounts-file=/home/me/conf/a.json",
                                            "--log-file=/var/x.log", "--allowed-hosts=a b"}));
}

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
  for (const char* bad : {"", "0", "0.0", "0.0001", "-1", "+1", "1.", ".5", "1e3", "abc", "1 s",
                          "86400.001", "9999999", " 1"}) {
    EXPECT_FALSE(parseSeconds(bad)) << bad;
  }
}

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
  ConfigResult blank = readConfig(posixInputs({}, {{"BODY_TIMEOUT", " \t"}, {"PORT", "\xc2\xa0"}}));
  ASSERT_FALSE(blank.error);
  EXPECT_EQ(blank.config.limits.bodyTimeout, milliseconds(30000));
  EXPECT_EQ(blank.config.port, "8080");

  ConfigResult r = readConfig(posixInputs(
      {}, {{"HEADER_TIMEOUT", " 2 "}, {"BODY_TIMEOUT", "0.25"}, {"IDLE_TIMEOUT", "\n5\n"},
           {"TOOL_TIMEOUT", "1.5"}, {"MAX_CONNECTIONS", " 100"}, {"WORKERS", "3 "},
           {"MAX_PEER_HEADS", "12"}, {"IO_THREADS", "3"}, {"HOST", " [::1] "}, {"PORT", " 9000 "}}));
  ASSERT_FALSE(r.error);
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
  EXPECT_EQ(bad.config.limits.idleTimeout, milliseconds(60000));
  bad = readConfig(posixInputs({}, {{"WORKERS", "0"}}));
  EXPECT_EQ(bad.error->text, "invalid WORKERS \"0\": a number from 1 to 256 expected");
  bad = readConfig(posixInputs({}, {{"IO_THREADS", "65"}}));
  EXPECT_EQ(bad.error->text, "invalid IO_THREADS \"65\": a number from 1 to 64 expected");
  EXPECT_EQ(readConfig(posixInputs({}, {})).config.limits.ioThreads, 0u);  // one per core
}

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
  in.readFile = [files = std::move(files)](const std::string& path,
                                           std::size_t limit) -> std::optional<std::string> {
    auto it = files.find(path);
    if (it == files.end() || it->second.size() > limit) return std::nullopt;
    return it->second;
  };
  return in;
}

TEST(Config, TheTokenFileGivesItsTrimmedSecret) {
  const std::string secret = "9b1f0c2d3e4a5b6c7d8e9f0a1b2c3d4e";
  ConfigResult none = readConfig(withFiles({}, {}, {}));
  EXPECT_FALSE(none.error);
  EXPECT_FALSE(none.config.scrapeToken);

  // A relative path is taken from the working directory; the file's line break is not part of
  // the secret; the flag wins over the variable.
  ConfigResult r = readConfig(withFiles({{"token-file", "conf/t"}}, {{"TOKEN_FILE", "/x"}},
                                        {{"/srv/tll/conf/t", "  " + secret + "\r\n"}}));
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.config.scrapeToken, secret);
  r = readConfig(withFiles({}, {{"TOKEN_FILE", " /etc/t "}}, {{"/etc/t", "0123456789abcdef"}}));
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.config.scrapeToken, "0123456789abcdef");  // 16 characters are enough
  // Any byte a header carries inside a token: punctuation, and bytes from 0x80 on.
  const std::string odd = "a/b+c=d~e.f_g-h:i\xC3\xA9\xFF";
  r = readConfig(withFiles({}, {{"TOKEN_FILE", "/etc/t"}}, {{"/etc/t", odd + "\n"}}));
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.config.scrapeToken, odd);
  // The service manager starts the service elsewhere: the installed path is absolute.
  EXPECT_EQ(serviceRunArguments({{"token-file", "conf/t"}}, "/home/me"),
            (std::vector<std::string>{"--token-file=/home/me/conf/t"}));
}

TEST(Config, AnUnusableTokenFileEndsTheStartWithoutShowingIt) {
  const std::string inside =
      "the secret holds white space or a control character, which a bearer token cannot carry";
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
    ConfigResult flag = readConfig(withFiles({{"token-file", c.path}}, {}, files));
    ASSERT_TRUE(flag.error) << c.path;
    EXPECT_TRUE(flag.error->fromFlag);
    EXPECT_EQ(flag.error->text, "invalid --token-file \"" + std::string(c.path) + "\": " + c.expected);
    EXPECT_FALSE(flag.config.scrapeToken);

    ConfigResult variable = readConfig(withFiles({}, {{"TOKEN_FILE", c.path}}, files));
    ASSERT_TRUE(variable.error) << c.path;
    EXPECT_FALSE(variable.error->fromFlag);
    EXPECT_EQ(variable.error->text,
              "invalid TOKEN_FILE \"" + std::string(c.path) + "\": " + c.expected);
    EXPECT_EQ(variable.error->text.find("secret-of"), std::string::npos);
  }
}

TEST(Config, HelpNamesEveryFlagWithItsVariable) {
  std::string help = helpText("tll");
  for (const SettingInfo& s : settingsTable()) {
    EXPECT_NE(help.find("--" + std::string(s.flag) + " (" + std::string(s.variable) + ")"),
              std::string::npos)
        << s.flag;
  }
  EXPECT_EQ(settingsTable().size(), 20u);
}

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
  service.flags = {{"watch-interval", "0"}, {"events-file", "ev/e.jsonl"}};
  r = readConfig(service);
  EXPECT_EQ(r.config.watchInterval, milliseconds(0));
  EXPECT_EQ(r.config.eventsFile, "/srv/tll/ev/e.jsonl");

  r = readConfig(posixInputs({{"watch-interval", "2.5"}}, {{"WATCH_INTERVAL", "7"}}));
  EXPECT_EQ(r.config.watchInterval, milliseconds(2500));
  r = readConfig(posixInputs({}, {{"WATCH_INTERVAL", " 1 "}, {"EVENTS_FILE", "/var/e"}}));
  EXPECT_EQ(r.config.watchInterval, milliseconds(1000));
  EXPECT_EQ(r.config.eventsFile, "/var/e");

  for (const char* bad : {"0.5", "-1", "1s", "0.0", "86401", "ten"}) {
    ConfigResult flag = readConfig(posixInputs({{"watch-interval", bad}}));
    ASSERT_TRUE(flag.error) << bad;
    EXPECT_TRUE(flag.error->fromFlag);
    EXPECT_EQ(flag.error->text, "invalid --watch-interval \"" + std::string(bad) +
                                    "\": 0 (off) or seconds from 1 expected");
  }
}

TEST(Config, TheJournalIndexHasItsBoundsAndZeroFilesTurnsItOff) {
  ConfigResult r = readConfig(posixInputs({}));
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.config.journalIndexFiles, kDefaultJournalIndexFiles);
  EXPECT_EQ(r.config.journalIndexBytes, kDefaultJournalIndexBytes);
  r = readConfig(posixInputs({{"journal-index-files", "0"}},
                             {{"JOURNAL_INDEX_FILES", "5"}, {"JOURNAL_INDEX_MIB", "3"}}));
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.config.journalIndexFiles, 0u);
  EXPECT_EQ(r.config.journalIndexBytes, std::size_t{3} << 20);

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

TEST(Config, TheWebhookFileGivesItsFirstLineAndNeverShowsIt) {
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
    ConfigResult flag = readConfig(withFiles({{"notify-url-file", c.path}}, {}, files));
    ASSERT_TRUE(flag.error) << c.path;
    EXPECT_TRUE(flag.error->fromFlag);
    EXPECT_EQ(flag.error->text,
              "invalid --notify-url-file \"" + std::string(c.path) + "\": " + c.expected);
    ConfigResult variable = readConfig(withFiles({}, {{"NOTIFY_URL_FILE", c.path}}, files));
    ASSERT_TRUE(variable.error) << c.path;
    EXPECT_EQ(variable.error->text,
              "invalid NOTIFY_URL_FILE \"" + std::string(c.path) + "\": " + c.expected);
    EXPECT_EQ(variable.error->text.find("secret-path"), std::string::npos);
    EXPECT_FALSE(variable.config.notifyUrl);
  }

  // An https URL where this build cannot send to one is refused at start, in the same form.
  const std::optional<WebhookUrl> https = parseWebhookUrl("https://127.0.0.1/secret-path");
  ASSERT_TRUE(https);
  ConfigResult tls = readConfig(
      withFiles({{"notify-url-file", "/w/tls"}}, {}, {{"/w/tls", "https://127.0.0.1/secret-path"}}));
  if (std::optional<std::string> refusal = webhookRefusal(*https)) {
    ASSERT_TRUE(tls.error);
    EXPECT_EQ(tls.error->text, "invalid --notify-url-file \"/w/tls\": " + *refusal);
    EXPECT_EQ(tls.error->text.find("secret-path"), std::string::npos);
  } else {
    EXPECT_FALSE(tls.error);
  }
}

}  // namespace
}  // namespace tll
