// Stand-ins for the outside tools (tasklist, netstat, powershell) in the unit tests: the fake
// tool program of the other test layers (tools/fake_tool.cpp), copied under each tool's name into
// a folder that is alone on PATH for the life of the object. Each tool prints what the test
// prepared for it, exits with the status prepared, and records the arguments of every run.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scratch.h"
#include "util/json_value.h"

namespace tll::testing {

// The fake tool program: $TLL_FAKE_TOOL, or fake-tool beside the running test program (both are
// built into the same folder).
inline std::string fakeToolProgram() {
  if (const char* set = ::getenv("TLL_FAKE_TOOL"); set && *set) return set;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "fake-tool").string();
}

class FakeTools {
 public:
  explicit FakeTools(std::initializer_list<const char*> names)
      : path_("PATH", dir_ / "bin"), scenario_("FAKE_TOOL_DIR", dir_ / "scenario") {
    makeDirs(dir_ / "bin");
    makeDirs(dir_ / "scenario");
    const std::string program = fakeToolProgram();
    if (!std::filesystem::exists(program)) {
      ADD_FAILURE() << program << " is missing: build the fake-tool target or set TLL_FAKE_TOOL";
    }
    for (const char* name : names) {
      std::error_code ec;
      std::filesystem::copy_file(program, dir_ / ("bin/" + std::string(name)), ec);
      ::chmod((dir_ / ("bin/" + std::string(name))).c_str(), 0755);
    }
  }
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  // What the tool prints on standard output and its exit status. With a pid, only for a run
  // whose arguments name "ProcessId=<pid>" (the process query); such a run without a reply of
  // its own gets the tool's general one.
  void output(std::string_view tool, std::string_view stdoutBytes, int exitStatus = 0,
              std::optional<std::int64_t> pid = std::nullopt) const {
    const std::string key = std::string(tool) + (pid ? "." + std::to_string(*pid) : "");
    writeFile(dir_ / ("scenario/" + key + ".stdout"), stdoutBytes);
    writeFile(dir_ / ("scenario/" + key + ".exit"), std::to_string(exitStatus));
  }

  // The arguments of every run of the tool so far, oldest first (argv[0] left out).
  std::vector<std::vector<std::string>> calls(std::string_view tool) const {
    std::vector<std::vector<std::string>> runs;
    std::optional<std::string> record =
        readFile(dir_ / ("scenario/" + std::string(tool) + ".calls"));
    if (!record) return runs;
    for (std::size_t from = 0, lf; (lf = record->find('\n', from)) != std::string::npos;
         from = lf + 1) {
      std::optional<JsonValue> line = parseJson(std::string_view(*record).substr(from, lf - from));
      std::vector<std::string> args;
      if (!line || line->kind != JsonValue::Kind::array) {
        ADD_FAILURE() << "unreadable record of a run: " << record->substr(from, lf - from);
      } else {
        for (const JsonValue& a : line->items) args.push_back(a.text);
      }
      runs.push_back(std::move(args));
    }
    return runs;
  }

  const std::string& folder() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv path_;
  ScopedEnv scenario_;
};

}  // namespace tll::testing
