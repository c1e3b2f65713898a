// A stand-in for the system tools (tasklist, netstat, powershell) in the test layers. Copied
// under a tool's name, it prints what a scenario folder holds for that tool and records the
// arguments it was given. Self-contained (no project code), so that it starts fast and builds
// alone for Linux and for Windows.
//
//   tool     the base name of argv[0], lower-cased, without ".exe"
//   folder   $FAKE_TOOL_DIR; when unset, exit with status 3 and print nothing
//   key      "<tool>.<digits>" when an argument holds "ProcessId=<digits>", else "<tool>"
//   reads    <key>.stdout, <key>.stderr, <key>.exit, <key>.sleep, <key>.repeat, <key>.cut
//            (each falling back to <tool>.*); output files are copied byte for byte, the exit
//            status is decimal (default 0), the sleep comes before any output and is in
//            milliseconds (default none) or "forever" (the run never ends by itself)
//   once     <key>.once (falling back to <tool>.once): printed instead of .stdout by the one run
//            that takes it (the file is renamed away first, so that no other run sees it); the
//            runs after it print .stdout again
//   faults   <key>.repeat: standard output is written that many times over (default once);
//            <key>.cut: only that many bytes of standard output are written, then the run ends
//            abruptly (SIGKILL on POSIX, TerminateProcess on Windows) with nothing on standard
//            error and no exit status of its own
//   records  one line appended to <tool>.calls per run: a JSON array of the arguments after
//            argv[0], as UTF-8, written in one append so that concurrent runs never interleave
//
// On Windows the arguments are split by the C runtime's own rules from the UTF-16 command line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

std::string toUtf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the terminating null
  return out;
}

std::wstring toUtf16(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 1) return {};
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  out.pop_back();
  return out;
}

struct CrtStartupInfo {
  int newMode;
};
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int glob,
                                      CrtStartupInfo* info);

// The arguments as the C runtime splits the UTF-16 command line (no wildcard expansion).
std::vector<std::string> arguments(int, char**) {
  int argc = 0;
  wchar_t** argv = nullptr;
  wchar_t** env = nullptr;
  CrtStartupInfo info{0};
  std::vector<std::string> args;
  if (__wgetmainargs(&argc, &argv, &env, 0, &info) < 0 || argv == nullptr) return args;
  for (int i = 0; i < argc; ++i) args.push_back(toUtf8(argv[i]));
  return args;
}

bool environment(const char* name, std::string& value) {
  const std::wstring wideName = toUtf16(name);
  DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return false;
  std::wstring found(size, L'\0');
  size = GetEnvironmentVariableW(wideName.c_str(), found.data(), size);
  found.resize(size);
  value = toUtf8(found.c_str());
  return true;
}

std::FILE* openForReading(const std::string& path) { return _wfopen(toUtf16(path).c_str(), L"rb"); }

void appendLine(const std::string& path, const std::string& line) {
  HANDLE file = CreateFileW(toUtf16(path).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

// Renames from to to; false when another run took the file first (or it is not there).
bool takeFile(const std::string& from, const std::string& to) {
  return MoveFileExW(toUtf16(from).c_str(), toUtf16(to).c_str(), 0) != 0;
}

unsigned long ownId() { return GetCurrentProcessId(); }

void sleepMilliseconds(long ms) { Sleep(static_cast<DWORD>(ms)); }

void sleepForever() {
  for (;;) Sleep(INFINITE);
}

void dieAbruptly() { TerminateProcess(GetCurrentProcess(), 137); }

void binaryOutput() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

#else

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool environment(const char* name, std::string& value) {
  const char* found = std::getenv(name);
  if (found == nullptr) return false;
  value = found;
  return true;
}

std::FILE* openForReading(const std::string& path) { return std::fopen(path.c_str(), "rbe"); }

void appendLine(const std::string& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

bool takeFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

unsigned long ownId() { return static_cast<unsigned long>(::getpid()); }

void sleepMilliseconds(long ms) {
  timespec wait{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0) {
  }
}

void sleepForever() {
  for (;;) ::pause();
}

void dieAbruptly() { ::kill(::getpid(), SIGKILL); }

void binaryOutput() {}

#endif

bool readFile(const std::string& path, std::string& content) {
  std::FILE* file = openForReading(path);
  if (file == nullptr) return false;
  content.clear();
  char chunk[64 * 1024];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, n);
  std::fclose(file);
  return true;
}

// The scenario's file for key, or else for the tool; false when neither exists.
bool readScenario(const std::string& dir, const std::string& key, const std::string& tool,
                  const char* suffix, std::string& content) {
  return readFile(dir + "/" + key + suffix, content) ||
         readFile(dir + "/" + tool + suffix, content);
}

std::string toolName(const std::string& argv0) {
  std::size_t slash = argv0.find_last_of("/\\");
  std::string name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
    name.resize(name.size() - 4);
  return name;
}

// The digits after the first "ProcessId=" that is followed by any, or "".
std::string processId(const std::vector<std::string>& args) {
  static const std::string kMarker = "ProcessId=";
  for (std::size_t i = 1; i < args.size(); ++i) {
    for (std::size_t at = args[i].find(kMarker); at != std::string::npos;
         at = args[i].find(kMarker, at + 1)) {
      std::size_t start = at + kMarker.size();
      std::size_t end = start;
      while (end < args[i].size() && args[i][end] >= '0' && args[i][end] <= '9') ++end;
      if (end > start) return args[i].substr(start, end - start);
    }
  }
  return {};
}

// The length of the valid UTF-8 sequence at the start of s, or 0.
std::size_t utf8Length(const std::string& s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  std::size_t size = b < 0x80           ? 1
                     : (b >> 5) == 0x6  ? 2
                     : (b >> 4) == 0xE  ? 3
                     : (b >> 3) == 0x1E ? 4
                                        : 0;
  if (size == 0 || i + size > s.size()) return 0;
  for (std::size_t k = 1; k < size; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  if (size == 2 && b < 0xC2) return 0;                                          // overlong
  if (size == 3 && b == 0xE0 && byte(i + 1) < 0xA0) return 0;                   // overlong
  if (size == 3 && b == 0xED && byte(i + 1) >= 0xA0) return 0;                  // surrogate
  if (size == 4 && b == 0xF0 && byte(i + 1) < 0x90) return 0;                   // overlong
  if (size == 4 && (b > 0xF4 || (b == 0xF4 && byte(i + 1) >= 0x90))) return 0;  // beyond U+10FFFF
  return size;
}

// A JSON string; bytes that are not UTF-8 become U+FFFD so that the line stays valid JSON.
void appendJsonString(std::string& out, const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t size = utf8Length(s, i);
    if (size == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out.append(s, i, size);
    }
    i += size;
  }
  out += '"';
}

void writeAll(std::FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  if (!environment("FAKE_TOOL_DIR", dir)) return 3;
  std::vector<std::string> args = arguments(argc, argv);
  if (args.empty()) return 3;
  binaryOutput();

  const std::string tool = toolName(args[0]);
  const std::string pid = processId(args);
  const std::string key = pid.empty() ? tool : tool + "." + pid;

  std::string call = "[";
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (i > 1) call += ',';
    appendJsonString(call, args[i]);
  }
  call += "]\n";
  appendLine(dir + "/" + tool + ".calls", call);

  std::string content;
  if (readScenario(dir, key, tool, ".sleep", content)) {
    if (content.compare(0, 7, "forever") == 0) sleepForever();
    long ms = std::strtol(content.c_str(), nullptr, 10);
    if (ms > 0) sleepMilliseconds(ms);
  }
  long repeat = 1;
  if (readScenario(dir, key, tool, ".repeat", content)) {
    repeat = std::strtol(content.c_str(), nullptr, 10);
  }
  if (readScenario(dir, key, tool, ".cut", content)) {
    unsigned long long cut = std::strtoull(content.c_str(), nullptr, 10);
    std::string out;
    if (readScenario(dir, key, tool, ".stdout", out)) {
      for (long i = 0; i < repeat && cut > 0; ++i) {
        std::size_t n = out.size() < cut ? out.size() : static_cast<std::size_t>(cut);
        writeAll(stdout, out.substr(0, n));
        cut -= n;
      }
    }
    dieAbruptly();
  }
  // A one-time output, taken by this run alone.
  for (const std::string& name : {key, tool}) {
    const std::string once = dir + "/" + name + ".once";
    const std::string taken = once + ".taken." + std::to_string(ownId());
    if (takeFile(once, taken) && readFile(taken, content)) {
      writeAll(stdout, content);
      return 0;
    }
  }
  if (readScenario(dir, key, tool, ".stdout", content)) {
    for (long i = 1; i < repeat; ++i) std::fwrite(content.data(), 1, content.size(), stdout);
    writeAll(stdout, content);
  }
  if (readScenario(dir, key, tool, ".stderr", content)) writeAll(stderr, content);
  int status = 0;
  if (readScenario(dir, key, tool, ".exit", content)) {
    status = static_cast<int>(std::strtol(content.c_str(), nullptr, 10));
  }
  return status;
}
