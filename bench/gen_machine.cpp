// Generates a synthetic machine for the whole-system benchmark: what the fake system tools
// print, a user profile with one terminal data folder per terminal and its journal logs, and the
// accounts files. Self-contained (no project code), so that it builds with one g++ call.
//
//   gen_machine pool DIR BYTES FILES
//       the shared journal files of one log volume: DIR/ascii and DIR/utf16 (the MetaTrader 4
//       and 5 encodings), FILES-1 files each, every file BYTES/FILES bytes on disk, with start
//       lines spread through them and no login line
//   gen_machine machine OUT POOL N FAKE_TOOL
//       a machine with N terminal processes (every third a terminal.exe, the others
//       terminal64.exe) among a few hundred other processes, a connection table of a few
//       thousand lines, and per terminal a data folder whose logs/ holds hard links to the pool's
//       files plus one file of its own with the terminal's start and login lines
//   gen_machine layout OUT newest|oldest
//       makes each terminal's own file its newest log (the usual case: the login is in today's
//       journal) or its oldest (the login is in the last of the files read, so every file is
//       read); the two differ only in that file's name and modification time
//
// The machine folder:
//   tools/{tasklist,netstat,powershell}   copies of the fake tool
//   scenario/                             what each tool prints (FAKE_TOOL_DIR)
//   profile/Roaming, profile/Local        APPDATA and LOCALAPPDATA
//   programs/T<k>/                        the terminals' installation folders
//   work/                                 the service's working directory, with
//                                         accounts.mapped.json (maps every even terminal) and
//                                         accounts.auto.json (the same without the last
//                                         terminal, the one autodiscovery looks for)
//   machine.tsv                           one line per terminal: pid name account mapped host
//                                         port logsdir newest-name oldest-name
//
// Hard links keep a machine of 50 terminals with 1 GiB of logs each within a few GiB of disk
// and page cache; the lookup and the `cat` floor read the same files, so both see the same
// cache. Linux only.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr long kDay = 86400;
constexpr int kOtherProcesses = 300;
constexpr int kOtherConnections = 3000;
// Every this many lines a pool file has a start line, as a terminal restarted during the day.
constexpr long kLinesPerStart = 4000;

// A small fast generator: the text only has to look like a journal, not be random.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

bool writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void setModTime(const fs::path& path, std::time_t when) {
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ::utimes(path.c_str(), times);
}

// "20241215.log" for the day `daysAgo` days before `now`.
std::string journalName(std::time_t now, long daysAgo) {
  std::time_t t = now - daysAgo * kDay;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d%02d.log", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday);
  return name;
}

std::string startLine(bool mt5) {
  return mt5 ? "0\t00:00:00.000\tTerminal\tMetaTrader 5 x64 build 4410 started for Broker Ltd."
             : "0\t00:00:00.000\tTerminal\tMetaTrader 4 build 1420 started for Broker Ltd.";
}

std::string loginLine(const std::string& account) {
  return "0\t00:00:01.250\tNetwork\t'" + account +
         "': authorized on Broker-Live through Access Point EU 2 (ping: 35.20 ms, build 4410)";
}

// One ordinary journal line: trades, pings, experts, history; quotes and account numbers
// appear, logins never.
void appendJournalLine(std::string& out, Rng& rng, long n) {
  char head[40];
  std::snprintf(head, sizeof head, "0\t%02ld:%02ld:%02ld.%03ld\t", (n / 3600000) % 24,
                (n / 60000) % 60, (n / 1000) % 60, n % 1000);
  out += head;
  char text[200];
  switch (rng.below(10)) {
    case 0:
      std::snprintf(text, sizeof text,
                    "Trades\t'50%06u': order #%u buy 0.10 EURUSD at 1.08%03u sl: 0.00000 tp: "
                    "0.00000 done in 45.120 ms",
                    rng.below(1000000), rng.below(9000000) + 1000, rng.below(900) + 100);
      break;
    case 1:
      std::snprintf(text, sizeof text,
                    "Trades\t'50%06u': deal #%u sell 0.10 GBPUSD at 1.27015 done (based on order "
                    "#%u)",
                    rng.below(1000000), rng.below(9000000), rng.below(9000000));
      break;
    case 2:
      std::snprintf(text, sizeof text,
                    "Network\t'50%06u': ping to current access point Access Point EU 2 is %u.42 ms",
                    rng.below(1000000), rng.below(90) + 10);
      break;
    case 3:
      std::snprintf(text, sizeof text,
                    "Experts\texpert MovingAverage (EURUSD,H1) loaded successfully");
      break;
    case 4:
      std::snprintf(text, sizeof text,
                    "History\tEURUSD,H1: history synchronized from 2023.01.02 to 2024.06.14");
      break;
    case 5:
      std::snprintf(text, sizeof text, "Network\tconnection to Broker-Live lost");
      break;
    case 6:
      std::snprintf(text, sizeof text,
                    "Experts\texpert 'Grid Trader v2' (USDJPY,M15): trade context is busy");
      break;
    case 7:
      std::snprintf(text, sizeof text,
                    "Journal\tsymbol XAUUSD: quotes switched to the 'Gold' feed");
      break;
    case 8:
      std::snprintf(text, sizeof text, "Network\tscanning network for access points finished");
      break;
    default:
      std::snprintf(text, sizeof text, "Trades\tautomated trading is enabled");
      break;
  }
  out += text;
  out += "\r\n";
}

// The bytes of a journal file of exactly `bytes` bytes: the given first lines, then ordinary
// lines (with a start line every kLinesPerStart lines when `restarts`). MetaTrader 5 journals
// are UTF-16LE with a byte-order mark, MetaTrader 4 journals single-byte text.
std::string journalBytes(std::size_t bytes, bool utf16, Rng& rng,
                         const std::vector<std::string>& firstLines, bool restarts) {
  const std::size_t chars = utf16 ? (bytes >= 2 ? (bytes - 2) / 2 : 0) : bytes;
  std::string text;
  text.reserve(chars + 256);
  for (const std::string& line : firstLines) text += line + "\r\n";
  for (long n = 1; text.size() < chars; ++n) {
    if (restarts && n % kLinesPerStart == 0) {
      text += startLine(utf16) + "\r\n";
    } else {
      appendJournalLine(text, rng, n * 137);
    }
  }
  text.resize(chars);
  if (!utf16) return text;
  std::string wide;
  wide.resize(2 + 2 * chars + (bytes - 2) % 2);
  wide[0] = '\xFF';
  wide[1] = '\xFE';
  for (std::size_t i = 0; i < chars; ++i) wide[2 + 2 * i] = text[i];  // the odd bytes stay 0
  return wide;
}

int makePool(const fs::path& dir, std::uint64_t volume, int files) {
  if (files < 2) {
    std::fprintf(stderr, "a pool needs at least 2 files\n");
    return 64;
  }
  const std::size_t perFile = static_cast<std::size_t>(volume / static_cast<std::uint64_t>(files));
  const std::time_t now = std::time(nullptr);
  for (const char* encoding : {"ascii", "utf16"}) {
    const bool utf16 = std::string(encoding) == "utf16";
    fs::create_directories(dir / encoding);
    for (int j = 0; j < files - 1; ++j) {
      Rng rng{static_cast<std::uint64_t>(j) * 7919 + (utf16 ? 1 : 2)};
      const fs::path path = dir / encoding / ("p" + std::to_string(j) + ".log");
      if (!writeFile(path, journalBytes(perFile, utf16, rng, {startLine(utf16)}, true))) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
      setModTime(path, now - (j + 1) * kDay);  // pool file 0 is yesterday's
    }
  }
  return 0;
}

std::string jsonEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string utf16WithBom(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

struct Terminal {
  long pid;
  bool mt5;
  std::string account, host;
  int port;
  bool mapped;
  fs::path installDir, dataFolder;
};

std::string terminalName(const Terminal& t) { return t.mt5 ? "terminal64.exe" : "terminal.exe"; }

std::vector<Terminal> planTerminals(const fs::path& out, int n) {
  std::vector<Terminal> terminals;
  for (int k = 0; k < n; ++k) {
    Terminal t;
    t.pid = 10000 + 4L * k * 37;
    t.mt5 = k % 3 != 2;
    t.account = std::to_string(50100000 + k);
    t.host = "203.0." + std::to_string(113 + k / 250) + "." + std::to_string(k % 250 + 1);
    t.port = t.mt5 ? 443 : 1950 + k % 5;
    t.mapped = k % 2 == 0;
    t.installDir = out / "programs" / ("T" + std::to_string(k));
    char folder[40];
    std::snprintf(folder, sizeof folder, "%08X%08X%08X%08X", 0x3A1B0000u + k, 0x77C8CF37u,
                  0xAD8BF550u ^ static_cast<unsigned>(k), 0xE51FF075u);
    t.dataFolder = out / "profile/Roaming/MetaQuotes/Terminal" / folder;
    terminals.push_back(std::move(t));
  }
  return terminals;
}

// The process table: the terminals among kOtherProcesses others, in the order tasklist gives
// (by start, which is neither by name nor by PID).
std::string tasklistOutput(const std::vector<Terminal>& terminals, Rng& rng,
                           std::vector<long>& otherPids) {
  static const char* kNames[] = {
      "svchost.exe",   "chrome.exe", "explorer.exe",   "conhost.exe",  "RuntimeBroker.exe",
      "dllhost.exe",   "msedge.exe", "SearchHost.exe", "System",       "Registry",
      "smss.exe",      "csrss.exe",  "lsass.exe",      "services.exe", "winlogon.exe",
      "taskhostw.exe", "spoolsv.exe"};
  std::vector<std::string> rows;
  for (int i = 0; i < kOtherProcesses; ++i) {
    long pid = 200000 + 4L * i * 13;
    otherPids.push_back(pid);
    rows.push_back("\"" + std::string(kNames[rng.below(sizeof kNames / sizeof *kNames)]) + "\",\"" +
                   std::to_string(pid) + "\",\"Services\",\"0\",\"" +
                   std::to_string(rng.below(400000) + 900) + " K\"");
  }
  for (const Terminal& t : terminals) {
    std::string row = "\"" + terminalName(t) + "\",\"" + std::to_string(t.pid) +
                      "\",\"Console\",\"1\",\"412,380 K\"";
    rows.insert(rows.begin() + rng.below(static_cast<unsigned>(rows.size() + 1)), row);
  }
  std::string text;
  for (const std::string& r : rows) text += r + "\r\n";
  return text;
}

std::string connectionLine(const std::string& local, const std::string& remote, const char* state,
                           long pid) {
  char line[160];
  std::snprintf(line, sizeof line, "  TCP    %-22s %-22s %-15s %ld", local.c_str(), remote.c_str(),
                state, pid);
  return line;
}

// The connection table: per terminal its two trading-server connections (the first is the one
// reported), a news connection and a listening socket, among kOtherConnections others.
std::string netstatOutput(const std::vector<Terminal>& terminals, const std::vector<long>& others,
                          Rng& rng) {
  static const char* kStates[] = {"ESTABLISHED", "TIME_WAIT",   "LISTENING",
                                  "CLOSE_WAIT",  "ESTABLISHED", "SYN_SENT"};
  std::vector<std::string> lines;
  int localPort = 49152;
  for (int i = 0; i < kOtherConnections; ++i) {
    const char* state = kStates[rng.below(6)];
    std::string remote = std::string(state) == "LISTENING"
                             ? "0.0.0.0:0"
                             : "142.250." + std::to_string(rng.below(256)) + "." +
                                   std::to_string(rng.below(256)) + ":443";
    lines.push_back(connectionLine("10.0.0.5:" + std::to_string(localPort++), remote, state,
                                   others[rng.below(static_cast<unsigned>(others.size()))]));
  }
  for (const Terminal& t : terminals) {
    const std::string server = t.host + ":" + std::to_string(t.port);
    std::vector<std::string> own = {
        connectionLine("10.0.0.5:" + std::to_string(localPort++), server, "ESTABLISHED", t.pid),
        connectionLine("10.0.0.5:" + std::to_string(localPort++), server, "ESTABLISHED", t.pid),
        connectionLine("10.0.0.5:" + std::to_string(localPort++), "198.51.100.20:443",
                       "ESTABLISHED", t.pid),
        connectionLine("0.0.0.0:" + std::to_string(localPort++), "0.0.0.0:0", "LISTENING", t.pid)};
    // The terminal's lines keep their order; others come between them.
    std::size_t at = rng.below(static_cast<unsigned>(lines.size() + 1));
    for (const std::string& line : own) {
      lines.insert(lines.begin() + static_cast<long>(at), line);
      at += 1 + rng.below(20);
      if (at > lines.size()) at = lines.size();
    }
  }
  std::string text =
      "\r\nActive Connections\r\n\r\n  Proto  Local Address          Foreign "
      "Address        State           PID\r\n";
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

std::string accountsJson(const std::vector<Terminal>& terminals, bool withoutLast) {
  std::string json = "{\n  \"accounts\": {";
  bool first = true;
  for (std::size_t k = 0; k < terminals.size(); ++k) {
    const Terminal& t = terminals[k];
    if (!t.mapped || (withoutLast && k + 1 == terminals.size())) continue;
    json += first ? "\n" : ",\n";
    first = false;
    json += "    \"" + t.account + "\": {\"process_name\": \"" + terminalName(t) +
            "\", \"pid\": " + std::to_string(t.pid) + ", \"allowed_ports\": [" +
            std::to_string(t.port) + "], \"allowed_hosts\": []}";
  }
  json += "\n  }\n}\n";
  return json;
}

// The terminal's own journal: its start and login lines first, then ordinary lines.
std::string ownJournal(const Terminal& t, std::size_t bytes) {
  Rng rng{static_cast<std::uint64_t>(t.pid)};
  return journalBytes(bytes, t.mt5, rng, {startLine(t.mt5), loginLine(t.account)}, false);
}

int makeMachine(const fs::path& out, const fs::path& pool, int n, const fs::path& fakeTool) {
  std::vector<fs::path> poolFiles[2];  // [0] ascii, [1] utf16; newest first
  for (int e = 0; e < 2; ++e) {
    for (int j = 0;; ++j) {
      fs::path p = pool / (e ? "utf16" : "ascii") / ("p" + std::to_string(j) + ".log");
      if (!fs::exists(p)) break;
      poolFiles[e].push_back(p);
    }
  }
  if (poolFiles[0].empty() || poolFiles[0].size() != poolFiles[1].size()) {
    std::fprintf(stderr, "no pool in %s\n", pool.c_str());
    return 1;
  }
  const long files = static_cast<long>(poolFiles[0].size()) + 1;
  const std::size_t perFile = static_cast<std::size_t>(fs::file_size(poolFiles[0][0]));

  fs::remove_all(out);
  for (const char* sub : {"tools", "scenario", "profile/Roaming/MetaQuotes/Terminal/Common",
                          "profile/Local", "work"}) {
    fs::create_directories(out / sub);
  }
  for (const char* tool : {"tasklist", "netstat", "powershell"}) {
    fs::copy_file(fakeTool, out / "tools" / tool);
  }

  Rng rng{42};
  std::vector<Terminal> terminals = planTerminals(out, n);
  std::vector<long> others;
  const fs::path scenario = out / "scenario";
  bool ok = writeFile(scenario / "tasklist.stdout", tasklistOutput(terminals, rng, others)) &&
            writeFile(scenario / "netstat.stdout", netstatOutput(terminals, others, rng)) &&
            writeFile(scenario / "powershell.stdout", "") &&
            writeFile(out / "work/accounts.mapped.json", accountsJson(terminals, false)) &&
            writeFile(out / "work/accounts.auto.json", accountsJson(terminals, true));

  const std::time_t now = std::time(nullptr);
  std::ostringstream table;
  for (const Terminal& t : terminals) {
    const fs::path exe = t.installDir / terminalName(t);
    fs::create_directories(t.installDir);
    ok = ok && writeFile(exe, "") &&
         writeFile(scenario / ("powershell." + std::to_string(t.pid) + ".stdout"),
                   "{\"CommandLine\":\"\\\"" + jsonEscaped(exe.string()) +
                       "\\\"\",\"ExecutablePath\":\"" + jsonEscaped(exe.string()) + "\"}\r\n");
    const fs::path logs = t.dataFolder / "logs";
    fs::create_directories(logs);
    ok = ok && writeFile(t.dataFolder / "origin.txt", utf16WithBom(t.installDir.string()));
    for (long j = 0; j + 1 < files; ++j) {
      fs::create_hard_link(poolFiles[t.mt5][j], logs / journalName(now, j + 1));
    }
    const std::string newest = journalName(now, 0), oldest = journalName(now, files);
    ok = ok && writeFile(logs / newest, ownJournal(t, perFile));
    setModTime(logs / newest, now);
    table << t.pid << '\t' << terminalName(t) << '\t' << t.account << '\t' << t.mapped << '\t'
          << t.host << '\t' << t.port << '\t' << logs.string() << '\t' << newest << '\t' << oldest
          << '\n';
  }
  ok = ok && writeFile(out / "machine.tsv", table.str());
  if (!ok) std::fprintf(stderr, "cannot write the machine in %s\n", out.c_str());
  return ok ? 0 : 1;
}

// Renames each terminal's own journal to the newest or oldest name and dates it accordingly.
int setLayout(const fs::path& out, const std::string& layout) {
  if (layout != "newest" && layout != "oldest") {
    std::fprintf(stderr, "layout is newest or oldest\n");
    return 64;
  }
  std::ifstream in(out / "machine.tsv");
  std::string line;
  const std::time_t now = std::time(nullptr);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string v; std::getline(fields, v, '\t');) f.push_back(v);
    if (f.size() != 9) return 1;
    const fs::path logs = f[6];
    const fs::path from = logs / (layout == "newest" ? f[8] : f[7]);
    const fs::path to = logs / (layout == "newest" ? f[7] : f[8]);
    if (fs::exists(from)) fs::rename(from, to);
    long files = static_cast<long>(std::distance(fs::directory_iterator(logs), {}));
    setModTime(to, layout == "newest" ? now : now - files * kDay);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 4 && args[0] == "pool") {
      return makePool(args[1], std::strtoull(args[2].c_str(), nullptr, 10),
                      std::atoi(args[3].c_str()));
    }
    if (args.size() == 5 && args[0] == "machine") {
      return makeMachine(args[1], args[2], std::atoi(args[3].c_str()), args[4]);
    }
    if (args.size() == 3 && args[0] == "layout") return setLayout(args[1], args[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gen_machine: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: gen_machine pool DIR BYTES FILES | machine OUT POOL N FAKE_TOOL | "
               "layout OUT newest|oldest\n");
  return 64;
}
