#include "agent/program.h"

#include <cstdio>

#include "agent/log_file.h"
#include "agent/stop_signals.h"
#include "agent/token_command.h"
#include "discovery/command_runner.h"
#include "service/app.h"
#include "service/server_limits.h"
#include "util/open_files.h"
#include "util/system.h"
#include "util/version.h"

namespace tll {
namespace {

// The limits to serve with: the connection cap lowered, with a warning saying so, where the
// process may not hold that many descriptors beside its others (its soft limit raised first as
// far as it may go).
ServerLimits limitsToServe(const ServerLimits& wanted, LogSink& log) {
  ServerLimits limits = wanted;
  const std::optional<std::size_t> openFiles = raiseOpenFileLimit();
  if (!openFiles) return limits;
  const std::size_t cap = connectionCapFor(limits, *openFiles);
  if (cap >= limits.maxConnections) return limits;
  limits.maxConnections = cap;
  log.write(Severity::warning, "connections capped at " + std::to_string(cap) +
                                   ": the system allows " + std::to_string(*openFiles) +
                                   " open files");
  return limits;
}

int serveInConsole(const std::vector<Flag>& flags, const Environment& environment) {
  ConfigResult result = readConfig(processConfigInputs(flags, environment, RunMode::console));
  if (result.error && result.error->fromFlag) return refuseCommandLine(result.error->text);
  ConsoleSink console(true);
  LogFile file(result.config.logFile);
  LogSinks log({&console, &file});
  ServeRun run;
  run.config = std::move(result.config);
  run.settingError = std::move(result.error);
  run.log = &log;
  run.stop = std::make_shared<StopHandle>();
  StopSignals signals([stop = run.stop] { stop->request(); });
  run.stopSignals = signals.serverSignals();
  int status = serveUntilStopped(run);
  signals.stopped();
  return status;
}

// Takes the lines of a run that was given nowhere to write them.
class NoLog final : public LogSink {
 public:
  void write(Severity, std::string_view) override {}
};

}  // namespace

ConfigInputs processConfigInputs(const std::vector<Flag>& flags, const Environment& environment,
                                 RunMode mode) {
  ConfigInputs inputs;
  inputs.flags = flags;
  inputs.environment = environment;
  inputs.workingDirectory = currentDirectory();
  inputs.mode = mode;
  inputs.nativeRouteAvailable = nativeRouteAvailable();
  return inputs;
}

int refuseCommandLine(std::string_view text) {
  printLine(stderr, std::string(kProgramName) + ": " + std::string(text));
  return 2;
}

int serveUntilStopped(const ServeRun& run) {
  NoLog none;
  LogSink& log = run.log != nullptr ? *run.log : none;
  log.write(Severity::info, "Trading live lookup running on http://127.0.0.1:" + run.config.port);
  log.write(Severity::info,
            "Use /lookup-live?account=<ACCOUNT_ID> or open the root page in a browser.");
  auto fail = [&log](const std::string& error) {
    log.write(Severity::error, "server error: " + error);
    return 1;
  };
  if (run.settingError) return fail(run.settingError->text);

  const app service{run.config};
  ServeControl control;
  control.stop = run.stop;
  control.onListening = run.onListening;
  control.stopSignals = run.stopSignals;
  // No answer waits on a tool past the stop: the tool runs in progress end, and none begins.
  control.onStop = stopToolRuns;
  const ServerLimits limits = limitsToServe(run.config.limits, log);
  Status served = serveHttp(service.host, service.port, buildRoutes(service), limits, control);
  if (!served.ok()) return fail(served.text());
  log.write(Severity::info, "Trading live lookup stopped.");
  return 0;
}

int runProgram(const std::vector<std::string>& args, const Environment& environment) {
  CommandLine line = parseCommandLine(args);
  if (!line.error.ok()) return refuseCommandLine(line.error.text());
  switch (line.command) {
    case Command::help:
      std::fputs(helpText(kProgramName).c_str(), stdout);
      std::fflush(stdout);
      return 0;
    case Command::version:
      printLine(stdout, std::string(kProgramName) + " " + std::string(kVersion));
      return 0;
    case Command::serve:
      return serveInConsole(line.flags, environment);
    case Command::tokenNew:
      return runTokenNew(line.tokenFile);
    default:
      return runServiceCommand(line, environment);
  }
}

}  // namespace tll
