// The service commands on Windows, in two jobs: the service manager's client (install, uninstall,
// start, stop, status: agent/service_manager_windows.cpp) and the service host, the process the
// manager starts with `service run` (agent/service_host_windows.cpp). What both need is here and
// in agent/service_commands_windows.cpp; what the service is (names, command line, recovery,
// folder rights, the status line) is agent/service_definition.h's. Windows builds only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/config.h"
#include "util/status.h"

namespace tll {

// kServiceName as the system's wide calls take it.
const std::wstring& serviceNameW();

// The environment with ProgramData as the system knows the folder. The variable comes from the
// environment block each process is given, which need not agree between the prompt that installs
// and the service (Wine gives services C:\users\Public); the installer and the service must
// agree on the folder.
Environment withProgramData(Environment environment);

// A failed system call of a service command: "what: the system's sentence (error N)". Refused
// access means the prompt is not elevated, and says so instead.
Status serviceCallFailed(std::string_view what, std::uint32_t code);

// The command's one line on standard error, "service VERB: why"; returns 1, its exit status.
int serviceCommandFailed(std::string_view verb, const Status& why);

// The service manager's client: each prints one line and returns the exit status (0, or 1 with
// the line on standard error).
int installService(const CommandLine& line, const Environment& environment);
int uninstallService(const Environment& environment);
int startService();
int stopService();
int printServiceStatus();  // 1 when not installed, with the line on standard output

// `service run`: hands the process to the service manager's dispatcher and serves until the
// manager stops it; the exit status of the run. Started any other way, one line and 1.
int runAsService(const CommandLine& line, const Environment& environment);

}  // namespace tll
