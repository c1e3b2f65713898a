// The program's inputs turned into one configuration record: the command line (what to do and
// its flags), the settings file and the environment, all passed in as plain values. Pure:
// nothing here reads the process's environment, its arguments, its working directory or a
// file; main and the service's start hand them over. Everything below takes the record.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/route.h"
#include "identity/journal_index.h"
#include "service/server_limits.h"
#include "service/service_settings.h"
#include "util/status.h"
#include "util/system.h"
#include "watch/notifier.h"

namespace tll {

using Environment = std::map<std::string, std::string>;

// What the command line asks for.
enum class Command {
  serve,             // no command: serve in the console
  help,              // --help
  version,           // --version
  serviceInstall,    // service install [flags]
  serviceUninstall,  // service uninstall
  serviceStart,      // service start
  serviceStop,       // service stop
  serviceStatus,     // service status
  serviceRun,        // service run [flags]: what the service manager starts
  tokenNew,          // token new FILE
};

// One flag as given, `--name=value` or `--name value`: its name without the dashes.
struct Flag {
  std::string name;
  std::string value;
};

struct CommandLine {
  Command command = Command::serve;
  std::vector<Flag> flags;  // in the order given
  Status error;             // one line naming the flag or word at fault; ok when usable
  std::string tokenFile;    // token new: the file to write
};

// Reads the arguments after the program's name. Flags may stand only where a command serves
// (no command, `service install`, `service run`); a flag given twice keeps its last value.
// `token new FILE` takes exactly the file. Errors: an unknown flag or command word, a flag
// without a value, a flag after a command that takes none, a missing or extra word.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// Where the program runs: the console, or under the service manager, whose defaults put the
// accounts file and the log in the service's own folder.
enum class RunMode { console, service };

// The service's own settings (service/service_settings.h), then what the program serves them
// with. Each comes from its flag, else the settings file (--config), else its environment
// variable, else its default:
//   baseDir        the working directory at start, or "."
//   accountsFile   --accounts-file, ACCOUNTS_FILE
//   host, port     --host, HOST; --port, PORT
//   discovery      --discovery, DISCOVERY; --tool-timeout
//   allowedHosts   --allowed-hosts, ALLOWED_HOSTS
//   scrapeToken    the trimmed content of --token-file, TOKEN_FILE, read at start: what opens
//                  /terminals and /metrics to other machines
struct Config : ServiceSettings {
  ServerLimits
      limits;  // the timeouts, --max-connections, --max-peer-heads, --workers, --io-threads
  std::optional<std::string> logFile;  // --log-file, LOG_FILE; none on a console
  // --watch-interval, WATCH_INTERVAL: from one pass of the watcher to the next; 0 (the console's
  // default) watches nothing, the service watches every 15 seconds.
  std::chrono::milliseconds watchInterval{0};
  std::optional<std::string> eventsFile;  // --events-file, EVENTS_FILE; none on a console
  // --notify-url-file, NOTIFY_URL_FILE: the file whose first line is the webhook every event is
  // sent to, read at start. The URL is a secret like the token: errors name the file.
  std::optional<std::string> notifyUrlFile;
  std::optional<WebhookUrl> notifyUrl;
  // --probe-interval, PROBE_INTERVAL: from one measurement of a trading server's round trip to
  // the next; 0 (the default) sends nothing to the servers. Measures the servers the watcher
  // sees, so only while it runs.
  std::chrono::milliseconds probeInterval{0};
  // --latency-alert-ms, LATENCY_ALERT_MS: the round trip above which a server's measurements
  // give latency_high; 0 (the default): no latency events.
  double latencyAlertMs = 0;
  // --journal-index-files, JOURNAL_INDEX_FILES; --journal-index-mib, JOURNAL_INDEX_MIB: the
  // journal files the index keeps what they said of, and its memory (identity/journal_index.h).
  // 0 files: no index, every journal read afresh.
  std::size_t journalIndexFiles = kDefaultJournalIndexFiles;
  std::size_t journalIndexBytes = kDefaultJournalIndexBytes;
};

// A token file's secret, trimmed, is at least this long.
inline constexpr std::size_t kMinTokenLength = 16;
// A token file is read whole at start; it holds one secret (`token new` writes 65 bytes), and a
// larger file is refused as one that cannot be read.
inline constexpr std::size_t kMaxTokenFile = 64 << 10;
// The same for the webhook's file, which holds one URL.
inline constexpr std::size_t kMaxNotifyUrlFile = 64 << 10;
// The settings file is read whole at start and at every install; it holds a few dozen short
// members, and a larger file is refused as one that is no settings file.
inline constexpr std::size_t kMaxSettingsFile = 64 << 10;
// A watch interval of 0 turns watching off; any other is at least this: a pass runs the tools.
inline constexpr std::chrono::milliseconds kMinWatchInterval{1000};
inline constexpr std::chrono::milliseconds kServiceWatchInterval{15000};
// A probe interval of 0 turns probing off; any other is at least this: a measurement sends three
// handshakes to the broker.
inline constexpr std::chrono::milliseconds kMinProbeInterval{1000};
// The latency alert is at most this many milliseconds, a minute.
inline constexpr std::size_t kMaxLatencyAlertMs = 60000;
// The journal index's settings: at most this many files, and this many MiB.
inline constexpr std::size_t kMaxJournalIndexFilesSetting = 1 << 22;
// (2,048 MiB where a size has 32 bits, so that the bytes still fit in one.)
inline constexpr std::size_t kMaxJournalIndexMibSetting =
    sizeof(std::size_t) >= 8 ? 1 << 14 : 1 << 11;

// Why the inputs make no usable record. A bad flag or settings file ends the program before
// anything is printed (exit status 2); a bad environment value is a serving failure as it
// always was: the start lines, then the error line (exit status 1).
struct ConfigError {
  // `invalid NAME "value": what was expected`, NAME the flag or variable; for the settings file
  // `FILE: invalid "member" value: what was expected` and the like, one line naming the file
  std::string text;
  bool fromFlag = false;  // true for a flag and for the settings file
};

// Where a setting in force came from.
enum class SettingOrigin { defaultValue, environment, settingsFile, flag };

// A setting in force as a person reads it: its value as given (paths made absolute), or its
// default. A file setting shows the file, never what the file holds.
struct SettingInForce {
  std::string_view name;  // the flag's name without the dashes
  std::string value;
  SettingOrigin origin = SettingOrigin::defaultValue;
};

struct ConfigResult {
  Config config;  // every setting read before the error, defaults for the rest
  std::optional<ConfigError> error;
  std::vector<SettingInForce> inForce;  // in the order of settingsTable(), --config first
};

// The settings file to read: its path, and whether its absence is an error (named by --config
// or CONFIG) or means no settings (the service's default).
struct SettingsFileChoice {
  std::string path;
  bool required = true;
};

// The settings file as read: its bytes, or nothing when it does not exist, or the reason it
// cannot be read (no permission, a directory, larger than kMaxSettingsFile).
struct SettingsFile {
  std::string path;
  bool required = true;
  std::optional<std::string> text;
  std::optional<std::string> unreadable;  // why it exists but cannot be read
};

// What the record is made from besides the flags and the environment.
struct ConfigInputs {
  std::vector<Flag> flags;
  Environment environment;
  std::optional<std::string> workingDirectory;  // nothing when the system could not say
  RunMode mode = RunMode::console;
  bool nativeRouteAvailable = false;
  // The settings file chosen by settingsFileChoice, read; nothing when none is chosen.
  std::optional<SettingsFile> settingsFile;
  // Reads a file named by a setting (the token file), of at most `limit` bytes; nothing when it
  // cannot be read or is larger.
  std::function<std::optional<std::string>(const std::string& path, std::size_t limit)> readFile =
      [](const std::string& path, std::size_t limit) { return readWholeFile(path, limit); };
};

// The record: for each setting its flag, else its member in the settings file, else its
// environment variable (trimmed; empty counts as unset), else its default. The settings file is
// a JSON object whose members are the flags' names without the dashes: a number setting takes a
// JSON number or a string holding one, any other a string. An unknown member, a value of
// another type, a file that is not a JSON object, one larger than kMaxSettingsFile, and a
// required one that is missing or cannot be read are errors naming the file (fromFlag: they
// end the program before it serves). Relative paths are taken from the working directory. In
// service mode the accounts file, the log and the events file default to the service's folder
// (serviceFolder), and the watcher runs every kServiceWatchInterval. The first
// unusable value, flags before the environment, is the error; settings are read in the order
// of settingsTable(). The token file is read here: one that cannot be read or is larger than
// kMaxTokenFile, whose trimmed content is shorter than kMinTokenLength, or which holds white
// space or a control character inside (no client could send it: sendableAsBearerToken of
// service/scrape_access.h) is an unusable value (its text never shows). So is a webhook file
// that cannot be read, is larger than kMaxNotifyUrlFile, or whose first line (trimmed) is no URL
// (parseWebhookUrl) or one this build cannot send to (webhookRefusal).
ConfigResult readConfig(const ConfigInputs& inputs);

// The settings file for these flags and this environment: --config, else CONFIG, else in service
// mode config.json in the service's folder (not required); nothing on a console without either.
// A relative path is taken from the working directory.
std::optional<SettingsFileChoice> settingsFileChoice(const std::vector<Flag>& flags,
                                                     const Environment& environment, RunMode mode,
                                                     std::string_view workingDirectory);

// The settings file's text after `service install` with these flags: the members already there
// kept in their order, each flag's setting added or replaced, and a flag with an empty value
// removing its setting. Paths are made absolute from the working directory the install ran in
// (the service manager starts the service elsewhere); numbers are written as JSON numbers. One
// member a line, ending in a line break. `existing` is the file's text, nothing when there is
// none. Fails, naming `path`, when the existing text is not a JSON object, and for --config (the
// service reads the file at `path`) or an unknown flag; the values are not checked here
// (readConfig checks the result).
Result<std::string> mergeInstallSettings(const std::optional<std::string>& existing,
                                         std::string_view path, const std::vector<Flag>& flags,
                                         std::string_view workingDirectory);

// The settings in force, one a line: "name: value (origin)".
std::string settingsInForceText(const std::vector<SettingInForce>& settings);

// The service's own folder: %ProgramData%\TradingLiveLookup, from the environment's PROGRAMDATA
// (C:\ProgramData when unset).
std::string serviceFolder(const Environment& environment);

// A duration in seconds, decimal with up to three fraction digits ("30", "0.5"), above zero and
// at most a day. Nothing for any other text.
std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text);

// A whole number in decimal digits from `min` to `max`. Nothing for any other text.
std::optional<std::size_t> parseCount(std::string_view text, std::size_t min, std::size_t max);

// One setting as --help shows it.
struct SettingInfo {
  std::string_view flag;         // without the dashes
  std::string_view variable;     // its environment variable
  std::string_view defaultText;  // as a person reads it
  std::string_view meaning;
};
const std::vector<SettingInfo>& settingsTable();

// The text of --help, ending in a line break.
std::string helpText(std::string_view programName);

}  // namespace tll
