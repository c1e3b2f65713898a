// The service commands on Windows: install, uninstall, start, stop and status talk to the
// service manager; `service run` is the process the manager starts and controls. Each call to
// the system stays thin; what the service is (names, command line, recovery, folder rights, the
// status line) is agent/service_definition.h's.
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/program.h"
#include "agent/service_definition.h"
#include "discovery/machine.h"
#include "util/native_path.h"
#include "util/system.h"
#include "util/wide.h"

namespace tll {
namespace {

// Uninstall and stop wait this long for the service to reach STOPPED; start waits this long for
// it to leave START_PENDING. The state is read this often meanwhile.
constexpr std::chrono::milliseconds kControlWait{30000};
constexpr std::chrono::milliseconds kPoll{100};
// What the service tells the manager while it reads its settings and opens its port.
constexpr DWORD kStartWaitHintMs = 30000;

void printLine(std::FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

const std::wstring& serviceNameW() {
  static const std::wstring name = widen(kServiceName);
  return name;
}

// The system's sentence for an error code, with the code: "Access denied. (error 5)".
std::string errorText(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n != 0 && text != nullptr ? std::wstring(text, n) : L"";
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  std::string out = narrow(message);
  return out.empty() ? "error " + std::to_string(code)
                     : out + " (error " + std::to_string(code) + ")";
}

// A failed command's one line on standard error; status 1. Refused access means the prompt
// is not elevated, and says so.
int failed(std::string_view verb, const std::string& what, DWORD code) {
  std::string line = "service " + std::string(verb) + ": ";
  if (code == ERROR_ACCESS_DENIED) {
    line += "administrator rights are needed: run it from an elevated prompt";
  } else {
    line += what + ": " + errorText(code);
  }
  printLine(stderr, line);
  return 1;
}

int notInstalled(std::string_view verb) {
  printLine(stderr, "service " + std::string(verb) + ": " + std::string(kServiceName) +
                        " is not installed");
  return 1;
}

// A service manager handle, closed when it goes.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ~ScHandle() {
    if (h_ != nullptr) ::CloseServiceHandle(h_);
  }
  SC_HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  SC_HANDLE h_;
};

std::optional<SERVICE_STATUS_PROCESS> queryStatus(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof status, &needed)) {
    return std::nullopt;
  }
  return status;
}

ServiceState stateOf(const SERVICE_STATUS_PROCESS& s) {
  return {s.dwCurrentState, s.dwProcessId, s.dwWin32ExitCode, s.dwServiceSpecificExitCode};
}

// Reads the state until `done` says so or the limit passes; the last state read, or nothing when
// it could not be read.
std::optional<SERVICE_STATUS_PROCESS> waitFor(SC_HANDLE service,
                                              const std::function<bool(DWORD state)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kControlWait;
  for (;;) {
    auto status = queryStatus(service);
    if (!status || done(status->dwCurrentState)) return status;
    if (std::chrono::steady_clock::now() >= deadline) return status;
    ::Sleep(static_cast<DWORD>(kPoll.count()));
  }
}

// Asks the service to stop and waits for STOPPED. An error code, NO_ERROR when stopped (or it
// was not running), WAIT_TIMEOUT when it did not stop in time.
DWORD stopAndWait(SC_HANDLE service, bool& wasRunning) {
  SERVICE_STATUS ignored{};
  wasRunning = true;
  if (!::ControlService(service, SERVICE_CONTROL_STOP, &ignored)) {
    DWORD error = ::GetLastError();
    if (error == ERROR_SERVICE_NOT_ACTIVE) {
      wasRunning = false;
      return NO_ERROR;
    }
    // Already stopping: wait for it as for our own request.
    if (error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) return error;
  }
  auto status = waitFor(service, [](DWORD s) { return s == SERVICE_STOPPED; });
  if (!status) return ::GetLastError();
  return status->dwCurrentState == SERVICE_STOPPED ? NO_ERROR : WAIT_TIMEOUT;
}

// The environment with ProgramData as the system knows the folder. The variable comes from the
// environment block each process is given, which need not agree between the prompt that installs
// and the service (Wine gives services C:\users\Public); the installer and the service must
// agree on the folder.
Environment withProgramData(Environment environment) {
  wchar_t folder[MAX_PATH];
  if (SUCCEEDED(
          ::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    environment["PROGRAMDATA"] = narrow(folder);
  }
  return environment;
}

std::optional<std::string> executablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (int i = 0; i < 8; ++i) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) return narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
  return std::nullopt;
}

// Makes the service's folder with its rights (kServiceFolderRights); a folder that is there
// already is given them too. An error code, or NO_ERROR.
DWORD makeServiceFolder(const std::string& folder) {
  makeDirectories(nativeDir(folder));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          widen(kServiceFolderRights).c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return ::GetLastError();
  }
  const std::wstring path = widen(folder);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  DWORD error = NO_ERROR;
  if (!::CreateDirectoryW(path.c_str(), &attributes)) {
    error = ::GetLastError();
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (error == ERROR_ALREADY_EXISTS &&
        ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
      error =
          ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr);
    }
  }
  ::LocalFree(descriptor);
  return error;
}

// The description, delayed automatic start and recovery. An error code, or NO_ERROR. A service
// manager that does not know a setting (Wine's knows neither the delayed start nor the flag for
// error exits) refuses its level: the rest still applies, and `unsupported` names what did not.
DWORD configureService(SC_HANDLE service, std::string& unsupported) {
  std::wstring description = widen(kServiceDescription);
  SERVICE_DESCRIPTIONW describe{description.data()};
  SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
  const Recovery& recovery = serviceRecovery();
  std::vector<SC_ACTION> actions;
  for (auto delay : recovery.restartDelays) {
    actions.push_back({SC_ACTION_RESTART, static_cast<DWORD>(delay.count() * 1000)});
  }
  SERVICE_FAILURE_ACTIONSW failure{static_cast<DWORD>(recovery.resetAfter.count()), nullptr,
                                   nullptr, static_cast<DWORD>(actions.size()), actions.data()};
  SERVICE_FAILURE_ACTIONS_FLAG onErrorExit{recovery.onErrorExit ? TRUE : FALSE};
  struct Setting {
    DWORD level;
    void* info;
    const char* name;  // for `unsupported`
  } settings[] = {
      {SERVICE_CONFIG_DESCRIPTION, &describe, "description"},
      {SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed, "delayed start"},
      {SERVICE_CONFIG_FAILURE_ACTIONS, &failure, "restarts"},
      {SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onErrorExit, "restarts after an error exit"},
  };
  for (const Setting& setting : settings) {
    if (::ChangeServiceConfig2W(service, setting.level, setting.info)) continue;
    DWORD error = ::GetLastError();
    if (error != ERROR_INVALID_LEVEL) return error;
    unsupported += unsupported.empty() ? setting.name : std::string(", ") + setting.name;
  }
  return NO_ERROR;
}

int install(const CommandLine& line, const Environment& given) {
  const Environment environment = withProgramData(given);
  ConfigInputs inputs;
  inputs.flags = line.flags;
  inputs.environment = environment;
  inputs.workingDirectory = currentDirectory();
  inputs.mode = RunMode::service;
  inputs.nativeRouteAvailable = nativeRouteAvailable();
  // Only the flags travel to the service; the environment it runs in is the system's.
  ConfigResult checked = readConfig(inputs);
  if (checked.error && checked.error->fromFlag) {
    printLine(stderr, std::string(kProgramName) + ": " + checked.error->text);
    return 2;
  }
  std::optional<std::string> exe = executablePath();
  if (!exe) return failed("install", "this program's path cannot be read", ::GetLastError());
  const std::wstring commandLine =
      widen(serviceCommandLine(*exe, line.flags, inputs.workingDirectory.value_or(".")));

  ScHandle manager(
      ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager) return failed("install", "the service manager cannot be opened", ::GetLastError());
  const std::string folder = serviceFolder(environment);
  if (DWORD error = makeServiceFolder(folder)) {
    return failed("install", "the folder " + folder + " cannot be made", error);
  }

  const std::wstring displayName = widen(kServiceDisplayName);
  bool updated = false;
  SC_HANDLE made = ::CreateServiceW(manager.get(), serviceNameW().c_str(), displayName.c_str(),
                                    SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine.c_str(),
                                    nullptr, nullptr, nullptr, nullptr, nullptr);
  if (made == nullptr) {
    DWORD error = ::GetLastError();
    if (error != ERROR_SERVICE_EXISTS)
      return failed("install", "the service cannot be made", error);
    // Installed before: the same command updates it in place (an upgrade, or new flags).
    made = ::OpenServiceW(manager.get(), serviceNameW().c_str(), SERVICE_ALL_ACCESS);
    if (made == nullptr) return failed("install", "the service cannot be opened", ::GetLastError());
    updated = true;
  }
  ScHandle service(made);
  if (updated &&
      !::ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                              SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr, nullptr,
                              L"LocalSystem", L"", displayName.c_str())) {
    return failed("install", "the service cannot be changed", ::GetLastError());
  }
  std::string unsupported;
  if (DWORD error = configureService(service.get(), unsupported)) {
    return failed("install", "the service's start and recovery cannot be set", error);
  }
  std::string done = std::string(kServiceName) + (updated ? " updated" : " installed") +
                     ", starting automatically as LocalSystem: " + narrow(commandLine);
  auto status = queryStatus(service.get());
  if (updated && status && status->dwCurrentState != SERVICE_STOPPED) {
    done += "; running: the change applies from its next start";
  }
  if (!unsupported.empty()) done += "; this service manager has no " + unsupported;
  printLine(stdout, done);
  return 0;
}

// Opens the service with `access`; on failure prints the command's line and sets `status`.
ScHandle openService(std::string_view verb, DWORD access, int& status) {
  status = 0;
  ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    status = failed(verb, "the service manager cannot be opened", ::GetLastError());
    return ScHandle(nullptr);
  }
  SC_HANDLE service = ::OpenServiceW(manager.get(), serviceNameW().c_str(), access);
  if (service == nullptr) {
    DWORD error = ::GetLastError();
    status = error == ERROR_SERVICE_DOES_NOT_EXIST
                 ? notInstalled(verb)
                 : failed(verb, "the service cannot be opened", error);
  }
  return ScHandle(service);
}

int uninstall(const Environment& given) {
  const Environment environment = withProgramData(given);
  int status = 0;
  ScHandle service = openService("uninstall", SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE, status);
  if (!service) return status;
  bool wasRunning = false;
  if (DWORD error = stopAndWait(service.get(), wasRunning)) {
    if (error == WAIT_TIMEOUT) {
      printLine(stderr, "service uninstall: " + std::string(kServiceName) +
                            " did not stop within " + std::to_string(kControlWait.count() / 1000) +
                            " s; it is still installed");
      return 1;
    }
    return failed("uninstall", "the service cannot be stopped", error);
  }
  if (!::DeleteService(service.get())) {
    return failed("uninstall", "the service cannot be removed", ::GetLastError());
  }
  printLine(stdout, std::string(kServiceName) + (wasRunning ? " stopped and removed" : " removed") +
                        "; its folder " + serviceFolder(environment) + " is kept");
  return 0;
}

int start() {
  int status = 0;
  ScHandle service = openService("start", SERVICE_START | SERVICE_QUERY_STATUS, status);
  if (!service) return status;
  if (!::StartServiceW(service.get(), 0, nullptr)) {
    DWORD error = ::GetLastError();
    if (error != ERROR_SERVICE_ALREADY_RUNNING) {
      return failed("start", "the service cannot be started", error);
    }
    auto now = queryStatus(service.get());
    printLine(stdout, std::string(kServiceName) + " is already running" +
                          (now ? ", pid " + std::to_string(now->dwProcessId) : ""));
    return 0;
  }
  auto now = waitFor(service.get(), [](DWORD s) { return s != SERVICE_START_PENDING; });
  if (!now) return failed("start", "the service's state cannot be read", ::GetLastError());
  if (now->dwCurrentState == SERVICE_RUNNING) {
    printLine(stdout,
              std::string(kServiceName) + " started, pid " + std::to_string(now->dwProcessId));
    return 0;
  }
  if (now->dwCurrentState == SERVICE_START_PENDING) {
    printLine(stderr, "service start: " + std::string(kServiceName) + " is still starting after " +
                          std::to_string(kControlWait.count() / 1000) + " s");
    return 1;
  }
  printLine(stderr, "service start: " + serviceStatusLine(stateOf(*now)));
  return 1;
}

int stop() {
  int status = 0;
  ScHandle service = openService("stop", SERVICE_STOP | SERVICE_QUERY_STATUS, status);
  if (!service) return status;
  bool wasRunning = false;
  if (DWORD error = stopAndWait(service.get(), wasRunning)) {
    if (error == WAIT_TIMEOUT) {
      printLine(stderr, "service stop: " + std::string(kServiceName) + " did not stop within " +
                            std::to_string(kControlWait.count() / 1000) + " s");
      return 1;
    }
    return failed("stop", "the service cannot be stopped", error);
  }
  printLine(stdout, std::string(kServiceName) + (wasRunning ? " stopped" : " is not running"));
  return 0;
}

int queryState() {
  ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return failed("status", "the service manager cannot be opened", ::GetLastError());
  ScHandle service(::OpenServiceW(manager.get(), serviceNameW().c_str(), SERVICE_QUERY_STATUS));
  if (!service) {
    DWORD error = ::GetLastError();
    if (error != ERROR_SERVICE_DOES_NOT_EXIST) {
      return failed("status", "the service cannot be opened", error);
    }
    printLine(stdout, std::string(kServiceName) + ": not installed");
    return 1;
  }
  auto now = queryStatus(service.get());
  if (!now) return failed("status", "the service's state cannot be read", ::GetLastError());
  printLine(stdout, serviceStatusLine(stateOf(*now)));
  return 0;
}

// --- service run: the process the service manager starts ---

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

// Its own arguments hold only the service's name and what `sc start` added: the settings are
// the flags of the process's command line, which the install wrote.
void WINAPI serviceMain(DWORD, LPWSTR*) {
  RunningService& run = *running;
  run.handle = ::RegisterServiceCtrlHandlerExW(serviceNameW().c_str(), onControl, nullptr);
  if (run.handle == nullptr) {
    run.exitStatus = 1;
    return;
  }
  report(SERVICE_START_PENDING, ServiceExitCode::stopped, kStartWaitHintMs);

  ConfigInputs inputs;
  inputs.flags = run.flags;
  inputs.environment = run.environment;
  inputs.workingDirectory = currentDirectory();
  inputs.mode = RunMode::service;
  inputs.nativeRouteAvailable = nativeRouteAvailable();
  ConfigResult result = readConfig(inputs);
  LogFile log(result.config.logFile);
  if (result.error) {
    log.write("service not started: " + result.error->text);
    run.exitStatus = 2;
    report(SERVICE_STOPPED, ServiceExitCode::settingUnusable);
    return;
  }

  ServeRun serve;
  serve.config = std::move(result.config);
  serve.log = &log;
  serve.stop = run.stop;
  serve.console = false;
  serve.onListening = [] { report(SERVICE_RUNNING); };
  run.exitStatus = serveUntilStopped(serve);
  report(SERVICE_STOPPED,
         run.exitStatus == 0 ? ServiceExitCode::stopped : ServiceExitCode::servingFailed);
}

// LocalSystem holds SeDebugPrivilege but not enabled: enabled, the service may read the
// command line and environment of every user's terminal. Nothing happens where it is not held.
void enableDebugPrivilege() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return;
  }
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (::LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &privileges.Privileges[0].Luid)) {
    ::AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr);
  }
  ::CloseHandle(token);
}

int runAsService(const CommandLine& line, const Environment& environment) {
  static RunningService run;
  run.flags = line.flags;
  run.environment = withProgramData(environment);
  running = &run;
  enableDebugPrivilege();
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(serviceNameW().c_str()), serviceMain},
                                  {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      printLine(stderr,
                "service run: only the service manager runs this command; start the "
                "service with: " +
                    std::string(kProgramName) + " service start");
      return 1;
    }
    return failed("run", "the service manager cannot be reached", error);
  }
  return run.exitStatus;
}

}  // namespace

int runServiceCommand(const CommandLine& line, const Environment& environment) {
  switch (line.command) {
    case Command::serviceInstall:
      return install(line, environment);
    case Command::serviceUninstall:
      return uninstall(environment);
    case Command::serviceStart:
      return start();
    case Command::serviceStop:
      return stop();
    case Command::serviceStatus:
      return queryState();
    case Command::serviceRun:
      return runAsService(line, environment);
    default:
      return 2;
  }
}

}  // namespace tll
