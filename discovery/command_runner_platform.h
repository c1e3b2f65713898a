// The platform's half of the command runner (command_runner_posix.cpp, command_runner_windows.cpp):
// how a tool is found on PATH and how a found one is started, drained and waited for. The
// platform-free steps around them (the stop, the search's environment, the refusals) are in
// command_runner.cpp; nothing else calls these.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/command_runner.h"
#include "discovery/executable_search.h"

namespace tll {

// The platform's PATH search (discovery/executable_search.h) over the real file system.
ExecutableSearch findTool(std::string_view name, const SearchEnvironment& env);

// Starts the program at `path` as the tool `name` with `args` (none holds a NUL character),
// drains both streams and waits for its end, as runCommand says. Empty output when it cannot be
// started, or is ended at the time limit or the stop. May throw only before the tool is started
// or once it has been waited for.
CommandOutput runFoundTool(const std::string& path, const std::string& name,
                           const std::vector<std::string>& args,
                           std::chrono::milliseconds timeLimit, const std::stop_token& stop);

}  // namespace tll
