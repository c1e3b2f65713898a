/*
 * Routes each parsed service command to the function that carries it out, and holds what those
 * functions share: the wide service name, the ProgramData folder and the wording of failures. A
 * failed system call becomes a Status first, and that Status is then printed under its verb.
 */
#include "agent/service_commands_windows.h"

#include <shlobj.h>
#include <windows.h>

#include <cstdio>

#include "agent/log_sink.h"
#include "agent/program.h"
#include "agent/service_definition.h"
#include "util/wide.h"
#include "util/windows_kit.h"

namespace tll {

const std::wstring& serviceNameW() {
  static const std::wstring name = widen(kServiceName);
  return name;
}

Environment withProgramData(Environment environment) {
  wchar_t folder[MAX_PATH];
  if (SUCCEEDED(
          ::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    // Overwrites an inherited value; when the lookup fails, the environment goes back as it came.
    environment["PROGRAMDATA"] = narrow(folder);
  }
  return environment;
}

Status serviceCallFailed(std::string_view what, std::uint32_t code) {
  // This case drops `what` and the error number from the text.
  if (code == ERROR_ACCESS_DENIED) {
    return Status::Error("administrator rights are needed: run it from an elevated prompt");
  }
  return windowsStatus(what, code);
}

int serviceCommandFailed(std::string_view verb, const Status& why) {
  printLine(stderr, why.within("service " + std::string(verb)).text());
  return 1;
}

int runServiceCommand(const CommandLine& line, const Environment& environment) {
  switch (line.command) {
    case Command::serviceInstall:
      return installService(line, environment);
    case Command::serviceUninstall:
      return uninstallService(environment);
    case Command::serviceStart:
      return startService();
    case Command::serviceStop:
      return stopService();
    case Command::serviceStatus:
      return printServiceStatus();
    case Command::serviceRun:
      return runAsService(line, environment);
    // Reached only by a command that is no service command; nothing is printed.
    default:
      return 2;
  }
}

}  // namespace tll
