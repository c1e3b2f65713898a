// The service manager's client: install, uninstall, start, stop and status. Each call to the
// system stays thin, and each failure becomes a Status where the call is made; the command
// prints it as its one line.
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/event_log_windows.h"
#include "agent/log_sink.h"
#include "agent/program.h"
#include "agent/service_commands_windows.h"
#include "agent/service_definition.h"
#include "util/native_path.h"
#include "util/system.h"
#include "util/text.h"
#include "util/wide.h"
#include "util/windows_kit.h"

namespace tll {
namespace {

// Uninstall and stop wait this long for the service to reach STOPPED; start waits this long for
// it to leave START_PENDING. The state is read this often meanwhile.
constexpr std::chrono::milliseconds kControlWait{30000};
constexpr std::chrono::milliseconds kPoll{100};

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

enum class StopOutcome {
  stopped,     // it was running and is stopped now
  notRunning,  // it was not running
  timedOut,    // it did not reach STOPPED within kControlWait
};

// Asks the service to stop and waits for STOPPED.
Result<StopOutcome> stopAndWait(SC_HANDLE service) {
  SERVICE_STATUS ignored{};
  if (!::ControlService(service, SERVICE_CONTROL_STOP, &ignored)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SERVICE_NOT_ACTIVE) return StopOutcome::notRunning;
    // Already stopping: wait for it as for our own request.
    if (error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
      return serviceCallFailed("the service cannot be stopped", error);
    }
  }
  auto status = waitFor(service, [](DWORD s) { return s == SERVICE_STOPPED; });
  if (!status) return serviceCallFailed("the service cannot be stopped", ::GetLastError());
  return status->dwCurrentState == SERVICE_STOPPED ? StopOutcome::stopped : StopOutcome::timedOut;
}

Result<std::string> executablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (int i = 0; i < 8; ++i) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) break;
    if (n < buffer.size()) return narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
  return serviceCallFailed("this program's path cannot be read", ::GetLastError());
}

// Makes the service's folder with its rights (kServiceFolderRights); a folder that is there
// already is given them too.
Status makeServiceFolder(const std::string& folder) {
  makeDirectories(nativeDir(folder));
  const std::string what = "the folder " + folder + " cannot be made";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          widen(kServiceFolderRights).c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return serviceCallFailed(what, ::GetLastError());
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
  if (error != NO_ERROR) return serviceCallFailed(what, error);
  return Status::Ok();
}

// The description, delayed automatic start and recovery. A service manager that does not know a
// setting (Wine's knows neither the delayed start nor the flag for error exits) refuses its
// level: the rest still applies. What did not apply, named ("delayed start, restarts after an
// error exit"); empty when all did.
Result<std::string> configureService(SC_HANDLE service) {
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
    const char* name;  // for what did not apply
  } settings[] = {
      {SERVICE_CONFIG_DESCRIPTION, &describe, "description"},
      {SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed, "delayed start"},
      {SERVICE_CONFIG_FAILURE_ACTIONS, &failure, "restarts"},
      {SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onErrorExit, "restarts after an error exit"},
  };
  std::string unsupported;
  for (const Setting& setting : settings) {
    if (::ChangeServiceConfig2W(service, setting.level, setting.info)) continue;
    const DWORD error = ::GetLastError();
    if (error != ERROR_INVALID_LEVEL) {
      return serviceCallFailed("the service's start and recovery cannot be set", error);
    }
    unsupported += unsupported.empty() ? setting.name : std::string(", ") + setting.name;
  }
  return unsupported;
}

// Opens the service with `access`: an empty handle when it is not installed; fails when the
// manager or the service cannot be opened.
Result<ServiceHandle> openService(DWORD access) {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return serviceCallFailed("the service manager cannot be opened", ::GetLastError());
  ServiceHandle service(::OpenServiceW(manager.get(), serviceNameW().c_str(), access));
  if (service) return service;
  const DWORD error = ::GetLastError();
  if (error == ERROR_SERVICE_DOES_NOT_EXIST) return ServiceHandle();
  return serviceCallFailed("the service cannot be opened", error);
}

int notInstalled(std::string_view verb) {
  return serviceCommandFailed(verb, Status::Error(std::string(kServiceName) + " is not installed"));
}

std::string waitedSeconds() { return std::to_string(kControlWait.count() / 1000) + " s"; }

// The command line the manager holds for the service; nothing when it cannot be read.
std::optional<std::string> registeredCommandLine(SC_HANDLE service) {
  DWORD needed = 0;
  ::QueryServiceConfigW(service, nullptr, 0, &needed);
  if (needed == 0) return std::nullopt;
  std::vector<unsigned char> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!::QueryServiceConfigW(service, config, needed, &needed) ||
      config->lpBinaryPathName == nullptr) {
    return std::nullopt;
  }
  return narrow(config->lpBinaryPathName);
}

// The flags on a command line the manager holds (an earlier version's install put them there).
std::vector<Flag> flagsOf(const std::string& commandLine) {
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(widen(commandLine).c_str(), &count);
  if (argv == nullptr) return {};
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(argv[i]));
  ::LocalFree(argv);
  return registeredFlags(args);
}

// Replaces the settings file whole: a new file beside it, then renamed over it, so that the
// service never reads half of one. Both inherit the folder's rights.
Status writeSettingsFile(const std::string& path, const std::string& text) {
  const std::string fresh = path + ".new";
  if (!writeWholeFile(fresh, text) || !replaceFile(fresh, path)) {
    return Status::Error(path, "cannot be written");
  }
  return Status::Ok();
}

// The settings the service starts with: its settings file and its defaults. The prompt's
// environment is not the service's, and is left out.
ConfigResult serviceSettings() {
  return readConfig(processConfigInputs({}, withProgramData({}), RunMode::service));
}

std::string serviceLogFile() { return serviceSettings().config.logFile.value_or("(none)"); }

}  // namespace

int installService(const CommandLine& line, const Environment& given) {
  const Environment environment = withProgramData(given);
  const std::string folder = serviceFolder(environment);
  const std::string settingsPath = nativeJoin({folder, "config.json"});
  const ConfigInputs inputs = processConfigInputs({}, environment, RunMode::service);
  const SettingsFile existing = readSettingsFile({settingsPath, false});
  if (existing.unreadable) {
    return serviceCommandFailed(
        "install", Status::Error(settingsPath, "cannot be read: " + *existing.unreadable));
  }
  // An earlier version kept the settings on the service's command line: they move into the
  // file, beneath the flags given now.
  std::vector<Flag> flags;
  if (Result<ServiceHandle> installed = openService(SERVICE_QUERY_CONFIG);
      installed.ok() && *installed) {
    flags = flagsOf(registeredCommandLine(installed->get()).value_or(""));
  }
  flags.insert(flags.end(), line.flags.begin(), line.flags.end());
  const Result<std::string> merged = mergeInstallSettings(existing.text, settingsPath, flags,
                                                          inputs.workingDirectory.value_or("."));
  if (!merged.ok()) return refuseCommandLine(merged.status().text());
  // The flags first, so that a bad one is named as the flag; then the settings the service will
  // read, checked as its start checks them. The environment here is the prompt's, not the
  // service's: its values are no part of the check.
  ConfigInputs check = inputs;
  check.settingsFile.reset();
  for (const Flag& flag : line.flags) {
    if (!trimSpace(flag.value).empty()) check.flags.push_back(flag);
  }
  if (ConfigResult r = readConfig(check); r.error && r.error->fromFlag) {
    return refuseCommandLine(r.error->text);
  }
  check.flags.clear();
  check.settingsFile = SettingsFile{settingsPath, true, *merged, std::nullopt};
  if (ConfigResult r = readConfig(check); r.error && r.error->fromFlag) {
    return refuseCommandLine(r.error->text);
  }
  const Result<std::string> exe = executablePath();
  if (!exe.ok()) return serviceCommandFailed("install", exe.status());
  const std::wstring commandLine = widen(serviceCommandLine(*exe));

  ServiceHandle manager(
      ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager) {
    return serviceCommandFailed(
        "install", serviceCallFailed("the service manager cannot be opened", ::GetLastError()));
  }
  if (Status made = makeServiceFolder(folder); !made.ok()) {
    return serviceCommandFailed("install", made);
  }
  if (Status written = writeSettingsFile(settingsPath, *merged); !written.ok()) {
    return serviceCommandFailed("install", written);
  }

  const std::wstring displayName = widen(kServiceDisplayName);
  std::optional<std::string> before;  // its command line before an update
  ServiceHandle service(::CreateServiceW(
      manager.get(), serviceNameW().c_str(), displayName.c_str(), SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine.c_str(),
      nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_SERVICE_EXISTS) {
      return serviceCommandFailed("install",
                                  serviceCallFailed("the service cannot be made", error));
    }
    // Installed before: the same command updates it in place (an upgrade, or new settings).
    service.reset(::OpenServiceW(manager.get(), serviceNameW().c_str(), SERVICE_ALL_ACCESS));
    if (!service) {
      return serviceCommandFailed(
          "install", serviceCallFailed("the service cannot be opened", ::GetLastError()));
    }
    before = registeredCommandLine(service.get()).value_or("");
    if (!::ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr,
                                nullptr, L"LocalSystem", L"", displayName.c_str())) {
      return serviceCommandFailed(
          "install", serviceCallFailed("the service cannot be changed", ::GetLastError()));
    }
  }
  const bool updated = before.has_value();
  const Result<std::string> unsupported = configureService(service.get());
  if (!unsupported.ok()) return serviceCommandFailed("install", unsupported.status());
  const Status source = registerEventSource(*exe);
  if (!source.ok()) return serviceCommandFailed("install", source);
  std::string done = std::string(kServiceName) + (updated ? " updated" : " installed") +
                     ", starting automatically as LocalSystem: " + narrow(commandLine) +
                     "; settings in " + settingsPath;
  auto status = queryStatus(service.get());
  if (updated && status && status->dwCurrentState != SERVICE_STOPPED) {
    done += "; running: the change applies from its next start";
  }
  if (!unsupported->empty()) done += "; this service manager has no " + *unsupported;
  printLine(stdout, done);
  const std::string was(serviceExecutable(before.value_or("")));
  if (updated && !equalsIgnoringCase(was, *exe)) {
    printLine(stdout, "updated: the service now runs " + *exe + " (was " + was + ")");
  }
  return 0;
}

int uninstallService(const Environment& given) {
  const Environment environment = withProgramData(given);
  const Result<ServiceHandle> service = openService(SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  if (!service.ok()) return serviceCommandFailed("uninstall", service.status());
  if (!*service) {
    // Nothing to remove is what uninstall is for: a deployment script need not ask first.
    printLine(stdout, std::string(kServiceName) + " is not installed; nothing to remove");
    return 0;
  }
  const Result<StopOutcome> stopped = stopAndWait(service->get());
  if (!stopped.ok()) return serviceCommandFailed("uninstall", stopped.status());
  if (*stopped == StopOutcome::timedOut) {
    printLine(stderr, "service uninstall: " + std::string(kServiceName) + " did not stop within " +
                          waitedSeconds() + "; it is still installed");
    return 1;
  }
  if (!::DeleteService(service->get())) {
    return serviceCommandFailed(
        "uninstall", serviceCallFailed("the service cannot be removed", ::GetLastError()));
  }
  const Status source = unregisterEventSource();
  if (!source.ok()) return serviceCommandFailed("uninstall", source);
  const bool wasRunning = *stopped == StopOutcome::stopped;
  printLine(stdout, std::string(kServiceName) + (wasRunning ? " stopped and removed" : " removed") +
                        "; its folder " + serviceFolder(environment) + " is kept");
  return 0;
}

int startService() {
  const Result<ServiceHandle> service = openService(SERVICE_START | SERVICE_QUERY_STATUS);
  if (!service.ok()) return serviceCommandFailed("start", service.status());
  if (!*service) return notInstalled("start");
  if (!::StartServiceW(service->get(), 0, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_SERVICE_ALREADY_RUNNING) {
      return serviceCommandFailed("start",
                                  serviceCallFailed("the service cannot be started", error));
    }
    auto now = queryStatus(service->get());
    printLine(stdout, std::string(kServiceName) + " is already running" +
                          (now ? ", pid " + std::to_string(now->dwProcessId) : ""));
    return 0;
  }
  auto now = waitFor(service->get(), [](DWORD s) { return s != SERVICE_START_PENDING; });
  if (!now) {
    return serviceCommandFailed(
        "start", serviceCallFailed("the service's state cannot be read", ::GetLastError()));
  }
  if (now->dwCurrentState == SERVICE_RUNNING) {
    printLine(stdout,
              std::string(kServiceName) + " started, pid " + std::to_string(now->dwProcessId));
    return 0;
  }
  if (now->dwCurrentState == SERVICE_START_PENDING) {
    printLine(stderr, "service start: " + std::string(kServiceName) + " is still starting after " +
                          waitedSeconds());
    return 1;
  }
  printLine(stderr, "service start: " + serviceStatusLine(stateOf(*now), serviceLogFile()));
  return 1;
}

int stopService() {
  const Result<ServiceHandle> service = openService(SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (!service.ok()) return serviceCommandFailed("stop", service.status());
  if (!*service) return notInstalled("stop");
  const Result<StopOutcome> stopped = stopAndWait(service->get());
  if (!stopped.ok()) return serviceCommandFailed("stop", stopped.status());
  if (*stopped == StopOutcome::timedOut) {
    printLine(stderr, "service stop: " + std::string(kServiceName) + " did not stop within " +
                          waitedSeconds());
    return 1;
  }
  printLine(stdout, std::string(kServiceName) +
                        (*stopped == StopOutcome::stopped ? " stopped" : " is not running"));
  return 0;
}

int printServiceStatus() {
  const Result<ServiceHandle> service = openService(SERVICE_QUERY_STATUS);
  if (!service.ok()) return serviceCommandFailed("status", service.status());
  if (!*service) {
    // Not installed is an answer here, on standard output, though the status is 1.
    printLine(stdout, std::string(kServiceName) + ": not installed");
    return 1;
  }
  auto now = queryStatus(service->get());
  if (!now) {
    return serviceCommandFailed(
        "status", serviceCallFailed("the service's state cannot be read", ::GetLastError()));
  }
  const ConfigResult settings = serviceSettings();
  printLine(stdout, serviceStatusLine(stateOf(*now), settings.config.logFile.value_or("(none)")));
  if (settings.error) {
    printLine(stdout, "settings: " + settings.error->text);
    return 1;
  }
  std::fputs(settingsInForceText(settings.inForce).c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace tll
