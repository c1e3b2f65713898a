/*
 * Builds one configuration record from the parsed flags, a settings file and the environment, with
 * a single table saying how a value of each setting is checked and stored. parseCommandLine only
 * splits the arguments into a command and name-value pairs; the values are judged later, in
 * readConfig. That function lays down the defaults for the run mode, then applies the flags, the
 * settings file and the environment in this order, the strongest first. A list of settings in
 * force runs parallel to the table, and its origin marks are what keep a weaker source from
 * overwriting a stronger one. The help text is printed from the same table, so a new row there
 * reaches parsing and help together.
 */
#include "agent/config.h"

#include <algorithm>
#include <utility>

#include "agent/setting_table.h"
#include "service/host_rule.h"
#include "service/scrape_access.h"
#include "util/native_path.h"
#include "util/text.h"

namespace tll {
namespace {

constexpr std::string_view kServiceFolderName = "TradingLiveLookup";

// A host the listener can use without asking a name server first whether it exists: an IPv4
// address in four decimal parts, an IPv6 address in brackets, or a host name of letters,
// digits, hyphens and underscores in dot-separated labels. "10.0.0.999" is none of them (a
// name server would be asked for it as a name, and finds nothing).
bool usableListenHost(std::string_view host) {
  // An opening bracket commits the text to the IPv6 form: whatever fails below is refused here and
  // is not tried again as a name.
  if (host.starts_with('[')) {
    // The shortest address that can stand in brackets is "[::]", four characters.
    if (host.size() < 4 || !host.ends_with(']')) return false;
    const std::string_view inside = host.substr(1, host.size() - 2);
    // Without a '%' the search gives npos and substr keeps the whole text. "[fe80::1%eth0]" leaves
    // "fe80::1" to check; the zone's own characters are not looked at.
    const std::string_view address = inside.substr(0, inside.find('%'));  // a zone may follow
    if (address.find(':') == std::string_view::npos) return false;
    return std::all_of(address.begin(), address.end(), [](char c) {
      return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    });
  }
  // 253 characters is the longest a DNS name can be in text form.
  if (host.empty() || host.size() > 253) return false;
  // The labels are views into `host`, so nothing is copied. Empty labels are kept on purpose:
  // "a..b" gives "a", "" and "b", and the empty one fails the check at the end.
  std::vector<std::string_view> labels;
  for (std::size_t from = 0;;) {
    const std::size_t dot = host.find('.', from);
    labels.push_back(host.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  const bool numeric =
      std::all_of(host.begin(), host.end(), [](char c) { return isDigit(c) || c == '.'; });
  // Text of digits and dots alone has to be a full IPv4 address and never reaches the name rules,
  // which would accept its labels. "1.2.3" has three labels and is refused; so is "1.2.3.4.",
  // whose closing dot makes a fifth, empty label.
  if (numeric) {
    return labels.size() == 4 && std::all_of(labels.begin(), labels.end(), [](auto label) {
             // The length limit works beside the range: "0001" has a value below 255 but four
             // digits, and is refused.
             const std::optional<std::uint64_t> n = parseDigits(label);
             return label.size() <= 3 && n && *n <= 255;
           });
  }
  // Only one empty label is taken off, so "example.." still ends in an empty label and fails
  // below.
  if (labels.size() > 1 && labels.back().empty()) labels.pop_back();  // "name.example."
  return std::all_of(labels.begin(), labels.end(), [](std::string_view label) {
    return !label.empty() && label.size() <= 63 &&
           std::all_of(label.begin(), label.end(), [](char c) {
             return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                    c == '_';
           });
  });
}

// Writes `into` only when the text is usable, so a failed setting leaves the earlier value or
// default in the record. The error does not name the setting, because applySetting puts the name
// and value in front.
Status durationInto(std::chrono::milliseconds& into, const std::string& v) {
  auto value = parseSeconds(v);
  if (!value) return Status::Error("seconds above 0 expected");
  into = *value;
  return Status::Ok();
}

// Stores a count from 1 to `max`; zero is refused, so a setting where 0 means off cannot use this.
// The cast is lossless only while `max` fits in T, which a new caller has to see to. As with
// durations, `into` is untouched on failure.
template <typename T>
Status countInto(T& into, const std::string& v, std::size_t max) {
  auto value = parseCount(v, 1, max);
  if (!value) return Status::Error("a number from 1 to " + std::to_string(max) + " expected");
  into = static_cast<T>(*value);
  return Status::Ok();
}

}  // namespace

// The table is built at the first call and does not change afterwards, so pointers and references
// to its rows stay valid until the program ends; findSetting and indexOf depend on that. The order
// of the rows counts too: it is the order of the help text, of the settings in force and of
// reading the environment, and so decides which of two bad variables is reported.
const std::vector<Setting>& settings() {
  // A row holds the texts for help, the function that stores a value, an optional stricter check
  // for flags (nullptr for none), whether the value is a path, and the kind of value. Parts left
  // out at the end take the defaults of Setting.
  static const std::vector<Setting> table = {
      {{kConfigFlag, "CONFIG", "none on a console; config.json in the service's folder",
        "a JSON file of settings named as the flags without the dashes"},
       [](Config&, const std::string&, const ConfigInputs&) {
         return Status::Ok();  // read before the others: settingsFileChoice
       },
       nullptr,
       true},
      {{"host", "HOST", "0.0.0.0", "the address to listen on; [::1] for IPv6"},
       [](Config& c, const std::string& v, const ConfigInputs&) -> Status {
         c.host = v;
         return Status::Ok();
       },
       [](Config&, const std::string& v, const ConfigInputs&) -> Status {
         // This check runs for a value applySetting is told came from a flag. An environment value
         // goes straight to the storing function above and is kept as given.
         if (!usableListenHost(v))
           return Status::Error("an IPv4 address, [IPv6 address] or host name expected");
         return Status::Ok();
       }},
      {{"port", "PORT", "8080", "the TCP port to listen on"},
       [](Config& c, const std::string& v, const ConfigInputs&) -> Status {
         c.port = v;
         return Status::Ok();
       },
       [](Config&, const std::string& v, const ConfigInputs&) -> Status {
         // The parsed number is used for the check alone and then dropped, since the record keeps
         // the port as text: "00080" passes and is stored with its zeros.
         if (!parseCount(v, 1, 65535)) return Status::Error("a port from 1 to 65535 expected");
         return Status::Ok();
       },
       false,
       ValueKind::count},
      {{"accounts-file", "ACCOUNTS_FILE", "accounts.json in the working directory",
        "the accounts file, read afresh for every lookup"},
       [](Config& c, const std::string& v, const ConfigInputs& in) -> Status {
         // The path is made absolute while the record is built, from the working directory in the
         // inputs, so what is stored does not depend on a later change of directory.
         c.accountsFile = nativeAbsolute(baseDirOf(in), v);
         return Status::Ok();
       },
       nullptr,
       true},
      {{"header-timeout", "HEADER_TIMEOUT", "30", "seconds for a request head to arrive"},
       [](Config& c, const std::string& v, const ConfigInputs&) {
         return durationInto(c.limits.headerTimeout, v);
       },
       nullptr,
       false,
       ValueKind::seconds},
      {{"body-timeout", "BODY_TIMEOUT", "30", "seconds between two pieces of a request body"},
       [](Config& c, const std::string& v, const ConfigInputs&) {
         return durationInto(c.limits.bodyTimeout, v);
       },
       nullptr,
       false,
       ValueKind::seconds},
      {{"idle-timeout", "IDLE_TIMEOUT", "60", "seconds a kept-alive connection may stay idle"},
       [](Config& c, const std::string& v, const ConfigInputs&) {
         return durationInto(c.limits.idleTimeout, v);
       },
       nullptr,
       false,
       ValueKind::seconds},
      {{"tool-timeout", "TOOL_TIMEOUT", "30", "seconds each run of a system tool may take"},
       [](Config& c, const std::string& v, const ConfigInputs&) {
         return durationInto(c.discovery.toolTimeout, v);
       },
       nullptr,
       false,
       ValueKind::seconds},
      {{"max-connections", "MAX_CONNECTIONS", "10000", "open connections at most"},
       [](Config& c, const std::string& v, const ConfigInputs&) {
         return countInto(c.limits.maxConnections, v, ServerLimits::kMaxConnectionsSetting);
       },
       nullptr,
       false,
       ValueKind::count},
      {{"max-peer-heads", "MAX_PEER_HEADS", "256",
        "unfinished request heads one remote address may hold"},
       [](Config& c, const std::string& v, const ConfigInputs&) {
         return countInto(c.limits.maxPeerHeads, v, ServerLimits::kMaxConnectionsSetting);
       },
       nullptr,
       false,
       ValueKind::count},
      {{"workers", "WORKERS", "8", "lookups answered at once"},
       [](Config& c, const std::string& v, const ConfigInputs&) {
         return countInto(c.limits.workers, v, ServerLimits::kMaxWorkersSetting);
       },
       nullptr,
       false,
       ValueKind::count},
      {{"io-threads", "IO_THREADS", "one per core, at most 4",
        "threads that read requests and write answers"},
       [](Config& c, const std::string& v, const ConfigInputs&) {
         return countInto(c.limits.ioThreads, v, ServerLimits::kMaxIoThreadsSetting);
       },
       nullptr,
       false,
       ValueKind::count},
      {{"discovery", "DISCOVERY", "native on Windows, else tools",
        "how the machine is asked: native or tools"},
       [](Config& c, const std::string& v, const ConfigInputs& in) -> Status {
         // The inputs say whether the native route exists here, so the choice depends on the
         // platform as well as on the word given. A refusal is passed on with its own text and
         // leaves the route as it was.
         Result<DiscoveryRoute> route = chooseDiscoveryRoute(v, in.nativeRouteAvailable);
         if (!route.ok()) return route.status();
         c.discovery.route = *route;
         return Status::Ok();
       }},
      {{"allowed-hosts", "ALLOWED_HOSTS", "none",
        "DNS names, comma-separated, that may read /terminals and /metrics"},
       [](Config& c, const std::string& v, const ConfigInputs&) -> Status {
         // There is no error path: the parser returns a list, not a status, and this list replaces
         // the one in the record as a whole.
         c.allowedHosts = parseAllowedHosts(v);
         return Status::Ok();
       }},
      {{"log-file", "LOG_FILE", "none on a console; service.log in the service's folder",
        "a file that the start, stop and error lines are appended to"},
       [](Config& c, const std::string& v, const ConfigInputs& in) -> Status {
         c.logFile = nativeAbsolute(baseDirOf(in), v);
         return Status::Ok();
       },
       nullptr,
       true},
      {{"token-file", "TOKEN_FILE", "none: /terminals and /metrics answer this machine only",
        "a file holding the secret that other machines send as a bearer token"},
       [](Config& c, const std::string& v, const ConfigInputs& in) -> Status {
         // The file is read through the function in the inputs, so a caller can supply the content
         // without a disk. This happens once, while the record is built: a token changed in the
         // file later has no effect on this record.
         std::optional<std::string> content =
             in.readFile(nativeAbsolute(baseDirOf(in), v), kMaxTokenFile);
         if (!content) {
           return Status::Error("the file cannot be read or is larger than " +
                                std::to_string(kMaxTokenFile >> 10) + " KiB");
         }
         // Trimming keeps a line break at the end of the file out of the secret. The result is a
         // view into `content`, which has to stay alive until the copy into the record below.
         std::string_view secret = trimSpace(*content);
         if (secret.empty()) return Status::Error("the file is empty");
         // The length is counted in bytes after trimming, so padding with blanks does not help a
         // short secret. This message and the others here describe the problem without quoting the
         // secret; the value applySetting adds in front is the file's path.
         if (secret.size() < kMinTokenLength) {
           return Status::Error("a secret of at least " + std::to_string(kMinTokenLength) +
                                " characters expected in the file");
         }
         if (!sendableAsBearerToken(secret)) {
           return Status::Error(
               "the secret holds white space or a control character, which a bearer token "
               "cannot carry");
         }
         c.scrapeToken = std::string(secret);
         return Status::Ok();
       },
       nullptr,
       true},
      {{"watch-interval", "WATCH_INTERVAL", "0 (off) on a console; 15 as a service",
        "seconds between two passes of the watcher, which keeps the terminals' events; 0: off"},
       [](Config& c, const std::string& v, const ConfigInputs&) -> Status {
         // Off has to be recognised before parsing, because parseSeconds gives nothing for zero.
         // Only the exact text "0" means off: "0.0" goes on to the parser and is an error.
         if (v == "0") {
           c.watchInterval = std::chrono::milliseconds(0);
           return Status::Ok();
         }
         auto value = parseSeconds(v);
         // "0.5" parses to 500 ms and is refused here as below the minimum. The upper limit of one
         // day comes from parseSeconds.
         if (!value || *value < kMinWatchInterval)
           return Status::Error("0 (off) or seconds from 1 expected");
         c.watchInterval = *value;
         return Status::Ok();
       },
       nullptr,
       false,
       ValueKind::seconds},
      {{"events-file", "EVENTS_FILE", "none on a console; events.jsonl in the service's folder",
        "a file the watcher's events are appended to and read back from at start"},
       [](Config& c, const std::string& v, const ConfigInputs& in) -> Status {
         c.eventsFile = nativeAbsolute(baseDirOf(in), v);
         return Status::Ok();
       },
       nullptr,
       true},
      {{"notify-url-file", "NOTIFY_URL_FILE", "none: events are not sent",
        "a file whose first line is a webhook URL that every event is posted to"},
       [](Config& c, const std::string& v, const ConfigInputs& in) -> Status {
         const std::string path = nativeAbsolute(baseDirOf(in), v);
         std::optional<std::string> content = in.readFile(path, kMaxNotifyUrlFile);
         if (!content) {
           return Status::Error("the file cannot be read or is larger than " +
                                std::to_string(kMaxNotifyUrlFile >> 10) + " KiB");
         }
         // When the file has no line break, find gives npos and min turns that into the file's
         // full length, so a single unterminated line is read whole. Text after the first line is
         // ignored.
         const std::string_view firstLine = trimSpace(
             std::string_view(*content).substr(0, std::min(content->find('\n'), content->size())));
         std::optional<WebhookUrl> url = parseWebhookUrl(firstLine);
         if (!url) return Status::Error("an http or https URL expected on the file's first line");
         // A URL can be well formed and still be one that cannot be sent to; this second question
         // has its own message.
         if (std::optional<std::string> refusal = webhookRefusal(*url))
           return Status::Error(*refusal);
         // The path and the URL are stored together and only after both checks, so a failure does
         // not leave one without the other.
         c.notifyUrlFile = path;
         c.notifyUrl = std::move(url);
         return Status::Ok();
       },
       nullptr,
       true},
      {{"probe-interval", "PROBE_INTERVAL", "0 (off)",
        "seconds between two measurements of each trading server's round trip (three TCP "
        "handshakes sent to the broker; 60 suits a VPS); needs the watcher; 0: off"},
       [](Config& c, const std::string& v, const ConfigInputs&) -> Status {
         if (v == "0") {
           c.probeInterval = std::chrono::milliseconds(0);
           return Status::Ok();
         }
         auto value = parseSeconds(v);
         if (!value || *value < kMinProbeInterval)
           return Status::Error("0 (off) or seconds from 1 expected");
         c.probeInterval = *value;
         return Status::Ok();
       },
       nullptr,
       false,
       ValueKind::seconds},
      {{"latency-alert-ms", "LATENCY_ALERT_MS", "0 (off)",
        "milliseconds of round trip above which a server's measurements raise latency_high; 0: "
        "off"},
       [](Config& c, const std::string& v, const ConfigInputs&) -> Status {
         if (v == "0") {
           c.latencyAlertMs = 0;
           return Status::Ok();
         }
         auto value = parseCount(v, 1, kMaxLatencyAlertMs);
         if (!value)
           return Status::Error("0 (off) or a whole number of milliseconds from 1 to " +
                                std::to_string(kMaxLatencyAlertMs) + " expected");
         // The limit of 60,000 keeps the conversion exact, as a double holds whole numbers of this
         // size without rounding.
         c.latencyAlertMs = static_cast<double>(*value);
         return Status::Ok();
       },
       nullptr,
       false,
       ValueKind::count},
      {{"journal-index-files", "JOURNAL_INDEX_FILES", "16384",
        "journal files whose findings are kept, so that only what is appended is read; 0: off"},
       [](Config& c, const std::string& v, const ConfigInputs&) -> Status {
         // Zero lies inside the range here and is stored as an ordinary count, so it needs no
         // branch of its own as the intervals do.
         auto value = parseCount(v, 0, kMaxJournalIndexFilesSetting);
         if (!value) {
           return Status::Error("a number from 0 to " +
                                std::to_string(kMaxJournalIndexFilesSetting) + " expected");
         }
         c.journalIndexFiles = *value;
         return Status::Ok();
       },
       nullptr,
       false,
       ValueKind::count},
      {{"journal-index-mib", "JOURNAL_INDEX_MIB", "32", "MiB the kept journal findings may take"},
       [](Config& c, const std::string& v, const ConfigInputs&) -> Status {
         // The setting is in MiB but the record holds bytes, so the number goes through a local
         // first: 32 becomes 32 << 20 = 33,554,432. The maximum depends on the width of size_t so
         // that this shift cannot overflow.
         std::size_t mib = 0;
         if (Status s = countInto(mib, v, kMaxJournalIndexMibSetting); !s.ok()) return s;
         c.journalIndexBytes = mib << 20;
         return Status::Ok();
       },
       nullptr,
       false,
       ValueKind::count},
  };
  return table;
}

// Names are compared exactly, letter case included. The result points into the table, is not owned
// by the caller, and is nullptr for an unknown name.
const Setting* findSetting(std::string_view flag) {
  for (const Setting& s : settings()) {
    if (s.info.flag == flag) return &s;
  }
  return nullptr;
}

// Finds the row's position by pointer distance, so `s` has to be a row of the table itself. With a
// copy of a Setting the subtraction would be undefined.
std::size_t indexOf(const Setting& s) { return static_cast<std::size_t>(&s - settings().data()); }

std::string baseDirOf(const ConfigInputs& in) { return in.workingDirectory.value_or("."); }

namespace {

// `invalid NAME "value": what was expected`; ok when nothing was.
Status invalid(std::string_view name, std::string_view value, const Status& expected) {
  return expected.within("invalid " + std::string(name) + " \"" + std::string(value) + "\"");
}

// `name` is what the user wrote the setting as, "--port" or "PORT", and serves only the message.
// The flag check comes before the storing function, so a value it refuses does not touch the
// record: "--port=0" ends as `invalid --port "0": a port from 1 to 65535 expected`.
Status applySetting(Config& config, const Setting& s, std::string_view name,
                    const std::string& value, const ConfigInputs& inputs, bool fromFlag) {
  Status expected;
  if (fromFlag && s.flagCheck) expected = s.flagCheck(config, value, inputs);
  if (expected.ok()) expected = s.apply(config, value, inputs);
  return invalid(name, value, expected);
}

// What the settings show before anything is given: the table's defaults, with the paths and
// interval the record starts with where they are known.
std::vector<SettingInForce> defaultsInForce(const Config& config, RunMode mode) {
  // One entry a row, in table order, is what makes indexOf usable as an index into this list.
  // Adding or dropping entries here would shift the settings against their values.
  std::vector<SettingInForce> out;
  for (const Setting& s : settings()) {
    out.push_back({s.info.flag, std::string(s.info.defaultText), SettingOrigin::defaultValue});
  }
  auto show = [&out](std::string_view flag, std::string value) {
    // The pointer is used without a test, so the names passed below have to exist in the table;
    // renaming a flag there means renaming it here as well.
    const Setting* s = findSetting(flag);
    out[indexOf(*s)].value = std::move(value);
  };
  show("accounts-file", config.accountsFile);
  if (mode == RunMode::service) {
    show("log-file", config.logFile.value_or(""));
    show("events-file", config.eventsFile.value_or(""));
    // Shown in whole seconds: 15000 / 1000 gives "15".
    show("watch-interval", std::to_string(kServiceWatchInterval.count() / 1000));
  } else {
    show("log-file", "none");
    show("events-file", "none");
    show("watch-interval", "0 (off)");
  }
  return out;
}

std::string_view originName(SettingOrigin origin) {
  switch (origin) {
    case SettingOrigin::flag:
      return "flag";
    case SettingOrigin::settingsFile:
      return "config file";
    case SettingOrigin::environment:
      return "environment";
    default:
      return "default";
  }
}

std::optional<Command> serviceVerb(std::string_view word) {
  if (word == "install") return Command::serviceInstall;
  if (word == "uninstall") return Command::serviceUninstall;
  if (word == "start") return Command::serviceStart;
  if (word == "stop") return Command::serviceStop;
  if (word == "status") return Command::serviceStatus;
  if (word == "run") return Command::serviceRun;
  return std::nullopt;
}

// Serve is the command a CommandLine starts with, so flags given without any command word pass
// this test.
bool takesFlags(Command c) {
  return c == Command::serve || c == Command::serviceInstall || c == Command::serviceRun;
}

}  // namespace

// Works in whole milliseconds, with no floating point and so no rounding. "2.05" splits into "2"
// and "05"; two fraction digits give a scale of 10, so the result is 2000 + 5 * 10 = 2050 ms.
std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  // Six digits at most keep the multiplication below far from overflow, and a fourth fraction
  // digit would be finer than a millisecond.
  if (whole.size() > 6 || fraction.size() > 3) return std::nullopt;
  const std::optional<std::uint64_t> seconds = parseDigits(whole);
  if (!seconds) return std::nullopt;
  std::uint64_t ms = *seconds * 1000;
  // The test is for the dot, not for a non-empty fraction, so "5." is not silently read as "5":
  // its empty fraction goes to parseDigits as well.
  if (dot != std::string_view::npos) {
    const std::optional<std::uint64_t> part = parseDigits(fraction);
    if (!part) return std::nullopt;
    std::uint64_t scale = 1;
    for (std::size_t i = fraction.size(); i < 3; ++i) scale *= 10;
    ms += *part * scale;
  }
  // The limits apply to the sum: "86400" is exactly one day and passes, "86400.001" does not, and
  // "0.000" is refused as zero.
  if (ms == 0 || ms > 24ULL * 3600 * 1000) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

std::optional<std::size_t> parseCount(std::string_view text, std::size_t min, std::size_t max) {
  // Nine digits at most, leading zeros included, as the flags have always been read.
  if (text.size() > 9) return std::nullopt;
  // With nine digits the value is at most 999,999,999, so the cast below is lossless even where
  // size_t has 32 bits.
  const std::optional<std::uint64_t> n = parseDigits(text);
  if (!n || *n < min || *n > max) return std::nullopt;
  return static_cast<std::size_t>(*n);
}

// Stops at the first fault and returns with `error` set, and whatever was read until then still in
// the result, so callers have to look at `error` first. Flag values are not judged here, only that
// they are present.
CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  std::size_t i = 0;
  // The token command is settled completely in this block and does not reach the flag loop, so
  // "token new --help" is an error and not a request for help.
  if (!args.empty() && args[0] == "token") {
    if (args.size() < 2 || args[1] != "new") {
      line.error = args.size() < 2
                       ? Status::Error("token: a command expected: new")
                       : Status::Error("token: unknown command \"" + args[1] + "\": new expected");
      return line;
    }
    // A word beginning with two dashes is refused so that a misplaced flag does not become the
    // name of the file to write.
    if (args.size() != 3 || args[2].empty() || args[2].starts_with("--")) {
      line.error = Status::Error("token new: one file expected: token new FILE");
      return line;
    }
    line.command = Command::tokenNew;
    line.tokenFile = args[2];
    return line;
  }
  if (!args.empty() && args[0] == "service") {
    if (args.size() < 2) {
      line.error = Status::Error(
          "service: a command expected: install, uninstall, start, stop, status or run");
      return line;
    }
    auto verb = serviceVerb(args[1]);
    if (!verb) {
      line.error = Status::Error("service: unknown command \"" + args[1] +
                                 "\": install, uninstall, start, stop, status or run expected");
      return line;
    }
    line.command = *verb;
    // Skips the two command words; without a command the loop starts at the first argument.
    i = 2;
  }
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Returns a fresh result, dropping the command and flags read so far. It takes effect only
    // when the loop gets here, so an earlier fault wins: "--bogus --help" reports the unknown
    // flag.
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      return CommandLine{arg == "--version" ? Command::version : Command::help, {}, {}, ""};
    }
    // The length test catches a bare "--", which would otherwise give an empty name.
    if (!arg.starts_with("--") || arg.size() == 2) {
      line.error = Status::Error("unexpected argument \"" + arg + "\"");
      return line;
    }
    std::size_t eq = arg.find('=');
    // The count leaves out the two dashes: in "--port=90" the sign is at 6, so 4 characters from
    // position 2 give "port". Only the first '=' splits, and a value may contain more of them.
    std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    // The name is checked before the command, so a mistyped flag after "service stop" is reported
    // as unknown and not as misplaced.
    if (!findSetting(name)) {
      line.error = Status::Error("unknown flag --" + name);
      return line;
    }
    if (!takesFlags(line.command)) {
      line.error = Status::Error("--" + name + ": this command takes no flags");
      return line;
    }
    // The form with '=' takes anything, even nothing or text beginning with dashes. The form with
    // a space refuses a next word that begins with two dashes, so "--host --port 80" reports a
    // missing value for --host.
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
      // Moving `i` on consumes the value; otherwise the loop would meet it again as an unexpected
      // argument.
      value = args[++i];
    } else {
      line.error = Status::Error("missing value for --" + name);
      return line;
    }
    // Repeated flags are all kept, in order. readConfig applies them one after the other, which is
    // how the last one wins.
    line.flags.push_back({std::move(name), std::move(value)});
  }
  return line;
}

std::string serviceFolder(const Environment& environment) {
  // Windows names ignore letter case; the process's environment comes with them upper-cased.
  auto it = environment.find("PROGRAMDATA");
  std::string root = it == environment.end() ? "" : std::string(trimSpace(it->second));
  // A variable that is set but blank counts as unset, since the test comes after trimming.
  if (root.empty()) root = "C:\\ProgramData";
  return nativeJoin({root, kServiceFolderName});
}

// The order of the steps is the precedence: defaults, then flags, then the settings file, then the
// environment for what is still at its default. A bad flag or settings file returns at once, while
// a bad environment value is noted and the reading goes on.
ConfigResult readConfig(const ConfigInputs& inputs) {
  ConfigResult result;
  Config& config = result.config;
  config.baseDir = baseDirOf(inputs);
  config.accountsFile = nativeJoin({config.baseDir, "accounts.json"});
  if (inputs.nativeRouteAvailable) config.discovery.route = DiscoveryRoute::native;
  if (inputs.mode == RunMode::service) {
    // Only these defaults move to the service's folder. baseDir stays the working directory, so a
    // relative path given in service mode is still resolved from there.
    std::string folder = serviceFolder(inputs.environment);
    config.accountsFile = nativeJoin({folder, "accounts.json"});
    config.logFile = nativeJoin({folder, "service.log"});
    config.eventsFile = nativeJoin({folder, "events.jsonl"});
    config.watchInterval = kServiceWatchInterval;
  }
  // Has to follow the defaults above, because it copies their paths into the list that is shown.
  std::vector<SettingInForce> inForce = defaultsInForce(config, inputs.mode);
  // Shows the file in use before its origin is known, so the entry is still marked as a default.
  // If --config or CONFIG was given, the passes below write the entry again with that origin.
  inForce[indexOf(*findSetting(kConfigFlag))].value =
      inputs.settingsFile ? inputs.settingsFile->path : "none";
  // Moves the list and the result out, so it may run once and only as the last act before
  // returning. Going through it on errors too is what gives a failed result its settings in force.
  auto finish = [&result, &inForce] {
    result.inForce = std::move(inForce);
    return std::move(result);
  };
  // Applies to paths the same conversion as the storing functions, so the list shows the path that
  // is really used.
  auto given = [&inputs](const Setting& s, const std::string& value) {
    return s.isPath ? nativeAbsolute(baseDirOf(inputs), value) : value;
  };

  for (const Flag& flag : inputs.flags) {
    const Setting* s = findSetting(flag.name);
    if (!s) {
      // The flags are plain input to this function and need not have come from parseCommandLine,
      // so an unknown name is handled here again.
      result.error = ConfigError{"unknown flag --" + flag.name, true};
      return finish();
    }
    std::string value(trimSpace(flag.value));
    std::string name = "--" + flag.name;
    // An empty flag is an error, while an empty environment variable further down is just skipped.
    // The message quotes the value as it was before trimming.
    if (value.empty()) {
      result.error =
          ConfigError{invalid(name, flag.value, Status::Error("a value expected")).text(), true};
      return finish();
    }
    if (Status applied = applySetting(config, *s, name, value, inputs, true); !applied.ok()) {
      result.error = ConfigError{applied.text(), true};
      return finish();
    }
    // The origin mark does the real work: it is what makes the environment pass leave this setting
    // alone.
    inForce[indexOf(*s)] = {s->info.flag, given(*s, value), SettingOrigin::flag};
  }

  // Skips just one case of a chosen file: an optional one that has neither text nor a reason for
  // being unreadable, which means it does not exist. A required file goes on even when missing, so
  // that its absence can be reported.
  const bool fileRead =
      inputs.settingsFile && (inputs.settingsFile->required || inputs.settingsFile->text ||
                              inputs.settingsFile->unreadable);
  if (fileRead) {
    // Runs after the flags, and is handed the list with their origins already marked.
    if (Status s = applySettingsFile(config, *inputs.settingsFile, inputs, inForce); !s.ok()) {
      result.error = ConfigError{s.text(), true};
      return finish();
    }
  }

  for (const Setting& s : settings()) {
    // A setting already given is passed over before its variable is looked at, so an unusable
    // variable does no harm when a flag covers it.
    if (inForce[indexOf(s)].origin != SettingOrigin::defaultValue) continue;
    auto it = inputs.environment.find(std::string(s.info.variable));
    std::string value(trimSpace(it == inputs.environment.end() ? "" : it->second));
    if (value.empty()) continue;
    Status applied = applySetting(config, s, s.info.variable, value, inputs, false);
    // Keeps the first error and reads on. With a bad WORKERS the worker count stays at its
    // default, and a good LOG_FILE, later in the table, still reaches the record.
    if (!applied.ok() && !result.error) result.error = ConfigError{applied.text(), false};
    if (applied.ok())
      inForce[indexOf(s)] = {s.info.flag, given(s, value), SettingOrigin::environment};
  }
  return finish();
}

std::string settingsInForceText(const std::vector<SettingInForce>& settings) {
  std::string out;
  for (const SettingInForce& s : settings) {
    out += std::string(s.name) + ": " + s.value + " (" + std::string(originName(s.origin)) + ")\n";
  }
  return out;
}

const std::vector<SettingInfo>& settingsTable() {
  // The infos are copied once, in table order; the strings in them are views, so the copies still
  // refer to the texts of the settings table.
  static const std::vector<SettingInfo> infos = [] {
    std::vector<SettingInfo> out;
    for (const Setting& s : settings()) out.push_back(s.info);
    return out;
  }();
  return infos;
}

std::string helpText(std::string_view programName) {
  std::string p(programName);
  std::string out =
      "Usage: " + p + " [flags]              serve in this console\n" + "       " + p +
      " service install [flags]   install as a Windows service (administrator)\n" + "       " + p +
      " service uninstall|start|stop|status\n" + "       " + p +
      " service run [flags]       what the service manager starts\n" + "       " + p +
      " token new FILE            write a fresh token for --token-file\n" + "       " + p +
      " --help | --version\n\n" +
      "Flags (--name=value or --name value). A flag wins over the settings file (--config: a\n" +
      "JSON object such as {\"port\": 9000, \"token-file\": \"t.token\"}), which wins over the\n" +
      "environment variable:\n";
  for (const SettingInfo& s : settingsTable()) {
    std::string flag = "  --" + std::string(s.flag) + " (" + std::string(s.variable) + ")";
    // Pads the flag column to 38 characters, with at least one blank for longer entries. "  --port
    // (PORT)" is 15 long and grows to 38; the entry for journal-index-files is 45 long and grows
    // to 46, pushing its meaning to the right.
    flag.resize(std::max<std::size_t>(flag.size() + 1, 38), ' ');
    out += flag + std::string(s.meaning) + "; default: " + std::string(s.defaultText) + "\n";
  }
  return out;
}

}  // namespace tll
