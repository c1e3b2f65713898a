// Runs one of the system's command-line tools to its end, or to its time limit, and hands back
// what it wrote. Never a shell, never a program from the working directory, never an error: a
// tool that cannot be run, or is ended at its time limit, simply gives empty output.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

namespace tll {

struct CommandOutput {
  std::string out;  // everything the tool wrote to standard output, unchanged
  std::string err;  // its standard error, or "Command not found: <name> <args>"
};

// Finds `name` along PATH (with PATHEXT on Windows), starts it with `args`, standard input from
// the null device, drains both output streams and waits for its end. Thread-safe. A run that
// has not ended (the tool exited and both streams closed) within `timeLimit` is a failed run:
// the tool and every process it started are ended (POSIX: the tool's own process group;
// Windows: a job object that kills on close) and both results are empty, as for a tool that
// could not start. A run whose `stop` is requested ends the same way, within 50 ms of the
// request; once requested, the tool is not started at all. The first form takes the process's
// own token (stopToolRuns).
CommandOutput runCommand(const std::string& name, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeLimit);
CommandOutput runCommand(const std::string& name, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeLimit, std::stop_token stop);

// Ends every run of the first form in progress and refuses those that follow, for the rest of
// the process's life: the program's stop, so that no answer waits on a tool after it. Thread-safe,
// may be called more than once; not from a POSIX signal handler.
void stopToolRuns();

// "Command not found: <name> <args joined by blanks>", the second result when nothing was found.
std::string commandNotFoundMessage(const std::string& name, const std::vector<std::string>& args);

}  // namespace tll
