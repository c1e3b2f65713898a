// Helpers shared by the identity tests: temporary folder trees, files with chosen contents and
// times, environment overrides and text in the encodings journals use.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/text.h"

namespace tll::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tll-ident-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

// Writes bytes to path, creating the folders above it; sets the modification time when given.
inline void writeFile(const std::string& path, std::string_view bytes,
                      std::optional<std::int64_t> modUnix = std::nullopt) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
  if (modUnix) {
    struct timeval times[2] = {{static_cast<time_t>(*modUnix), 0},
                               {static_cast<time_t>(*modUnix), 0}};
    ::utimes(path.c_str(), times);
  }
}

inline void makeDirs(const std::string& path) { std::filesystem::create_directories(path); }

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// A stand-in for PowerShell, first and alone on PATH for the life of the object. It records its
// arguments, one per line, and prints the reply prepared for the PID named in its script
// (nothing when there is none).
class FakePowerShell {
 public:
  FakePowerShell() : path_("PATH", bin_.path()) {
    writeFile(bin_ / "powershell",
              "#!/bin/sh\n"
              "PATH=/usr/bin:/bin\n"
              "dir=$(dirname \"$0\")\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$dir/args.txt\"\n"
              "pid=$(printf '%s' \"$3\" | sed -n 's/.*ProcessId=\\([0-9]*\\).*/\\1/p')\n"
              "[ -f \"$dir/reply-$pid.json\" ] && cat \"$dir/reply-$pid.json\"\n"
              "exit 0\n");
    ::chmod((bin_ / "powershell").c_str(), 0755);
  }
  void reply(std::int64_t pid, std::string_view json) {
    writeFile(bin_ / ("reply-" + std::to_string(pid) + ".json"), json);
  }
  // The arguments of the last run.
  std::vector<std::string> args() const {
    std::ifstream in(bin_ / "args.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempDir bin_;
  ScopedEnv path_;
};

// UTF-16 forms of a UTF-8 text (characters above U+FFFF as surrogate pairs), with or without
// a byte-order mark.
inline std::string utf16(std::string_view utf8, bool littleEndian, bool bom) {
  std::string out;
  auto put = [&](std::uint32_t u) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
  };
  if (bom) put(0xFEFF);
  while (!utf8.empty()) {
    std::optional<Utf8Char> c = decodeUtf8(utf8);
    char32_t v = c ? c->value : 0xFFFD;
    utf8.remove_prefix(c ? c->size : 1);
    if (v < 0x10000) {
      put(v);
    } else {
      put(0xD800 + ((v - 0x10000) >> 10));
      put(0xDC00 + ((v - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// Bytes written as a list of numbers, for tables of binary inputs.
inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace tll::testing
