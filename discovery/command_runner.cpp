#include "discovery/command_runner.h"

namespace tll {

std::string commandNotFoundMessage(const std::string& name, const std::vector<std::string>& args) {
  std::string message = "Command not found: " + name + " ";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) message += ' ';
    message += args[i];
  }
  return message;
}

}  // namespace tll
