/*
 * Defines the service in plain text and numbers, with no system call: the command line it is
 * registered with, the way back from such a line to its executable and flags, its recovery
 * settings and its status line. Building and parsing must agree, since serviceExecutable reads the
 * quoted form that serviceCommandLine writes.
 */
#include "agent/service_definition.h"

#include "util/text.h"

namespace tll {
namespace {

// The service manager's numbers for states and exit codes (winsvc.h, winerror.h).
constexpr std::uint32_t kStopped = 1;
constexpr std::uint32_t kErrorServiceSpecific = 1066;  // ERROR_SERVICE_SPECIFIC_ERROR
constexpr std::uint32_t kErrorNeverStarted = 1077;     // ERROR_SERVICE_NEVER_STARTED

std::string stateName(std::uint32_t state) {
  static constexpr std::string_view names[] = {"STOPPED", "START_PENDING",    "STOP_PENDING",
                                               "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING",
                                               "PAUSED"};
  // States count from 1 and the array from 0: state 4 is names[3], RUNNING. Other numbers are
  // shown as they are.
  if (state >= 1 && state <= 7) return std::string(names[state - 1]);
  return "state " + std::to_string(state);
}

std::string exitMeaning(std::uint32_t code) {
  switch (static_cast<ServiceExitCode>(code)) {
    case ServiceExitCode::servingFailed:
      return "it could not serve";
    case ServiceExitCode::settingUnusable:
      return "a setting cannot be used";
    default:
      return "";
  }
}

}  // namespace

std::string serviceCommandLine(std::string_view executable) {
  // A Windows path holds no double quote: nothing inside needs escaping.
  std::string line;
  // The two quotes and " service run" add 14 characters, so 16 spares a second allocation.
  line.reserve(executable.size() + 16);
  line += '"';
  line += executable;
  line += "\" service run";
  return line;
}

std::string_view serviceExecutable(std::string_view commandLine) {
  if (commandLine.starts_with('"')) {
    const std::size_t end = commandLine.find('"', 1);
    // For "C:\a.exe" in quotes the closing quote is at 9, so 8 characters are taken from 1.
    // Without a closing quote, the rest is taken.
    return commandLine.substr(1, end == std::string_view::npos ? end : end - 1);
  }
  const std::string lower = asciiLower(commandLine);
  // An unquoted path may hold spaces, so the extension is looked for before the first space. The
  // search runs on a lowered copy, but the result is cut from the original, keeping its case.
  const std::size_t exe = lower.find(".exe");
  if (exe != std::string::npos) return commandLine.substr(0, exe + 4);
  return commandLine.substr(0, commandLine.find(' '));
}

std::vector<Flag> registeredFlags(const std::vector<std::string>& argumentsAfterExecutable) {
  const CommandLine line = parseCommandLine(argumentsAfterExecutable);
  // Arguments that do not parse, or that name another command, yield no flags rather than an
  // error.
  if (!line.error.ok() || line.command != Command::serviceRun) return {};
  std::vector<Flag> flags;
  for (const Flag& f : line.flags) {
    if (f.name != "config") flags.push_back(f);  // the service's own file is the one written
  }
  return flags;
}

const Recovery& serviceRecovery() {
  using std::chrono::seconds;
  static const Recovery recovery{{seconds(5), seconds(10), seconds(30)}, seconds(86400), true};
  return recovery;
}

std::string serviceStatusLine(const ServiceState& s, std::string_view logFile) {
  std::string line = std::string(kServiceName) + ": " + stateName(s.state);
  if (s.state != kStopped) {
    if (s.pid != 0) line += ", pid " + std::to_string(s.pid);
    return line;
  }
  // A clean stop and a service never started since boot both show plain STOPPED.
  if (s.win32ExitCode == 0 || s.win32ExitCode == kErrorNeverStarted) return line;
  if (s.win32ExitCode != kErrorServiceSpecific) {
    return line + " after a failure (Windows error " + std::to_string(s.win32ExitCode) + ")";
  }
  line += " after a failure (exit code " + std::to_string(s.serviceExitCode);
  std::string meaning = exitMeaning(s.serviceExitCode);
  if (!meaning.empty()) line += ": " + meaning;
  return line + "; see the log " + std::string(logFile) + ")";
}

}  // namespace tll
