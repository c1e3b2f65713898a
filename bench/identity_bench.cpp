// Benchmark of the hot path of a lookup: reading one terminal's journal files to find the
// account it is logged into. Compares processAccountIdentity over a synthetic profile with
// single-threaded ripgrep counting the login pattern over the same files, in the same run.
//
//   identity_bench generate DIR      writes the fixture (120 journals of 1 to 8 MiB) into DIR
//   identity_bench run DIR [ROUNDS]  measures; prints per-round times, the median ratio
//                                    (ours / ripgrep) and this process's peak memory
//   identity_bench index-memory DIR  writes 100 terminals' 120 journals into DIR and prints the
//                                    journal index's memory once every journal is read
//
// The fixture: half the journals in UTF-16LE with a byte-order mark, half in ASCII, realistic
// lines with start lines spread through them, and login lines only in the oldest file, so that
// every file has to be read. bench/identity_bench.sh builds, generates, runs and cleans up.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "identity/account_identity.h"
#include "identity/journal_index.h"
#include "identity/log_discovery.h"

extern char** environ;

namespace {

constexpr int kFiles = 120;
constexpr std::size_t kMiB = 1024 * 1024;
constexpr const char* kAccount = "50123456";
constexpr const char* kLoginPattern =
    R"((?i)'(?P<account>\d+)':\s+(login on|login datacenter on|authorized on))";

std::string logsDir(const std::string& root) {
  return root + "/Roaming/MetaQuotes/Terminal/D0E8209F77C8CF37AD8BF550E51FF075/logs";
}

std::string fileName(int i) {  // file 0 is the newest
  char name[32];
  std::snprintf(name, sizeof name, "2024%04d.log", 9999 - i);
  return name;
}

// One journal line with a time of day derived from n.
std::string journalLine(std::mt19937& rng, long n) {
  char time[32];
  std::snprintf(time, sizeof time, "%02ld:%02ld:%02ld.%03ld", (n / 3600000) % 24, (n / 60000) % 60,
                (n / 1000) % 60, n % 1000);
  const std::string head = std::string("0\t") + time + "\t";
  const std::string account = "50123456";
  switch (rng() % 12) {
    case 0:
      return head + "Trades\t'" + account + "': order #" + std::to_string(rng() % 900000 + 1000) +
             " buy 0.10 EURUSD at 1.08" + std::to_string(rng() % 900 + 100) +
             " sl: 0.00000 tp: 0.00000 done in 45.120 ms";
    case 1:
      return head + "Trades\t'" + account + "': deal #" + std::to_string(rng() % 900000) +
             " sell 0.10 GBPUSD at 1.27015 done (based on order #" +
             std::to_string(rng() % 900000) + ")";
    case 2:
      return head + "Network\t'" + account +
             "': ping to current access point Access Server #2 is " +
             std::to_string(rng() % 90 + 10) + ".42 ms";
    case 3:
      return head + "Experts\texpert MovingAverage (EURUSD,H1) loaded successfully";
    case 4:
      return head + "History\tEURUSD,H1: history synchronized from 2023.01.02 to 2024.06.14";
    case 5:
      return head + "Network\tconnection to MetaQuotes-Demo lost";
    case 6:
      return head +
             "Terminal\tWindows 10 build 19045, 8 x AMD EPYC, AVX2, 12 / 31 Gb memory, "
             "81 / 252 Gb disk, admin, GMT+2";
    case 7:
      return head + "Experts\texpert 'Grid Trader v2' (USDJPY,M15): trade context is busy";
    case 8:
      return head + "MQL5\tmql5.com authorization for 'trader_01' failed, retrying in 60 s";
    case 9:
      return head + "Journal\tsymbol XAUUSD: quotes switched to the 'Gold' feed";
    case 10:
      return head + "Network\tscanning network for access points finished";
    default:
      return head + "Trades\tautomated trading is enabled";
  }
}

std::string utf16le(const std::string& ascii) {
  std::string out;
  out.reserve(2 + 2 * ascii.size());
  out += "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

bool generate(const std::string& root) {
  const std::string dir = logsDir(root);
  std::filesystem::create_directories(dir);
  std::mt19937 rng(12345);
  const time_t now = ::time(nullptr);
  for (int i = 0; i < kFiles; ++i) {
    const bool oldest = i == kFiles - 1;
    const bool wide = i % 2 == 0;
    // Sizes spread evenly from 1 to 8 MiB of bytes on disk.
    const std::size_t target = kMiB + static_cast<std::size_t>(i * 7 * kMiB / (kFiles - 1));
    const std::size_t textTarget = wide ? target / 2 : target;
    std::string text;
    text.reserve(textTarget + 256);
    long n = 0;
    while (text.size() < textTarget) {
      if (n % 4000 == 0) {
        text +=
            "0\t00:00:00.000\tTerminal\tMetaTrader 5 x64 build 3802 started for MetaQuotes Ltd.";
      } else if (oldest && n % 4000 == 7) {
        text += std::string("0\t00:00:01.000\tNetwork\t'") + kAccount +
                "': authorized on MetaQuotes-Demo through Access Server #2 (ping: 35.20 ms, build "
                "3802)";
      } else {
        text += journalLine(rng, n * 137);
      }
      text += "\r\n";
      ++n;
    }
    const std::string bytes = wide ? utf16le(text) : text;
    const std::string path = dir + "/" + fileName(i);
    std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
    struct timeval times[2] = {{now - 86400L * i, 0}, {now - 86400L * i, 0}};
    ::utimes(path.c_str(), times);
  }
  return true;
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Runs ripgrep over the files with its output sent to /dev/null; returns the wall time.
double timeRipgrep(const std::vector<std::string>& files) {
  std::vector<std::string> args = {"rg", "--no-config", "-j1", "--count-matches", kLoginPattern};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "rg", &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start rg\n");
    std::exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto elapsed = std::chrono::steady_clock::now() - start;
  posix_spawn_file_actions_destroy(&actions);
  return seconds(elapsed);
}

// The ripgrep count over the oldest file, to show that it finds the same logins.
void checkRipgrepFindsLogins(const std::string& oldest) {
  std::string cmd = std::string("rg --no-config -j1 --count-matches \"") +
                    "(?i)'(?P<account>\\d+)':\\s+(login on|login datacenter on|authorized on)\" '" +
                    oldest + "'";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  char buf[64] = {};
  if (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) {
    std::printf("ripgrep counts %ld login lines in the oldest file\n",
                std::strtol(buf, nullptr, 10));
  }
  if (p != nullptr) ::pclose(p);
}

int run(const std::string& root, int rounds) {
  // The profile as the identity code sees it: APPDATA names it, and the process's details are
  // empty, so every data folder is a candidate.
  ::setenv("APPDATA", (root + "/Roaming").c_str(), 1);
  ::unsetenv("LOCALAPPDATA");

  const tll::ProcessInfo process{4242, "terminal64.exe", ""};
  tll::DataFolderIndex folders;
  std::vector<std::string> files = tll::detectLogFilesForProcess({}, folders);
  if (files.size() != kFiles) {
    std::fprintf(stderr, "expected %d log files, found %zu (generate first)\n", kFiles,
                 files.size());
    return 1;
  }
  std::uintmax_t total = 0, largest = 0;
  for (const auto& f : files) {
    auto size = std::filesystem::file_size(f);
    total += size;
    largest = std::max(largest, size);
  }
  std::printf("fixture: %d files, %.1f MiB in all, largest %.1f MiB\n", kFiles,
              double(total) / kMiB, double(largest) / kMiB);

  // Warm-up: page cache, and a check that the account is found in the oldest file.
  tll::Identity id = tll::processAccountIdentity(process, {}, folders);
  if (!id.ActiveAccount || *id.ActiveAccount != kAccount || !id.LogFile ||
      *id.LogFile != files.back()) {
    std::fprintf(stderr, "wrong identity: %s from %s\n",
                 id.ActiveAccount ? id.ActiveAccount->c_str() : "(none)",
                 id.LogFile ? id.LogFile->c_str() : "(none)");
    return 1;
  }
  std::printf("found account %s (%s) in %s\n", id.ActiveAccount->c_str(), id.Source->c_str(),
              id.LogFile->c_str());
  checkRipgrepFindsLogins(files.back());
  timeRipgrep(files);

  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    tll::DataFolderIndex lookupFolders;  // a lookup lists the data folders afresh
    tll::Identity found = tll::processAccountIdentity(process, {}, lookupFolders);
    double ours = seconds(std::chrono::steady_clock::now() - start);
    if (!found.ActiveAccount) return 1;
    double rg = timeRipgrep(files);
    ratios.push_back(ours / rg);
    std::printf("round %d: processAccountIdentity %.3f s (%.2f GB/s), rg -j1 %.3f s, ratio %.2f\n",
                r + 1, ours, double(total) / ours / 1e9, rg, ours / rg);
  }
  std::sort(ratios.begin(), ratios.end());
  double median = ratios.size() % 2
                      ? ratios[ratios.size() / 2]
                      : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  double peakMiB = double(usage.ru_maxrss) / 1024;
  double budgetMiB = 3.0 * double(largest) / kMiB + 32;
  std::printf("median ratio (ours / rg): %.2f  (target <= 1.00)\n", median);
  std::printf("peak RSS: %.1f MiB  (target <= %.1f MiB = 3 x largest file + 32 MiB)\n", peakMiB,
              budgetMiB);
  return median <= 1.0 && peakMiB <= budgetMiB ? 0 : 2;
}

// The journal index's memory on a machine of 100 terminals with 120 journals each: every
// journal (UTF-16, a start line, a login with its session, then lines of the day) read once
// through one index with the service's default limits; prints the states kept, the bytes the
// index counts, and what the process's resident memory grew by.
long residentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

int indexMemory(const std::string& root) {
  constexpr int kTerminals = 100;
  std::mt19937 rng(777);
  std::vector<std::string> paths;
  for (int t = 0; t < kTerminals; ++t) {
    const std::string dir = root + "/t" + std::to_string(t);
    std::filesystem::create_directories(dir);
    for (int i = 0; i < kFiles; ++i) {
      std::string text = "0\t00:00:00.000\tTerminal\tMetaTrader 5 x64 build 4410 started for "
                         "MetaQuotes Ltd.\r\n";
      text += "0\t00:00:01.000\tNetwork\t'" + std::to_string(50123456 + t) +
              "': authorized on MetaQuotes-Demo through Access Server #2 (ping: 41.20 ms, build "
              "4410)\r\n";
      text += "0\t00:00:02.000\tNetwork\t'" + std::to_string(50123456 + t) +
              "': terminal synchronized with MetaQuotes Ltd.: 0 positions, 0 orders, 1480 "
              "symbols, 0 spreads\r\n";
      for (int k = 0; k < 20; ++k) text += journalLine(rng, 3000 + k * 1000) + "\r\n";
      paths.push_back(dir + "/" + fileName(i));
      std::ofstream(paths.back(), std::ios::binary) << utf16le(text);
    }
  }
  const long before = residentKiB();
  tll::JournalIndex index(tll::JournalIndexLimits{});
  tll::JournalReadBuffers buffers;
  for (const std::string& path : paths) {
    if (!index.state(path, buffers)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
  }
  const long grown = residentKiB() - before;
  const tll::JournalIndex::Usage usage = index.usage();
  std::printf("index memory: %zu journals kept of %zu, %.1f MiB counted (%.0f bytes each), "
              "resident memory %.1f MiB more\n",
              usage.files, paths.size(), double(usage.bytes) / (1 << 20),
              double(usage.bytes) / double(usage.files), double(grown) / 1024);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "index-memory") return indexMemory(argv[2]);
  if (argc >= 3 && std::string(argv[1]) == "generate") return generate(argv[2]) ? 0 : 1;
  if (argc >= 3 && std::string(argv[1]) == "run") {
    return run(argv[2], argc >= 4 ? std::max(1, std::atoi(argv[3])) : 7);
  }
  std::fprintf(stderr,
               "usage: identity_bench generate DIR | run DIR [ROUNDS] | index-memory DIR\n");
  return 64;
}
