// `service run`: the process the service manager starts. It reports its state to the manager,
// takes the manager's stop, and serves as the console does (serveUntilStopped), with its lines in
// the service's log.
#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/event_log_windows.h"
#include "agent/log_file.h"
#include "agent/log_sink.h"
#include "agent/program.h"
#include "agent/service_commands_windows.h"
#include "agent/service_definition.h"
#include "util/windows_kit.h"

namespace tll {
namespace {

// What the service tells the manager while it reads its settings and opens its port.
constexpr DWORD kStartWaitHintMs = 30000;

// What the service's threads share: the dispatcher calls serviceMain with no context of ours.
struct RunningService {
  std::vector<Flag> flags;
  Environment environment;
  std::shared_ptr<StopHandle> stop = std::make_shared<StopHandle>();
  SERVICE_STATUS_HANDLE handle = nullptr;
  std::mutex mutex;  // one report at a time
  DWORD state = SERVICE_STOPPED;
  DWORD checkPoint = 0;
  int exitStatus = 0;
};
RunningService* running = nullptr;

// Tells the service manager where the service is. RUNNING accepts the stop and the system's
// shutdown; once stopping, the service never reports RUNNING again.
void report(DWORD state, ServiceExitCode exitCode = ServiceExitCode::stopped, DWORD waitHint = 0) {
  RunningService& run = *running;
  std::lock_guard<std::mutex> lock(run.mutex);
  if (state == SERVICE_RUNNING && run.state == SERVICE_STOP_PENDING) return;
  run.state = state;
  SERVICE_STATUS s{};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  if (state == SERVICE_RUNNING) {
    s.dwControlsAccepted =
        SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN;
  }
  if (exitCode != ServiceExitCode::stopped) {
    s.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    s.dwServiceSpecificExitCode = static_cast<DWORD>(exitCode);
  }
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  s.dwCheckPoint = pending ? ++run.checkPoint : 0;
  s.dwWaitHint = waitHint;
  ::SetServiceStatus(run.handle, &s);
}

DWORD WINAPI onControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
      report(SERVICE_STOP_PENDING, ServiceExitCode::stopped,
             static_cast<DWORD>(kStopWaitHint.count()));
      running->stop->request();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Its own arguments hold only the service's name and what `sc start` added: the settings are in
// the settings file the install wrote, and in any flags of the process's command line (an
// install by an earlier version put them there).
void WINAPI serviceMain(DWORD, LPWSTR*) {
  RunningService& run = *running;
  run.handle = ::RegisterServiceCtrlHandlerExW(serviceNameW().c_str(), onControl, nullptr);
  if (run.handle == nullptr) {
    run.exitStatus = 1;
    return;
  }
  report(SERVICE_START_PENDING, ServiceExitCode::stopped, kStartWaitHintMs);

  ConfigResult result =
      readConfig(processConfigInputs(run.flags, run.environment, RunMode::service));
  LogFile log(result.config.logFile);
  // Its lines go to the Application event log too, where an administrator looks first.
  EventLogSink events;
  if (result.error) {
    const std::string line = "service not started: " + result.error->text;
    log.write(line);
    events.write(Severity::error, line);
    run.exitStatus = 2;
    report(SERVICE_STOPPED, ServiceExitCode::settingUnusable);
    return;
  }

  // Nobody reads the service's console: only its warnings and errors go there, beside the log.
  ConsoleSink console(false);
  LogSinks lines({&console, &log, &events});
  ServeRun serve;
  serve.config = std::move(result.config);
  serve.log = &lines;
  serve.stop = run.stop;
  serve.onListening = [] { report(SERVICE_RUNNING); };
  run.exitStatus = serveUntilStopped(serve);
  report(SERVICE_STOPPED,
         run.exitStatus == 0 ? ServiceExitCode::stopped : ServiceExitCode::servingFailed);
}

// LocalSystem holds SeDebugPrivilege but not enabled: enabled, the service may read the
// command line and environment of every user's terminal. Nothing happens where it is not held.
void enableDebugPrivilege() {
  HANDLE opened = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &opened)) {
    return;
  }
  const Handle token(opened);
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (::LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &privileges.Privileges[0].Luid)) {
    ::AdjustTokenPrivileges(token.get(), FALSE, &privileges, sizeof privileges, nullptr, nullptr);
  }
}

}  // namespace

int runAsService(const CommandLine& line, const Environment& environment) {
  static RunningService run;
  run.flags = line.flags;
  run.environment = withProgramData(environment);
  running = &run;
  enableDebugPrivilege();
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(serviceNameW().c_str()), serviceMain},
                                  {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      printLine(stderr,
                "service run: only the service manager runs this command; start the "
                "service with: " +
                    std::string(kProgramName) + " service start");
      return 1;
    }
    return serviceCommandFailed("run",
                                serviceCallFailed("the service manager cannot be reached", error));
  }
  return run.exitStatus;
}

}  // namespace tll
