// Measures the watcher's cost per pass on a synthetic machine (bench/gen_machine.cpp): the pass
// over every terminal as the watcher makes it (a fresh pass view on the tool route, the accounts
// file read, scanTerminals), the change detection and the store's add, ROUNDS times in a row on
// this thread, as the watcher's thread does between two intervals. Linux only; the machine's
// tools are the fake ones.
//
//   watch_bench MACHINE ROUNDS
//
// Prints one tab-separated row:
//   watch N CPU_MS_PER_PASS TOOLS_CPU_MS_PER_PASS WALL_MS_PER_PASS RSS_BEFORE_MIB RSS_AFTER_MIB
//         PEAK_MIB EVENTS
// CPU_MS is the program's own CPU time (user and system), TOOLS_CPU_MS that of the tool
// processes it ran; RSS is the resident set before the first pass and after the last, PEAK the
// highest it reached. Each pass must see every terminal, or the run ends with status 1.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "discovery/route.h"
#include "records/accounts.h"
#include "watch/changes.h"
#include "watch/event_store.h"
#include "watch/machine_pass.h"

namespace fs = std::filesystem;

namespace {

double cpuMs(int who) {
  rusage u{};
  getrusage(who, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM").
double statusMib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: watch_bench MACHINE ROUNDS\n");
    return 64;
  }
  const fs::path machine = fs::absolute(argv[1]);
  const int rounds = std::atoi(argv[2]);
  std::size_t terminals = 0;
  {
    std::ifstream in(machine / "machine.tsv");
    for (std::string line; std::getline(in, line);) ++terminals;
  }
  // The machine as the service sees it: its tools first on PATH, its profile.
  setenv("PATH", ((machine / "tools").string() + ":/usr/bin:/bin").c_str(), 1);
  setenv("FAKE_TOOL_DIR", (machine / "scenario").c_str(), 1);
  setenv("APPDATA", (machine / "profile/Roaming").c_str(), 1);
  setenv("LOCALAPPDATA", (machine / "profile/Local").c_str(), 1);
  const std::string accountsFile = (machine / "work/accounts.mapped.json").string();

  tll::DiscoverySettings settings;
  settings.route = tll::DiscoveryRoute::tools;
  tll::ChangeDetector detector;
  tll::EventStore store({});
  std::size_t events = 0;
  const double rssBefore = statusMib("VmRSS");
  const double selfBefore = cpuMs(RUSAGE_SELF);
  const double toolsBefore = cpuMs(RUSAGE_CHILDREN);
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    const auto view = tll::openPassView(settings);
    const tll::WatchedPass pass =
        tll::readWatchedPass(*view, tll::loadConfig(accountsFile), std::chrono::system_clock::now());
    if (!pass.processesRead || pass.terminals.size() != terminals) {
      std::fprintf(stderr, "watch_bench: the pass saw %zu of %zu terminals\n",
                   pass.terminals.size(), terminals);
      return 1;
    }
    events += store.add(detector.next(pass)).size();
  }
  const double wall =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  std::printf("watch\t%zu\t%.2f\t%.2f\t%.2f\t%.1f\t%.1f\t%.1f\t%zu\n", terminals,
              (cpuMs(RUSAGE_SELF) - selfBefore) / rounds, (cpuMs(RUSAGE_CHILDREN) - toolsBefore) / rounds,
              wall / rounds, rssBefore, statusMib("VmRSS"), statusMib("VmHWM"), events);
  return 0;
}
