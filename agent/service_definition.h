// What the Windows service is: its names, the command line the service manager starts, its
// recovery after a failure, the rights on its folder, and how its state reads in one line. Pure:
// the calls to the service manager are agent/service_manager_windows.cpp's.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config.h"

namespace tll {

inline constexpr std::string_view kServiceName = "TradingLiveLookup";
inline constexpr std::string_view kServiceDisplayName = "Trading live lookup";
inline constexpr std::string_view kServiceDescription =
    "Answers over HTTP which trading server each trading terminal on this machine is connected "
    "to.";

// The service's folder: SYSTEM and Administrators full control, Users read, nothing inherited
// from above; files and folders made in it inherit the same. So no ordinary user can replace
// the accounts file or the log the service trusts.
inline constexpr std::string_view kServiceFolderRights =
    "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";

// The command line the service manager starts: the executable's absolute path in double quotes
// (unquoted, a path with a space is the unquoted-service-path weakness: the manager would try
// C:\Program.exe first), then `service run`. The settings are in the service's settings file.
std::string serviceCommandLine(std::string_view executable);

// The executable of a command line the service manager holds: the quoted first item, or, for an
// unquoted one (as other installers write them), the text up to the first ".exe" and else up to
// the first space.
std::string_view serviceExecutable(std::string_view commandLine);

// The flags an earlier version's install put on the service's command line, from its arguments
// after the executable (`service run --port=9000 ...`): they were the settings in force, and an
// install moves them into the settings file. None for any other command line.
std::vector<Flag> registeredFlags(const std::vector<std::string>& argumentsAfterExecutable);

// What the service manager does when the service fails: each failure restarts it after the next
// delay (the last one repeats), the count of failures starts again after `resetAfter` without
// one, and a stop with an error exit code counts as a failure as a crash does.
struct Recovery {
  std::vector<std::chrono::seconds> restartDelays;
  std::chrono::seconds resetAfter;
  bool onErrorExit = true;
};
const Recovery& serviceRecovery();

// The service-specific exit code the service stops with: 0 after a requested stop, otherwise a
// failure, which the recovery above answers with a restart.
enum class ServiceExitCode : std::uint32_t {
  stopped = 0,
  servingFailed = 1,    // the port could not be listened on, or the listener failed
  settingUnusable = 2,  // a flag or environment value cannot be used
};

// How long the service manager is told a stop may take: the server's drain of open requests
// and the stop line, with room to spare.
inline constexpr std::chrono::milliseconds kStopWaitHint{10000};

// A service's state as the service manager numbers it (SERVICE_STOPPED = 1 ... SERVICE_PAUSED
// = 7); what it reports beside the state.
struct ServiceState {
  std::uint32_t state = 0;
  std::uint32_t pid = 0;
  std::uint32_t win32ExitCode = 0;  // ERROR_SERVICE_SPECIFIC_ERROR: see serviceExitCode
  std::uint32_t serviceExitCode = 0;
};

// One line, e.g. "TradingLiveLookup: RUNNING, pid 123", "TradingLiveLookup: STOPPED",
// "TradingLiveLookup: STOPPED after a failure (exit code 2: a setting cannot be used; see the
// log C:\ProgramData\TradingLiveLookup\service.log)", naming `logFile`, the service's log. An
// unknown state shows as its number.
std::string serviceStatusLine(const ServiceState& s, std::string_view logFile);

}  // namespace tll
