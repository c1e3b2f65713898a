// Runs one of the system's command-line tools to its end and hands back what it wrote. Never a
// shell, never a program from the working directory, never an error: a tool that cannot be run
// simply gives empty output.
#pragma once

#include <string>
#include <vector>

namespace tll {

struct CommandOutput {
  std::string out;  // everything the tool wrote to standard output, unchanged
  std::string err;  // its standard error, or "Command not found: <name> <args>"
};

// Finds `name` along PATH (with PATHEXT on Windows), starts it with `args`, standard input from
// the null device, drains both output streams and waits for its end. Thread-safe.
CommandOutput runCommand(const std::string& name, const std::vector<std::string>& args);

// "Command not found: <name> <args joined by blanks>", the second result when nothing was found.
std::string commandNotFoundMessage(const std::string& name, const std::vector<std::string>& args);

}  // namespace tll
