// Measures lookups of the built service on a synthetic machine (bench/gen_machine.cpp) against
// the floor of what any implementation has to do for the same answer: run the same fake tools
// the same number of times with the same arguments, and read the journal files the lookup must
// read, each with one read() into one reused buffer (the floor) and, as a second, weaker floor,
// with `cat` to /dev/null (128 KiB reads, a process per 1000 files). Self-contained (no project
// code); Linux only.
//
//   lookup_bench latency MACHINE SERVICE LAYOUT ROUNDS
//       for a mapped and an autodiscovered account (strict on): ROUNDS lookups, each beside one
//       run of its floor, in alternating order; prints one row per kind and one memory row
//   lookup_bench concurrency MACHINE SERVICE LAYOUT SECONDS CLIENTS
//       mapped lookups back to back from 1 client, then from CLIENTS clients, each for SECONDS;
//       the same for the floor, as the measure of what the machine allows; prints one row
//   lookup_bench memory MACHINE SERVICE BYTES CLIENTS
//       adds to the first terminal's logs a newest journal of BYTES bytes (its own journal
//       followed by a hole, so the login is at the start and every byte must be read), then
//       CLIENTS lookups at once on a fresh service; prints one row
//   lookup_bench pass MACHINE SERVICE LAYOUT ROUNDS
//       GET /terminals and GET /metrics (one pass over every terminal each): ROUNDS passes,
//       each beside one run of the pass's floor (the same tool runs, plus one read() per journal
//       file the pass must read, every terminal's back to its login), in alternating order;
//       prints one row per route
//   lookup_bench index MACHINE SERVICE LAYOUT ROUNDS
//       the journal index (the service's default) against fresh reads (the same service with
//       JOURNAL_INDEX_FILES=0), alternating within each round: the mapped lookup on a service
//       just started (the index empty), the same lookup repeated, both beside the lookup's floor;
//       and the CPU of a /metrics scrape per terminal, of the service alone and with its tools
//   lookup_bench port
//       prints a free loopback port
//
// Rows go to standard output as tab-separated values, for bench/run.sh to tabulate:
//   latency  N MiB LAYOUT KIND LOOKUP_MS FLOOR_MS RATIO ROUNDS TOOL_RUNS FILES PAGE_FAULTS
//            CAT_FLOOR_MS CAT_RATIO
//   memory   N MiB LAYOUT IDLE_MIB PEAK_MIB
//   pass     N MiB LAYOUT ROUTE PASS_MS FLOOR_MS RATIO ROUNDS TOOL_RUNS FILES PAGE_FAULTS
//   concurrency N MiB LAYOUT CLIENTS ONE_PER_S MANY_PER_S FLOOR_ONE_PER_S FLOOR_MANY_PER_S
//            PEAK_MIB ONE_CORES MANY_CORES CPU_SCALING COPY_SCALING  (cores: CPU seconds per
//            second of the service and its tools while 1 or CLIENTS clients look up; scaling:
//            what 2 threads get done against 1, in plain arithmetic and in 64 MiB memory copies)
//   bigjournal CLIENTS MIB IDLE_MIB PEAK_MIB
//   index    N MiB LAYOUT WHAT INDEXED FRESH FLOOR INDEXED_RATIO FRESH_RATIO ROUNDS TOOLS_MS
//            (WHAT: first and repeated, in ms against the floor, TOOLS_MS the floor's tool runs;
//            metrics-cpu-ms-per-terminal[-with-tools], in ms, the floor columns 1)
// What the service answered is checked: a wrong answer ends the run with status 1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxLogFiles = 120;   // the newest files a lookup reads per terminal
constexpr std::size_t kFilesPerCat = 1000;  // keeps each cat's argument list well below ARG_MAX
// Warm-up lookups end once one takes fewer page faults than this, or after this many.
constexpr long kSettledFaults = 64;
constexpr int kMaxWarmUps = 10;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "lookup_bench: %s\n", message.c_str());
  std::exit(1);
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- the machine ---------------------------------------------------------------------------

struct Terminal {
  std::string pid, name, account, host, port;
  bool mapped = false;
  fs::path logs;
};

struct Machine {
  fs::path root;
  std::vector<Terminal> terminals;
  std::string layout;
  double mibPerFolder = 0;

  fs::path scenario() const { return root / "scenario"; }
  fs::path work() const { return root / "work"; }
};

Machine loadMachine(const fs::path& root, const std::string& layout) {
  Machine m{root, {}, layout, 0};
  std::ifstream in(root / "machine.tsv");
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string v; std::getline(fields, v, '\t');) f.push_back(v);
    if (f.size() != 9) fail("bad machine.tsv line: " + line);
    m.terminals.push_back({f[0], f[1], f[2], f[4], f[5], f[3] == "1", f[6]});
  }
  if (m.terminals.empty()) fail("no terminals in " + (root / "machine.tsv").string());
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::directory_iterator(m.terminals[0].logs)) bytes += e.file_size();
  m.mibPerFolder = double(bytes) / (1 << 20);
  return m;
}

// The log files a lookup reads for a terminal, newest first: by modification time, then name.
std::vector<std::string> filesRead(const Machine& m, const Terminal& t) {
  std::vector<std::pair<fs::file_time_type, std::string>> files;
  for (const auto& e : fs::directory_iterator(t.logs)) {
    files.emplace_back(e.last_write_time(), e.path().string());
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a > b; });
  if (files.size() > kMaxLogFiles) files.resize(kMaxLogFiles);
  // The terminal's login is in its own file: the newest or, in the other layout, the oldest.
  if (m.layout == "newest") files.resize(std::min<std::size_t>(files.size(), 1));
  std::vector<std::string> paths;
  for (auto& f : files) paths.push_back(f.second);
  return paths;
}

// ---- child processes -------------------------------------------------------------------------

std::vector<std::string> toolEnvironment(const Machine& m, const std::string& port) {
  return {"PATH=" + (m.root / "tools").string() + ":/usr/bin:/bin",
          "FAKE_TOOL_DIR=" + m.scenario().string(),
          "APPDATA=" + (m.root / "profile/Roaming").string(),
          "LOCALAPPDATA=" + (m.root / "profile/Local").string(),
          "HOST=127.0.0.1",
          "PORT=" + port,
          "LANG=C.UTF-8"};
}

std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts program with args (argv[0] included), standard output and error to /dev/null.
pid_t start(const std::string& program, std::vector<std::string> args,
            std::vector<std::string> env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = pointers(args), envp = pointers(env);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) fail("cannot start " + program + ": " + std::strerror(rc));
  return pid;
}

void waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// ---- the fake tools' records -----------------------------------------------------------------

// One JSON array of strings as the fake tool writes it (escapes \" \\ \n \r \t \uXXXX).
std::vector<std::string> parseCall(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while ((i = line.find('"', i)) != std::string::npos) {
    std::string arg;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] != '\\') {
        arg += line[i];
        continue;
      }
      char e = line[++i];
      if (e == 'n' || e == 'r' || e == 't') {
        arg += e == 'n' ? '\n' : e == 'r' ? '\r' : '\t';
      } else if (e == 'u') {
        unsigned c = std::stoul(line.substr(i + 1, 4), nullptr, 16);
        i += 4;
        if (c < 0x80) {
          arg += static_cast<char>(c);
        } else if (c < 0x800) {
          arg += static_cast<char>(0xC0 | (c >> 6));
          arg += static_cast<char>(0x80 | (c & 0x3F));
        } else {
          arg += static_cast<char>(0xE0 | (c >> 12));
          arg += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          arg += static_cast<char>(0x80 | (c & 0x3F));
        }
      } else {
        arg += e;
      }
    }
    args.push_back(std::move(arg));
    ++i;
  }
  return args;
}

struct ToolRun {
  std::string tool;
  std::vector<std::string> args;
};

const char* const kTools[] = {"tasklist", "powershell", "netstat"};

void clearCalls(const Machine& m) {
  for (const char* tool : kTools) fs::remove(m.scenario() / (std::string(tool) + ".calls"));
}

std::vector<ToolRun> recordedCalls(const Machine& m) {
  std::vector<ToolRun> runs;
  for (const char* tool : kTools) {
    std::ifstream in(m.scenario() / (std::string(tool) + ".calls"));
    for (std::string line; std::getline(in, line);) runs.push_back({tool, parseCall(line)});
  }
  return runs;
}

// ---- the floor -------------------------------------------------------------------------------

struct Floor {
  std::vector<ToolRun> runs;
  std::vector<std::string> files;
};

struct FloorTimes {
  double ms = 0;       // the tools, then one read() per file into one reused buffer
  double catMs = 0;    // the tools, then cat over the files
  double toolsMs = 0;  // the tools alone
};

// Reads each file with one read() into a buffer each thread keeps, grown to the largest file.
void readEachOnce(const std::vector<std::string>& files) {
  thread_local std::vector<char> buffer;
  for (const std::string& path : files) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open " + path);
    struct stat st;
    if (::fstat(fd, &st) != 0) fail("cannot stat " + path);
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    if (buffer.size() < size) buffer.resize(size);
    if (::read(fd, buffer.data(), size) != static_cast<ssize_t>(size)) fail("short read " + path);
    ::close(fd);
  }
}

// Runs every tool of the floor one after another, then reads the files both ways; returns the
// two floors, each with the tools' time.
FloorTimes runFloor(const Machine& m, const Floor& floor) {
  const std::vector<std::string> env = toolEnvironment(m, "0");
  auto begin = Clock::now();
  for (const ToolRun& run : floor.runs) {
    std::vector<std::string> argv{run.tool};
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    waitFor(start((m.root / "tools" / run.tool).string(), argv, env));
  }
  const double toolsMs = msSince(begin);
  begin = Clock::now();
  readEachOnce(floor.files);
  const double readMs = msSince(begin);
  begin = Clock::now();
  for (std::size_t i = 0; i < floor.files.size(); i += kFilesPerCat) {
    std::vector<std::string> argv{"cat"};
    std::size_t end = std::min(floor.files.size(), i + kFilesPerCat);
    argv.insert(argv.end(), floor.files.begin() + i, floor.files.begin() + end);
    waitFor(start("/bin/cat", argv, env));
  }
  return {toolsMs + readMs, toolsMs + msSince(begin), toolsMs};
}

// ---- HTTP ------------------------------------------------------------------------------------

// One keep-alive connection to the service.
class Client {
 public:
  explicit Client(int port) : port_(port) {}
  ~Client() { close(); }

  // GET path; the body of a 200 answer, or nothing.
  std::optional<std::string> get(const std::string& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !open()) return std::nullopt;
      std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
        if (auto body = readReply()) return body;
      }
      close();  // a connection the server closed: one fresh try
    }
    return std::nullopt;
  }

 private:
  bool open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    close();
    return false;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::optional<std::string> readReply() {
    std::string data;
    char chunk[65536];
    std::size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      data.append(chunk, static_cast<std::size_t>(n));
    }
    std::string head = data.substr(0, headEnd);
    std::size_t length = 0;
    std::size_t at = head.find("Content-Length: ");
    if (at != std::string::npos) length = std::stoul(head.substr(at + 16));
    while (data.size() < headEnd + 4 + length) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      data.append(chunk, static_cast<std::size_t>(n));
    }
    if (head.compare(0, 12, "HTTP/1.1 200") != 0) return std::nullopt;
    return data.substr(headEnd + 4, length);
  }

  int port_;
  int fd_ = -1;
};

// ---- the service -----------------------------------------------------------------------------

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class Service {
 public:
  // `extraEnv`: more variables for the service ("JOURNAL_INDEX_FILES=0").
  Service(const Machine& m, const std::string& binary, std::vector<std::string> extraEnv = {})
      : port_(freePort()) {
    fs::path cwd = fs::current_path();
    fs::current_path(m.work());
    std::vector<std::string> env = toolEnvironment(m, std::to_string(port_));
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    pid_ = start(binary, {binary}, env);
    fs::current_path(cwd);
    Client probe(port_);
    for (int i = 0; i < 500; ++i) {
      if (probe.get("/health")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fail("the service did not answer /health");
  }
  ~Service() {
    ::kill(pid_, SIGTERM);
    waitFor(pid_);
  }
  int port() const { return port_; }
  // The minor page faults the service has taken so far (field 10 of /proc/PID/stat).
  long minorFaults() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // after "pid (comm) "
    std::string field;
    for (int i = 3; i <= 10 && fields >> field;) ++i;
    return std::atol(field.c_str());
  }
  // The CPU time of the service alone, in seconds.
  double ownCpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // from field 3 on
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::atol(field.c_str());  // utime stime
    }
    return double(ticks) / double(::sysconf(_SC_CLK_TCK));
  }
  // The CPU time of the service and of the tools it has waited for, in seconds.
  double cpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // from field 3 on
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 17 && fields >> field; ++i) {
      if (i >= 14) ticks += std::atol(field.c_str());  // utime stime cutime cstime
    }
    return double(ticks) / double(::sysconf(_SC_CLK_TCK));
  }
  // VmRSS or VmHWM of the service, in MiB.
  double memoryMiB(const char* field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field) + 1)) / 1024;
    }
    return 0;
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

// ---- lookups ---------------------------------------------------------------------------------

struct Kind {
  std::string name;          // "mapped" or "auto"
  std::string accountsFile;  // copied to work/accounts.json before the kind's lookups
  const Terminal* target;    // the terminal logged into the account asked for
  std::vector<const Terminal*> identified;  // the terminals whose journals the lookup reads
};

Kind mappedKind(const Machine& m) {
  return {"mapped", "accounts.mapped.json", &m.terminals.front(), {&m.terminals.front()}};
}

Kind autoKind(const Machine& m) {
  Kind k{"auto", "accounts.auto.json", &m.terminals.back(), {}};
  for (const Terminal& t : m.terminals) k.identified.push_back(&t);
  return k;
}

std::string lookupPath(const Kind& kind) {
  return "/lookup-live?account=" + kind.target->account + "&strict_account_match=1";
}

// The answer must name the target terminal's trading server.
void checkAnswer(const Kind& kind, const std::optional<std::string>& body) {
  if (!body) fail(kind.name + " lookup: no 200 answer");
  const std::string want = "\"connected\":true,\"connections\":[{\"pid\":" + kind.target->pid;
  const std::string host = "\"host\":\"" + kind.target->host + "\"";
  if (body->find(want) == std::string::npos || body->find(host) == std::string::npos) {
    fail(kind.name + " lookup answered " + *body);
  }
}

// Prepares the kind: its accounts file, a checked warm-up lookup that also records which tools
// it ran, and its floor.
Floor prepare(const Machine& m, const Kind& kind, Client& client, const Service& service) {
  fs::copy_file(m.work() / kind.accountsFile, m.work() / "accounts.json",
                fs::copy_options::overwrite_existing);
  clearCalls(m);
  checkAnswer(kind, client.get(lookupPath(kind)));
  Floor floor{recordedCalls(m), {}};
  // The service's first lookups touch memory for the first time (its threads' allocator pools),
  // which costs more than the lookup on some machines: the steady state is measured.
  for (int i = 0; i < kMaxWarmUps; ++i) {
    long before = service.minorFaults();
    checkAnswer(kind, client.get(lookupPath(kind)));
    if (service.minorFaults() - before < kSettledFaults) break;
  }
  for (const Terminal* t : kind.identified) {
    for (std::string& f : filesRead(m, *t)) floor.files.push_back(std::move(f));
  }
  clearCalls(m);
  runFloor(m, floor);  // warms the page cache and the tools' start-up
  return floor;
}

int latency(const Machine& m, const std::string& binary, int rounds) {
  Service service(m, binary);
  const double idle = service.memoryMiB("VmRSS:");
  Client client(service.port());
  for (const Kind& kind : {mappedKind(m), autoKind(m)}) {
    Floor floor = prepare(m, kind, client, service);
    std::vector<double> ours, base, ratios, faults, cats, catRatios;
    for (int r = 0; r < rounds; ++r) {
      double lookupMs = 0;
      FloorTimes floorMs;
      auto lookup = [&] {
        long faultsBefore = service.minorFaults();
        auto begin = Clock::now();
        std::optional<std::string> body = client.get(lookupPath(kind));
        lookupMs = msSince(begin);
        faults.push_back(double(service.minorFaults() - faultsBefore));
        checkAnswer(kind, body);
      };
      if (r % 2 == 0) lookup();
      floorMs = runFloor(m, floor);
      if (r % 2 == 1) lookup();
      clearCalls(m);
      ours.push_back(lookupMs);
      base.push_back(floorMs.ms);
      ratios.push_back(lookupMs / floorMs.ms);
      cats.push_back(floorMs.catMs);
      catRatios.push_back(lookupMs / floorMs.catMs);
    }
    std::printf(
        "latency\t%zu\t%.0f\t%s\t%s\t%.2f\t%.2f\t%.3f\t%d\t%zu\t%zu\t%.0f\t%.2f\t%.3f\n",
        m.terminals.size(), m.mibPerFolder, m.layout.c_str(), kind.name.c_str(), median(ours),
        median(base), median(ratios), rounds, floor.runs.size(), floor.files.size(),
        median(faults), median(cats), median(catRatios));
    std::fflush(stdout);
  }
  std::printf("memory\t%zu\t%.0f\t%s\t%.1f\t%.1f\n", m.terminals.size(), m.mibPerFolder,
              m.layout.c_str(), idle, service.memoryMiB("VmHWM:"));
  return 0;
}

// ---- the pass over every terminal -------------------------------------------------------------

// The answer of a pass must name every terminal's account and trading server.
void checkPass(const Machine& m, const std::string& route, const std::optional<std::string>& body) {
  if (!body) fail(route + ": no 200 answer");
  const bool json = route == "/terminals";
  if (!json && body->find("\ntrading_live_lookup_terminals " + std::to_string(m.terminals.size()) +
                          "\n") == std::string::npos) {
    fail(route + " counts other terminals: " + *body);
  }
  for (const Terminal& t : m.terminals) {
    const std::string account = json ? "\"account\":\"" + t.account + "\""
                                     : "account=\"" + t.account + "\"";
    const std::string host = json ? "\"host\":\"" + t.host + "\"" : "host=\"" + t.host + "\"";
    if (body->find(account) == std::string::npos || body->find(host) == std::string::npos) {
      fail(route + " misses terminal " + t.pid + ": " + *body);
    }
  }
}

int pass(const Machine& m, const std::string& binary, int rounds) {
  Service service(m, binary);
  Client client(service.port());
  fs::copy_file(m.work() / "accounts.mapped.json", m.work() / "accounts.json",
                fs::copy_options::overwrite_existing);
  for (const std::string route : {"/terminals", "/metrics"}) {
    // A checked pass that records the tools it runs, warm-up passes, then the floor: those tool
    // runs and every terminal's journals back to its login.
    clearCalls(m);
    checkPass(m, route, client.get(route));
    Floor floor{recordedCalls(m), {}};
    for (int i = 0; i < kMaxWarmUps; ++i) {
      long before = service.minorFaults();
      checkPass(m, route, client.get(route));
      if (service.minorFaults() - before < kSettledFaults) break;
    }
    for (const Terminal& t : m.terminals) {
      for (std::string& f : filesRead(m, t)) floor.files.push_back(std::move(f));
    }
    clearCalls(m);
    runFloor(m, floor);

    std::vector<double> ours, base, ratios, faults;
    for (int r = 0; r < rounds; ++r) {
      double passMs = 0;
      auto once = [&] {
        long faultsBefore = service.minorFaults();
        auto begin = Clock::now();
        std::optional<std::string> body = client.get(route);
        passMs = msSince(begin);
        faults.push_back(double(service.minorFaults() - faultsBefore));
        checkPass(m, route, body);
      };
      if (r % 2 == 0) once();
      const double floorMs = runFloor(m, floor).ms;
      if (r % 2 == 1) once();
      clearCalls(m);
      ours.push_back(passMs);
      base.push_back(floorMs);
      ratios.push_back(passMs / floorMs);
    }
    std::printf("pass\t%zu\t%.0f\t%s\t%s\t%.2f\t%.2f\t%.3f\t%d\t%zu\t%zu\t%.0f\n",
                m.terminals.size(), m.mibPerFolder, m.layout.c_str(), route.c_str(), median(ours),
                median(base), median(ratios), rounds, floor.runs.size(), floor.files.size(),
                median(faults));
    std::fflush(stdout);
  }
  return 0;
}

// ---- the journal index against fresh reads ---------------------------------------------------

// The same binary with its journal index (the default) and without (every journal read afresh,
// JOURNAL_INDEX_FILES=0), alternating within each round: the first lookup after a start, a
// repeated lookup, and the CPU of a /metrics scrape per terminal.
int indexRows(const Machine& m, const std::string& binary, int rounds) {
  const std::vector<std::string> off = {"JOURNAL_INDEX_FILES=0"};
  const Kind kind = mappedKind(m);
  Floor floor;
  {
    Service warm(m, binary, off);
    Client client(warm.port());
    floor = prepare(m, kind, client, warm);
  }
  std::vector<double> toolsMs;  // the floor's tool runs, of every round so far
  auto row = [&](const char* what, const std::vector<double>& on, const std::vector<double>& was,
                 const std::vector<double>& base) {
    std::vector<double> onRatio, wasRatio;
    for (std::size_t i = 0; i < on.size(); ++i) {
      onRatio.push_back(on[i] / base[i]);
      wasRatio.push_back(was[i] / base[i]);
    }
    std::printf("index\t%zu\t%.0f\t%s\t%s\t%.2f\t%.2f\t%.2f\t%.3f\t%.3f\t%d\t%.2f\n",
                m.terminals.size(), m.mibPerFolder, m.layout.c_str(), what, median(on),
                median(was), median(base), median(onRatio), median(wasRatio), rounds,
                median(toolsMs));
    std::fflush(stdout);
  };

  // A lookup on a service started for it: the index is empty.
  std::vector<double> firstOn, firstOff, floorMs;
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      const bool indexed = (r + k) % 2 == 0;
      Service service(m, binary, indexed ? std::vector<std::string>{} : off);
      Client client(service.port());
      const auto begin = Clock::now();
      std::optional<std::string> body = client.get(lookupPath(kind));
      (indexed ? firstOn : firstOff).push_back(msSince(begin));
      checkAnswer(kind, body);
    }
    const FloorTimes f = runFloor(m, floor);
    floorMs.push_back(f.ms);
    toolsMs.push_back(f.toolsMs);
    clearCalls(m);
  }
  row("first", firstOn, firstOff, floorMs);

  Service withIndex(m, binary), without(m, binary, off);
  Client onClient(withIndex.port()), offClient(without.port());
  for (int i = 0; i < 3; ++i) {
    checkAnswer(kind, onClient.get(lookupPath(kind)));
    checkAnswer(kind, offClient.get(lookupPath(kind)));
  }
  std::vector<double> againOn, againOff;
  floorMs.clear();
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      const bool indexed = (r + k) % 2 == 0;
      Client& client = indexed ? onClient : offClient;
      const auto begin = Clock::now();
      std::optional<std::string> body = client.get(lookupPath(kind));
      (indexed ? againOn : againOff).push_back(msSince(begin));
      checkAnswer(kind, body);
    }
    const FloorTimes f = runFloor(m, floor);
    floorMs.push_back(f.ms);
    toolsMs.push_back(f.toolsMs);
    clearCalls(m);
  }
  row("repeated", againOn, againOff, floorMs);

  // /metrics: CPU per terminal of the service alone and with the tools it ran, over a few
  // scrapes a round (the system counts CPU in ticks of 10 ms).
  constexpr int kScrapes = 10;
  fs::copy_file(m.work() / "accounts.mapped.json", m.work() / "accounts.json",
                fs::copy_options::overwrite_existing);
  for (int i = 0; i < 3; ++i) {
    checkPass(m, "/metrics", onClient.get("/metrics"));
    checkPass(m, "/metrics", offClient.get("/metrics"));
  }
  std::vector<double> ownOn, ownOff, allOn, allOff, zeros;
  const double terminals = double(m.terminals.size());
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      const bool indexed = (r + k) % 2 == 0;
      Service& service = indexed ? withIndex : without;
      Client& client = indexed ? onClient : offClient;
      const double own0 = service.ownCpuSeconds(), all0 = service.cpuSeconds();
      for (int i = 0; i < kScrapes; ++i) checkPass(m, "/metrics", client.get("/metrics"));
      const double own = (service.ownCpuSeconds() - own0) * 1000 / kScrapes / terminals;
      const double all = (service.cpuSeconds() - all0) * 1000 / kScrapes / terminals;
      (indexed ? ownOn : ownOff).push_back(own);
      (indexed ? allOn : allOff).push_back(all);
    }
    zeros.push_back(1);
  }
  clearCalls(m);
  row("metrics-cpu-ms-per-terminal", ownOn, ownOff, zeros);
  row("metrics-cpu-ms-per-terminal-with-tools", allOn, allOff, zeros);
  return 0;
}

// Runs `one` from `clients` threads until `seconds` have passed; returns completions per second.
template <typename Work>
double ratePerSecond(int clients, double seconds, Work work) {
  std::atomic<long> done{0};
  auto begin = Clock::now();
  auto deadline = begin + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto state = work.begin(c);
      while (Clock::now() < deadline) {
        work.once(state);
        ++done;
      }
    });
  }
  for (auto& t : threads) t.join();
  return double(done) / (msSince(begin) / 1000);
}

struct LookupWork {
  const Kind& kind;
  int port;
  std::unique_ptr<Client> begin(int) const { return std::make_unique<Client>(port); }
  void once(std::unique_ptr<Client>& client) const {
    checkAnswer(kind, client->get(lookupPath(kind)));
  }
};

struct FloorWork {
  const Machine& m;
  const Floor& floor;
  int begin(int) const { return 0; }
  void once(int&) const { runFloor(m, floor); }
};

// What this machine gives two threads against one: plain arithmetic (the ceiling for CPU-bound
// work) and copies of 64 MiB between buffers (the ceiling for work that streams through memory,
// as reading files from the page cache does).
struct MachineScaling {
  double cpu = 0;
  double copy = 0;
};

// The median over 5 rounds of (work done by 2 threads per second) / (by 1 thread per second);
// each round runs both, so that a machine whose speed drifts compares like with like.
template <typename Work>
double twoAgainstOne(Work work) {
  std::vector<double> ratios;
  for (int round = 0; round < 5; ++round) {
    double rate[2];
    for (int threads = 1; threads <= 2; ++threads) {
      auto begin = Clock::now();
      std::vector<std::thread> running;
      for (int t = 0; t < threads; ++t) running.emplace_back([&, t] { work(t); });
      for (auto& t : running) t.join();
      rate[threads - 1] = threads / msSince(begin);
    }
    ratios.push_back(rate[1] / rate[0]);
  }
  return median(ratios);
}

MachineScaling machineScaling() {
  MachineScaling out;
  out.cpu = twoAgainstOne([](int) {
    volatile std::uint64_t x = 0;
    for (std::uint64_t i = 0; i < 200'000'000; ++i) x = x + i * 7;
  });
  constexpr std::size_t kBytes = 64 << 20;
  std::vector<std::vector<char>> from(2, std::vector<char>(kBytes, 1));
  std::vector<std::vector<char>> to(2, std::vector<char>(kBytes, 2));
  out.copy = twoAgainstOne([&](int t) {
    for (int r = 0; r < 8; ++r) std::memcpy(to[t].data(), from[t].data(), kBytes);
  });
  return out;
}

int concurrency(const Machine& m, const std::string& binary, double seconds, int clients) {
  Service service(m, binary);
  Client client(service.port());
  const Kind kind = mappedKind(m);
  const Floor floor = prepare(m, kind, client, service);
  const LookupWork lookups{kind, service.port()};
  const FloorWork floors{m, floor};
  double cpu0 = service.cpuSeconds();
  double one = ratePerSecond(1, seconds, lookups);
  double cpu1 = service.cpuSeconds();
  clearCalls(m);
  double many = ratePerSecond(clients, seconds, lookups);
  double cpu2 = service.cpuSeconds();
  clearCalls(m);
  double floorOne = ratePerSecond(1, seconds, floors);
  clearCalls(m);
  double floorMany = ratePerSecond(clients, seconds, floors);
  clearCalls(m);
  const MachineScaling scaling = machineScaling();
  // Cores kept busy by the lookups (the service and its tools): CPU seconds per second.
  std::printf(
      "concurrency\t%zu\t%.0f\t%s\t%d\t%.2f\t%.2f\t%.2f\t%.2f\t%.1f\t%.2f\t%.2f\t%.2f\t%.2f\n",
      m.terminals.size(), m.mibPerFolder, m.layout.c_str(), clients, one, many, floorOne, floorMany,
      service.memoryMiB("VmHWM:"), (cpu1 - cpu0) / seconds, (cpu2 - cpu1) / seconds, scaling.cpu,
      scaling.copy);
  return 0;
}

}  // namespace

// Peak memory above idle of CLIENTS lookups at once, each reading a journal of `bytes` bytes.
int bigJournal(const Machine& m, const std::string& binary, std::uint64_t bytes, int clients) {
  const Terminal& t = m.terminals.front();
  // The pool's journals are hard links; the terminal's own is the one file that is not.
  const fs::path big = t.logs / "99991231.log";
  std::string ownFile;
  for (const auto& e : fs::directory_iterator(t.logs)) {
    if (e.hard_link_count() == 1 && e.path() != big) ownFile = e.path().string();
  }
  if (ownFile.empty()) fail("no journal of the terminal's own in " + t.logs.string());
  // The terminal's own journal, then a hole: the same text (zero code units are dropped) in a
  // file of `bytes` bytes that takes no room on disk; the newest of the folder.
  fs::copy_file(ownFile, big, fs::copy_options::overwrite_existing);
  fs::resize_file(big, bytes);
  fs::last_write_time(big, fs::file_time_type::clock::now() + std::chrono::hours(24));
  double idle = 0, peak = 0;
  {
    Service service(m, binary);
    idle = service.memoryMiB("VmRSS:");
    const Kind kind = mappedKind(m);
    fs::copy_file(m.work() / kind.accountsFile, m.work() / "accounts.json",
                  fs::copy_options::overwrite_existing);
    std::vector<std::thread> running;
    for (int c = 0; c < clients; ++c) {
      running.emplace_back([&] {
        Client client(service.port());
        checkAnswer(kind, client.get(lookupPath(kind)));
      });
    }
    for (auto& r : running) r.join();
    peak = service.memoryMiB("VmHWM:");
  }
  fs::remove(big);
  clearCalls(m);
  std::printf("bigjournal\t%d\t%.0f\t%.1f\t%.1f\n", clients, double(bytes) / (1 << 20), idle,
              peak);
  return 0;
}

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 1 && a[0] == "port") {
    std::printf("%d\n", freePort());
    return 0;
  }
  if (a.size() == 5 && a[0] == "latency") {
    return latency(loadMachine(fs::absolute(a[1]), a[3]), fs::absolute(a[2]),
                   std::max(1, std::atoi(a[4].c_str())));
  }
  if (a.size() == 5 && a[0] == "pass") {
    return pass(loadMachine(fs::absolute(a[1]), a[3]), fs::absolute(a[2]),
                std::max(1, std::atoi(a[4].c_str())));
  }
  if (a.size() == 5 && a[0] == "index") {
    return indexRows(loadMachine(fs::absolute(a[1]), a[3]), fs::absolute(a[2]),
                     std::max(1, std::atoi(a[4].c_str())));
  }
  if (a.size() == 5 && a[0] == "memory") {
    return bigJournal(loadMachine(fs::absolute(a[1]), "newest"), fs::absolute(a[2]),
                      std::strtoull(a[3].c_str(), nullptr, 10),
                      std::max(1, std::atoi(a[4].c_str())));
  }
  if (a.size() == 6 && a[0] == "concurrency") {
    return concurrency(loadMachine(fs::absolute(a[1]), a[3]), fs::absolute(a[2]),
                       std::atof(a[4].c_str()), std::max(1, std::atoi(a[5].c_str())));
  }
  std::fprintf(stderr,
               "usage: lookup_bench latency MACHINE SERVICE LAYOUT ROUNDS\n"
               "       lookup_bench concurrency MACHINE SERVICE LAYOUT SECONDS CLIENTS\n"
               "       lookup_bench memory MACHINE SERVICE BYTES CLIENTS\n"
               "       lookup_bench pass MACHINE SERVICE LAYOUT ROUNDS\n"
               "       lookup_bench index MACHINE SERVICE LAYOUT ROUNDS\n");
  return 64;
}
