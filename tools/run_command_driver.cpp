// Test driver for the command runner on a real platform: runs one tool through runCommand and
// prints what came back. The request comes from a file, so that no other quoting layer stands
// between the test and the runner:
//
//   run-command REQUEST_FILE
//
// REQUEST_FILE holds one item per line: "env NAME=VALUE" (set in this process before the run),
// then "name TOOL", then "arg TEXT" for each argument ("arg" alone is an empty argument), and
// optionally "stop MS": the process's tool runs are stopped (stopToolRuns) MS milliseconds after
// the run begins, or before it when MS is 0. The run has the service's default time limit.
// Standard output gets the tool's standard output; standard error gets the runner's second
// result.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "discovery/command_runner.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "util/wide.h"
#endif

namespace {

void setEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
  SetEnvironmentVariableW(tll::widen(name).c_str(), tll::widen(value).c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::ifstream request(argv[1], std::ios::binary);
  std::string line, name;
  std::vector<std::string> args;
  long stopAfterMs = -1;
  while (std::getline(request, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("env ", 0) == 0) {
      std::string assignment = line.substr(4);
      std::size_t eq = assignment.find('=');
      if (eq != std::string::npos)
        setEnvironment(assignment.substr(0, eq), assignment.substr(eq + 1));
    } else if (line.rfind("name ", 0) == 0) {
      name = line.substr(5);
    } else if (line == "arg") {
      args.emplace_back();
    } else if (line.rfind("arg ", 0) == 0) {
      args.push_back(line.substr(4));
    } else if (line.rfind("stop ", 0) == 0) {
      stopAfterMs = std::atol(line.c_str() + 5);
    }
  }
  if (stopAfterMs == 0) tll::stopToolRuns();
  std::thread stopper;
  if (stopAfterMs > 0) {
    stopper = std::thread([stopAfterMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
      tll::stopToolRuns();
    });
  }
  tll::CommandOutput out = tll::runCommand(name, args, std::chrono::seconds(30));
  if (stopper.joinable()) stopper.join();
  std::fwrite(out.out.data(), 1, out.out.size(), stdout);
  std::fwrite(out.err.data(), 1, out.err.size(), stderr);
  return 0;
}
