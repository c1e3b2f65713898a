#include "agent/program.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "agent/log_file.h"
#include "agent/stop_signals.h"
#include "agent/token_command.h"
#include "discovery/command_runner.h"
#include "discovery/route.h"
#include "identity/journal_index.h"
#include "records/accounts.h"
#include "service/app.h"
#include "service/server_limits.h"
#include "util/open_files.h"
#include "util/system.h"
#include "util/version.h"
#include "watch/event_store.h"
#include "watch/machine_pass.h"
#include "watch/notifier.h"
#include "watch/prober.h"
#include "watch/tcp_probe.h"
#include "watch/watcher.h"

namespace tll {
namespace {

// The watcher of one serving run with what it keeps and sends; empty when watching is off.
struct Watching {
  std::unique_ptr<EventStore> store;
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<ProbeTable> probes;  // the round trips' figures; none when probing is off
  std::unique_ptr<Prober> prober;
  std::unique_ptr<Watcher> watcher;

  // The watcher and the prober first, so that nothing is pushed to a notifier that has stopped.
  void stop() {
    if (watcher) watcher->stop();
    if (prober) prober->stop();
    if (notifier) notifier->stop();
  }
};

// The prober over the servers the watcher's passes show; none when probing is off.
void startProbing(const Config& c, Watching& w) {
  if (c.probeInterval.count() == 0) return;
  w.probes = std::make_unique<ProbeTable>();
  ProberOptions options;
  options.interval = c.probeInterval;
  options.latencyAlertMs = c.latencyAlertMs;
  options.probe = [](const std::vector<ServerAddress>& servers, std::stop_token stop) {
    return probeServers(servers, kProbeTries, kProbeTryLimit, stop);
  };
  options.timeText = [discovery = c.discovery](std::chrono::system_clock::time_point at) {
    return eventTimeText(*openPassView(discovery), at);
  };
  options.table = w.probes.get();
  options.store = w.store.get();
  options.notifier = w.notifier.get();
  w.prober = std::make_unique<Prober>(std::move(options));
  w.prober->start();
}

// Reads the events kept back, resumes the sending of those not yet sent and starts the watcher
// over fresh pass views of the machine.
Watching startWatching(const Config& c, const std::function<void(const std::string&)>& log) {
  Watching w;
  if (c.watchInterval.count() == 0) {
    if (c.probeInterval.count() != 0)
      log("prober: off: it measures the servers the watcher sees; set --watch-interval");
    return w;
  }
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
  startProbing(c, w);
  if (w.prober) {
    options.onPass = [prober = w.prober.get()](const WatchedPass& pass) {
      if (std::optional<std::vector<ProbedServer>> servers = connectedServers(pass))
        prober->setServers(std::move(*servers));
    };
  }
  w.watcher = std::make_unique<Watcher>(std::move(options));
  w.watcher->start();
  return w;
}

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

SettingsFile readSettingsFile(const SettingsFileChoice& choice) {
  SettingsFile file{choice.path, choice.required, std::nullopt, std::nullopt};
  const std::optional<std::uint64_t> size = fileSize(choice.path);
  if (!size) {
    // Missing, or no regular file: a folder of that name is a mistake to say, not no settings.
    if (listDirectory(choice.path)) file.unreadable = "a folder";
    return file;
  }
  if (*size > kMaxSettingsFile) {
    file.unreadable = "larger than " + std::to_string(kMaxSettingsFile >> 10) + " KiB";
    return file;
  }
  file.text = readWholeFile(choice.path, kMaxSettingsFile);
  if (!file.text) file.unreadable = "no permission, or it changed while read";
  return file;
}

ConfigInputs processConfigInputs(const std::vector<Flag>& flags, const Environment& environment,
                                 RunMode mode) {
  ConfigInputs inputs;
  inputs.flags = flags;
  inputs.environment = environment;
  inputs.workingDirectory = currentDirectory();
  inputs.mode = mode;
  inputs.nativeRouteAvailable = nativeRouteAvailable();
  if (std::optional<SettingsFileChoice> choice =
          settingsFileChoice(flags, environment, mode, inputs.workingDirectory.value_or("."))) {
    inputs.settingsFile = readSettingsFile(*choice);
  }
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
  setSharedJournalIndex(run.config.journalIndexFiles == 0
                            ? nullptr
                            : std::make_shared<JournalIndex>(JournalIndexLimits{
                                  run.config.journalIndexFiles, run.config.journalIndexBytes}));

  // The watcher's lines (a pass that could not read the machine, an events file or a webhook
  // that fails and comes back) matter to whoever looks after the machine.
  Watching watching = startWatching(
      run.config, [&log](const std::string& line) { log.write(Severity::warning, line); });
  app service{run.config};
  service.events = watching.store.get();
  service.watcher = watching.watcher.get();
  service.notifier = watching.notifier.get();
  service.probes = watching.probes.get();
  ServeControl control;
  control.stop = run.stop;
  control.onListening = run.onListening;
  control.stopSignals = run.stopSignals;
  // No answer waits on a tool past the stop: the tool runs in progress end, and none begins;
  // the watcher's pass in progress ends with them and gives nothing.
  control.onStop = [watcher = watching.watcher.get(), prober = watching.prober.get()] {
    if (watcher) watcher->requestStop();
    if (prober) prober->requestStop();
    stopToolRuns();
  };
  const ServerLimits limits = limitsToServe(run.config.limits, log);
  Status served = serveHttp(service.host, service.port, buildRoutes(service), limits, control);
  watching.stop();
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
