// The service manager's client: install, uninstall, start, stop and status. Each call to the
// system stays thin, and each failure becomes a Status where the call is made; the command
// prints it as its one line.
#include <aclapi.h>
#include <sddl.h>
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

}  // namespace

int installService(const CommandLine& line, const Environment& given) {
  const Environment environment = withProgramData(given);
  const ConfigInputs inputs = processConfigInputs(line.flags, environment, RunMode::service);
  // Only the flags travel to the service; the environment it runs in is the system's.
  ConfigResult checked = readConfig(inputs);
  if (checked.error && checked.error->fromFlag) return refuseCommandLine(checked.error->text);
  const Result<std::string> exe = executablePath();
  if (!exe.ok()) return serviceCommandFailed("install", exe.status());
  const std::wstring commandLine =
      widen(serviceCommandLine(*exe, line.flags, inputs.workingDirectory.value_or(".")));

  ServiceHandle manager(
      ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager) {
    return serviceCommandFailed(
        "install", serviceCallFailed("the service manager cannot be opened", ::GetLastError()));
  }
  const Status folder = makeServiceFolder(serviceFolder(environment));
  if (!folder.ok()) return serviceCommandFailed("install", folder);

  const std::wstring displayName = widen(kServiceDisplayName);
  bool updated = false;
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
    // Installed before: the same command updates it in place (an upgrade, or new flags).
    service.reset(::OpenServiceW(manager.get(), serviceNameW().c_str(), SERVICE_ALL_ACCESS));
    if (!service) {
      return serviceCommandFailed(
          "install", serviceCallFailed("the service cannot be opened", ::GetLastError()));
    }
    updated = true;
  }
  if (updated &&
      !::ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                              SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr, nullptr,
                              L"LocalSystem", L"", displayName.c_str())) {
    return serviceCommandFailed(
        "install", serviceCallFailed("the service cannot be changed", ::GetLastError()));
  }
  const Result<std::string> unsupported = configureService(service.get());
  if (!unsupported.ok()) return serviceCommandFailed("install", unsupported.status());
  const Status source = registerEventSource(*exe);
  if (!source.ok()) return serviceCommandFailed("install", source);
  std::string done = std::string(kServiceName) + (updated ? " updated" : " installed") +
                     ", starting automatically as LocalSystem: " + narrow(commandLine);
  auto status = queryStatus(service.get());
  if (updated && status && status->dwCurrentState != SERVICE_STOPPED) {
    done += "; running: the change applies from its next start";
  }
  if (!unsupported->empty()) done += "; this service manager has no " + *unsupported;
  printLine(stdout, done);
  return 0;
}

int uninstallService(const Environment& given) {
  const Environment environment = withProgramData(given);
  const Result<ServiceHandle> service = openService(SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  if (!service.ok()) return serviceCommandFailed("uninstall", service.status());
  if (!*service) return notInstalled("uninstall");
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
  printLine(stderr, "service start: " + serviceStatusLine(stateOf(*now)));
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
  printLine(stdout, serviceStatusLine(stateOf(*now)));
  return 0;
}

}  // namespace tll
