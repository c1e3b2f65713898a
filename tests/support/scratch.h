// Scratch state for the unit tests (POSIX): temporary folders removed with their contents, files
// written with chosen bytes and times, environment variables and the working directory changed
// for the life of an object and restored afterwards. Nothing here knows the system under test.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace tll::testing {

// A fresh folder under the system's temporary folder, removed with everything in it. path() is
// empty when the folder could not be made.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tll-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

// Writes bytes to path, creating the folders above it; sets the modification (and access) time
// when given, in seconds since 1970. Returns path.
inline std::string writeFile(const std::string& path, std::string_view bytes,
                             std::optional<std::int64_t> modUnix = std::nullopt) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
  if (modUnix) {
    const struct timeval times[2] = {{static_cast<time_t>(*modUnix), 0},
                                     {static_cast<time_t>(*modUnix), 0}};
    ::utimes(path.c_str(), times);
  }
  return path;
}

// An executable shell script with the given body (mode 0755). Returns path.
inline std::string writeScript(const std::string& path, std::string_view body) {
  writeFile(path, "#!/bin/sh\n" + std::string(body) + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

inline void makeDirs(const std::string& path) { std::filesystem::create_directories(path); }

// The whole content of a file, or nothing when it cannot be opened.
inline std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets (or, with nullopt, unsets) an environment variable for the life of the object, then puts
// back what was there: the old value, or no variable at all.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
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

// Makes dir the working directory for the life of the object.
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedWorkingDir() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
  }
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

 private:
  std::filesystem::path old_;
};

// PATH for tests: the given folders first, then the system folders that hold sh and friends.
inline std::string testPath(const std::string& first) { return first + ":/usr/bin:/bin"; }

}  // namespace tll::testing
