#include "discovery/command_runner.h"

#include <atomic>

namespace tll {
namespace {

std::atomic<long long> timeLimitMs{30000};

}  // namespace

void setCommandTimeLimit(std::chrono::milliseconds limit) { timeLimitMs.store(limit.count()); }

std::chrono::milliseconds commandTimeLimit() {
  return std::chrono::milliseconds(timeLimitMs.load());
}

std::string commandNotFoundMessage(const std::string& name, const std::vector<std::string>& args) {
  std::string message = "Command not found: " + name + " ";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) message += ' ';
    message += args[i];
  }
  return message;
}

}  // namespace tll
