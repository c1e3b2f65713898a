#include "discovery/command_runner.h"

namespace tll {
namespace {

// The token of every run that names none; stopped once, never reset.
std::stop_source& processToolRuns() {
  static std::stop_source source;
  return source;
}

}  // namespace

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
