// The command runner's platform-free steps: the stop, the PATH search's environment, the
// refusals; the platform's half finds and starts the tool (discovery/command_runner_platform.h).
#include "discovery/command_runner.h"

#include "discovery/command_runner_platform.h"
#include "util/system.h"

namespace tll {
namespace {

// The token of every run that names none; stopped once, never reset.
std::stop_source& processToolRuns() {
  static std::stop_source source;
  return source;
}

CommandOutput run(const std::string& name, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeLimit, const std::stop_token& stop) {
  if (stop.stop_requested()) return {};
  SearchEnvironment env;
  env.path = getEnv("PATH");
  env.pathExt = getEnv("PATHEXT");  // only the Windows search reads it
  env.currentDir = currentDirectory().value_or("");
  env.noDefaultCurrentDirectory = getEnv("NoDefaultCurrentDirectoryInExePath").has_value();
  ExecutableSearch found = findTool(name, env);
  if (found.outcome == ExecutableSearch::Outcome::notFound) {
    return {"", commandNotFoundMessage(name, args)};
  }
  if (found.outcome == ExecutableSearch::Outcome::refused) return {};

  // An argument with a NUL character cannot be passed whole; it is not cut short either.
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return {};
  }
  return runFoundTool(found.path, name, args, timeLimit, stop);
}

}  // namespace

CommandOutput runCommand(const std::string& name, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeLimit, std::stop_token stop) {
  try {
    return run(name, args, timeLimit, stop);
  } catch (...) {  // out of memory; a tool that was started has been waited for on the way out
    return {};
  }
}

CommandOutput runCommand(const std::string& name, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeLimit) {
  return runCommand(name, args, timeLimit, processToolRuns().get_token());
}

void stopToolRuns() { processToolRuns().request_stop(); }

std::string commandNotFoundMessage(const std::string& name, const std::vector<std::string>& args) {
  std::string message = "Command not found: " + name + " ";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) message += ' ';
    message += args[i];
  }
  return message;
}

}  // namespace tll
