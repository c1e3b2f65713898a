#include "agent/program.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "agent/stop_signals.h"
#include "agent/token_command.h"
#include "discovery/command_runner.h"
#include "discovery/route.h"
#include "records/accounts.h"
#include "service/app.h"
#include "service/server_limits.h"
#include "util/open_files.h"
#include "util/system.h"
#include "util/version.h"
#include "watch/event_store.h"
#include "watch/machine_pass.h"
#include "watch/notifier.h"
#include "watch/watcher.h"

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

// The watcher of one serving run with what it keeps and sends; empty when watching is off.
struct Watching {
  std::unique_ptr<EventStore> store;
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<Watcher> watcher;

  // The watcher first, so that nothing is pushed to a notifier that has stopped.
  void stop() {
    if (watcher) watcher->stop();
    if (notifier) notifier->stop();
  }
};

// Reads the events kept back, resumes the sending of those not yet sent and starts the watcher
// over fresh pass views of the machine.
Watching startWatching(const Config& c, const std::function<void(const std::string&)>& log) {
  Watching w;
  if (c.watchInterval.count() == 0) return w;
  w.store = std::make_unique<EventStore>(EventStoreOptions{c.eventsFile, log});
  if (c.notifyUrl && c.notifyUrlFile) {
    NotifierOptions options;
    options.url = *c.notifyUrl;
    options.urlFile = *c.notifyUrlFile;
    // Beside the events: the id of the last event the webhook took.
    if (c.eventsFile) options.cursorFile = *c.eventsFile + ".sent";
    options.log = log;
    w.notifier = std::make_unique<Notifier>(std::move(options));
    w.notifier->resume(w.store->kept());
  }
  WatcherOptions options;
  options.interval = c.watchInterval;
  options.readPass = [discovery = c.discovery, accountsFile = c.accountsFile](std::stop_token) {
    const auto at = std::chrono::system_clock::now();
    const std::unique_ptr<MachineView> view = openPassView(discovery);
    return readWatchedPass(*view, loadConfig(accountsFile), at);
  };
  options.store = w.store.get();
  options.notifier = w.notifier.get();
  options.log = log;
  w.watcher = std::make_unique<Watcher>(std::move(options));
  w.watcher->start();
  return w;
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

  Watching watching = startWatching(run.config, [&run](const std::string& line) {
    printLine(stderr, line);
    if (run.log) run.log->write(line);
  });
  app service = appFrom(run.config);
  service.events = watching.store.get();
  service.watcher = watching.watcher.get();
  service.notifier = watching.notifier.get();
  ServeControl control;
  control.stop = run.stop;
  control.onListening = run.onListening;
  control.stopSignals = run.stopSignals;
  // No answer waits on a tool past the stop: the tool runs in progress end, and none begins;
  // the watcher's pass in progress ends with them and gives nothing.
  control.onStop = [watcher = watching.watcher.get()] {
    if (watcher) watcher->requestStop();
    stopToolRuns();
  };
  const ServerLimits limits = limitsToServe(run);
  std::string error = serveHttp(service.host, service.port, buildRoutes(service), limits, control);
  watching.stop();
  if (!error.empty()) return fail(error);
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
