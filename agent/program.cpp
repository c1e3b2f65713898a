#include "agent/program.h"

#include <cstdio>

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

void printLine(std::FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

app appFrom(const Config& c) {
  app a;
  a.baseDir = c.baseDir;
  a.accountsFile = c.accountsFile;
  a.host = c.host;
  a.port = c.port;
  a.discovery = c.discovery;
  a.allowedHosts = c.allowedHosts;
  a.scrapeToken = c.scrapeToken;
  return a;
}

// The limits to serve with: the connection cap lowered, with a line saying so on standard error
// and in the log, where the process may not hold that many descriptors beside its others (its
// soft limit raised first as far as it may go).
ServerLimits limitsToServe(const ServeRun& run) {
  ServerLimits limits = run.config.limits;
  const std::optional<std::size_t> openFiles = raiseOpenFileLimit();
  if (!openFiles) return limits;
  const std::size_t cap = connectionCapFor(limits, *openFiles);
  if (cap >= limits.maxConnections) return limits;
  limits.maxConnections = cap;
  const std::string line = "connections capped at " + std::to_string(cap) + ": the system allows " +
                           std::to_string(*openFiles) + " open files";
  printLine(stderr, line);
  if (run.log) run.log->write(line);
  return limits;
}

int serveInConsole(const std::vector<Flag>& flags, const Environment& environment) {
  ConfigInputs inputs;
  inputs.flags = flags;
  inputs.environment = environment;
  inputs.workingDirectory = currentDirectory();
  inputs.nativeRouteAvailable = nativeRouteAvailable();
  ConfigResult result = readConfig(inputs);
  if (result.error && result.error->fromFlag) {
    printLine(stderr, std::string(kProgramName) + ": " + result.error->text);
    return 2;
  }
  LogFile log(result.config.logFile);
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

}  // namespace

int serveUntilStopped(const ServeRun& run) {
  const std::string first = "Trading live lookup running on http://127.0.0.1:" + run.config.port;
  const std::string second =
      "Use /lookup-live?account=<ACCOUNT_ID> or open the root page in a browser.";
  if (run.console) {
    printLine(stdout, first);
    printLine(stdout, second);
  }
  if (run.log) {
    run.log->write(first);
    run.log->write(second);
  }
  auto fail = [&run](const std::string& error) {
    printLine(stderr, "server error: " + error);
    if (run.log) run.log->write("server error: " + error);
    return 1;
  };
  if (run.settingError) return fail(run.settingError->text);

  const app service = appFrom(run.config);
  ServeControl control;
  control.stop = run.stop;
  control.onListening = run.onListening;
  control.stopSignals = run.stopSignals;
  // No answer waits on a tool past the stop: the tool runs in progress end, and none begins.
  control.onStop = stopToolRuns;
  const ServerLimits limits = limitsToServe(run);
  Status served = serveHttp(service.host, service.port, buildRoutes(service), limits, control);
  if (!served.ok()) return fail(served.text());
  const std::string stopped = "Trading live lookup stopped.";
  if (run.console) printLine(stdout, stopped);
  if (run.log) run.log->write(stopped);
  return 0;
}

int runProgram(const std::vector<std::string>& args, const Environment& environment) {
  CommandLine line = parseCommandLine(args);
  if (!line.error.empty()) {
    printLine(stderr, std::string(kProgramName) + ": " + line.error);
    return 2;
  }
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
