// The program as a whole: what its command line asks for, done with the process's environment.
// The console and the Windows service serve the same way (serveUntilStopped); only who asks for
// the stop, and where the lines go, differ.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config.h"
#include "agent/log_sink.h"
#include "service/http_server.h"

namespace tll {

inline constexpr std::string_view kProgramName = "trading-live-lookup";

// Runs the command line's command and returns the exit status: 0 after a clean stop or a
// command that did what it said, 1 when serving or a service command fails, 2 for a command
// line that cannot be used (one line on standard error, nothing listens).
int runProgram(const std::vector<std::string>& args, const Environment& environment);

// The settings file at the chosen path as this process can read it (kMaxSettingsFile at most).
SettingsFile readSettingsFile(const SettingsFileChoice& choice);

// What the configuration record is made from in this process: the flags and the environment
// given, the settings file they choose, the process's working directory, and whether the native
// discovery route is open here. The one assembly of the inputs for the console,
// `service install`, `service status` and `service run`.
ConfigInputs processConfigInputs(const std::vector<Flag>& flags, const Environment& environment,
                                 RunMode mode);

// A command line or flag that cannot be used: "trading-live-lookup: <text>" on standard error;
// returns 2, the status to exit with.
int refuseCommandLine(std::string_view text);

// What one serving run needs besides the record.
struct ServeRun {
  Config config;
  std::optional<ConfigError> settingError;  // an environment value that cannot be used
  // Every line of the run: the start lines, the stop line, each warning and error. The console's
  // sink shows the start and stop lines only in a console run; the service's log keeps them all.
  LogSink* log = nullptr;
  std::shared_ptr<StopHandle> stop;   // asked for by a signal or the service manager
  std::function<void()> onListening;  // the port listens
  std::vector<int> stopSignals;       // signals the server takes as a stop request
};

// The two start lines, then serving until a stop is asked for (the stop line; 0) or serving
// fails (the error line; 1).
int serveUntilStopped(const ServeRun& run);

// The Windows service commands (install, uninstall, start, stop, status, run); on other
// systems one line saying they are Windows's, status 1.
int runServiceCommand(const CommandLine& line, const Environment& environment);

}  // namespace tll
