#include "discovery/command_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch.h"

namespace tll {
namespace {

using testing::ScopedEnv;
using testing::ScopedWorkingDir;
using testing::TempDir;
using testing::testPath;
using testing::writeFile;
using testing::writeScript;

// The service's default limit: long enough that no test tool meets it.
constexpr std::chrono::milliseconds kLimit = std::chrono::seconds(30);

CommandOutput sh(const std::string& script, std::vector<std::string> extra = {},
                 std::chrono::milliseconds limit = kLimit) {
  std::vector<std::string> args = {"-c", script, "sh"};
  args.insert(args.end(), extra.begin(), extra.end());
  return runCommand("sh", args, limit);
}

std::set<int> openDescriptors() {
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) fds.insert(fd);
  }
  ::closedir(dir);
  return fds;
}

TEST(CommandRunner, ReturnsBothStreamsAsWritten) {
  // Line ends, a NUL byte and bytes that are not UTF-8 pass unchanged.
  CommandOutput r = sh("printf 'a\\r\\nb\\000c\\377\\n'; printf 'e\\r\\n' >&2");
  EXPECT_EQ(r.out, std::string("a\r\nb\0c\xff\n", 8));
  EXPECT_EQ(r.err, "e\r\n");
}

TEST(CommandRunner, ReadsOutputOfAFailingTool) {
  CommandOutput r = sh("printf abc; exit 1");
  EXPECT_EQ(r.out, "abc");
  EXPECT_EQ(r.err, "");
  r = sh("printf partial; kill -9 $$");
  EXPECT_EQ(r.out, "partial");
}

TEST(CommandRunner, StandardErrorOnly) {
  CommandOutput r = sh("printf 'no such process' >&2; exit 2");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "no such process");
}

TEST(CommandRunner, StandardInputIsTheNullDevice) {
  CommandOutput r = sh("cat; printf end");
  EXPECT_EQ(r.out, "end");
}

TEST(CommandRunner, NotFoundMessage) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"tll-no-such-tool", {"a", "b"}, "Command not found: tll-no-such-tool a b"},
      {"tll-no-such-tool", {}, "Command not found: tll-no-such-tool "},
      {"tasklist-missing",
       {"/FO", "CSV", "/NH"},
       "Command not found: tasklist-missing /FO CSV /NH"},
      {"sh/..", {}, "Command not found: sh/.. "},  // a name with a directory part is no name
  };
  for (const Case& c : cases) {
    CommandOutput r = runCommand(c.name, c.args, kLimit);
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST(CommandRunner, PassesEveryArgumentWhole) {
  // No shell reads the arguments: quotes, spaces, $, ; and empty items arrive as they are.
  std::vector<std::string> items = {"",  "a b", "\"quoted\" text", "x\\", "$HOME;",
                                    "*", "'",   "tab\there",       "",    "line\nbreak"};
  CommandOutput r = sh("printf '%s|' \"$#\" \"$@\"", items);
  std::string expected = std::to_string(items.size()) + "|";
  for (const std::string& item : items) expected += item + "|";
  EXPECT_EQ(r.out, expected);
}

TEST(CommandRunner, RefusesAnArgumentHoldingNul) {
  CommandOutput r = runCommand("sh", {"-c", std::string("printf ran\0x", 12)}, kLimit);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(CommandRunner, ChildSeesOnlyItsStandardDescriptors) {
  // Descriptors that the test process itself inherited without close-on-exec pass to every
  // child; beyond those, the child must see only 0, 1 and 2 (none of the runner's pipe ends).
  std::set<int> expected = {0, 1, 2};
  for (int fd : openDescriptors()) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) expected.insert(fd);
  }
  CommandOutput r = sh("ls /proc/$$/fd; :");  // not the last command: sh must not exec ls
  std::set<int> seen;
  std::size_t start = 0;
  while (start < r.out.size()) {
    std::size_t end = r.out.find('\n', start);
    seen.insert(std::atoi(r.out.substr(start, end - start).c_str()));
    start = end == std::string::npos ? r.out.size() : end + 1;
  }
  EXPECT_EQ(seen, expected) << r.out;
}

TEST(CommandRunner, MegabytesOnBothStreamsDoNotDeadlock) {
  // Standard error is filled first: a runner that read standard output to its end before
  // touching standard error would wait forever.
  const std::size_t size = 3 * 1024 * 1024;
  std::string n = std::to_string(size);
  CommandOutput r = sh("yes e | head -c " + n + " >&2; yes o | head -c " + n);
  ASSERT_EQ(r.out.size(), size);
  ASSERT_EQ(r.err.size(), size);
  EXPECT_EQ(r.out.substr(0, 4), "o\no\n");
  EXPECT_EQ(r.err.substr(size - 4), "e\ne\n");

  // Both at once, from two writers.
  r = sh("yes o | head -c " + n + " & yes e | head -c " + n + " >&2; wait");
  EXPECT_EQ(r.out.size(), size);
  EXPECT_EQ(r.err.size(), size);
}

TEST(CommandRunner, WaitsForBothStreamsToClose) {
  // The tool exits at once, but a grandchild keeps standard error open and writes later.
  CommandOutput r = sh("(sleep 0.3; printf late >&2) & printf early");
  EXPECT_EQ(r.out, "early");
  EXPECT_EQ(r.err, "late");
}

TEST(CommandRunner, ManyRunsFromManyThreadsLeakNothing) {
  const std::set<int> before = openDescriptors();
  constexpr int kThreads = 8;
  constexpr int kRunsPerThread = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kRunsPerThread; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        CommandOutput r = i % 4 == 3 ? runCommand("tll-no-such-tool", {id}, kLimit)
                                     : sh("printf \"$1\"; printf \"$1\" >&2; exit $2",
                                          {id, std::to_string(i % 3)});
        bool right = i % 4 == 3
                         ? r.out.empty() && r.err == "Command not found: tll-no-such-tool " + id
                         : r.out == id && r.err == id;
        if (!right) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(openDescriptors(), before);
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Whether the process ends within ten seconds (it is not ours to wait for). A zombie has ended:
// whoever inherited it may be slow to reap it, or may never reap it.
bool endsSoon(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
      const auto close = line.rfind(')');
      if (close != std::string::npos && line.compare(close, 3, ") Z") == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Whether this process has no child left, not even a zombie.
bool noChildLeft() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(CommandRunner, ToolPastItsTimeLimitIsEndedWithItsChildrenAndGivesNothing) {
  TempDir scratch;
  const std::string pidFile = scratch / "grandchild.pid";
  auto started = std::chrono::steady_clock::now();
  // Output before the limit is not kept: the run failed. A grandchild holds both pipes open.
  // The limit leaves a loaded machine time to start the grandchild; the bound on the whole run
  // only has to tell an ended run from one that waited for the grandchild's 30 s.
  CommandOutput r =
      sh("sleep 30 & echo $! > '" + pidFile + "'; printf early; printf warn >&2; wait", {},
         std::chrono::seconds(2));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(20));

  std::ifstream in(pidFile);
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  // The grandchild was killed with the tool's group (it is init's child now, reaped there).
  EXPECT_TRUE(endsSoon(grandchild)) << grandchild;
  EXPECT_TRUE(noChildLeft());
}

TEST(CommandRunner, StopEndsTheRunInProgressAndStartsNoOther) {
  TempDir scratch;
  const std::string pidFile = scratch / "grandchild.pid";
  const std::set<int> before = openDescriptors();
  std::stop_source stop;
  // The stop comes once the tool has started a grandchild that holds both pipes open.
  std::thread stopper([&] {
    for (int i = 0; i < 500 && !std::filesystem::exists(pidFile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  CommandOutput r =
      runCommand("sh",
                 {"-c", "printf early; sleep 60 & echo $! > '" + pidFile + ".new'; mv '" + pidFile +
                            ".new' '" + pidFile + "'; wait"},
                 kLimit, stop.get_token());
  auto took = std::chrono::steady_clock::now() - started;
  stopper.join();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_LT(took, std::chrono::seconds(10));  // the time limit is 30 s
  EXPECT_TRUE(noChildLeft());
  EXPECT_EQ(openDescriptors(), before);
  pid_t grandchild = 0;
  ASSERT_TRUE(std::ifstream(pidFile) >> grandchild);
  EXPECT_TRUE(endsSoon(grandchild)) << grandchild;

  // Stopped already: the tool is not started.
  const std::string mark = scratch / "ran";
  r = runCommand("sh", {"-c", "printf ran > '" + mark + "'; printf ran"}, kLimit, stop.get_token());
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(mark));
  // Another token's stop leaves the process's own runs alone.
  EXPECT_EQ(sh("printf ok").out, "ok");
}

TEST(CommandRunner, ToolWithinItsTimeLimitIsUntouched) {
  CommandOutput r = sh("sleep 0.2; printf done; printf e >&2; exit 3", {}, std::chrono::seconds(5));
  EXPECT_EQ(r.out, "done");
  EXPECT_EQ(r.err, "e");
}

TEST(CommandRunner, HungRunsEndWithoutHoldingOthers) {
  const std::set<int> before = openDescriptors();
  const std::chrono::milliseconds limit(400);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, limit, &wrong] {
      CommandOutput r = t % 2 == 0 ? sh("exec sleep 60", {}, limit) : sh("printf ok", {}, limit);
      if (r.out != (t % 2 == 0 ? "" : "ok")) ++wrong;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(openDescriptors(), before);
}

// The search rules with real files: a program is taken from an absolute PATH entry only.
class CommandSearch : public ::testing::Test {
 protected:
  // A tool that leaves a mark when it runs, so that a test can tell that it never ran.
  std::string tool(const std::string& dir, const std::string& name, const std::string& says) {
    return writeScript(scratch / (dir + "/" + name),
                       "printf ran > '" + scratch / (dir + ".ran") + "'; printf " + says);
  }
  bool ran(const std::string& dir) const {
    return std::filesystem::exists(scratch / (dir + ".ran"));
  }
  TempDir scratch;
};

TEST_F(CommandSearch, ToolOnlyInWorkingDirectoryIsNeverRun) {
  tool("work", "tll-fake-tasklist", "work");
  ScopedWorkingDir cwd(scratch / "work");
  ScopedEnv path("PATH", testPath(scratch / "empty"));
  CommandOutput r = runCommand("tll-fake-tasklist", {"/FO", "CSV", "/NH"}, kLimit);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");  // a failure to start, not a tool that is missing
  EXPECT_FALSE(ran("work"));
}

TEST_F(CommandSearch, DifferentToolInWorkingDirectoryStopsTheRun) {
  tool("work", "tll-fake-tool", "work");
  tool("bin", "tll-fake-tool", "bin");
  ScopedWorkingDir cwd(scratch / "work");
  {
    ScopedEnv path("PATH", testPath(scratch / "bin"));
    EXPECT_EQ(runCommand("tll-fake-tool", {}, kLimit).out, "");
    EXPECT_FALSE(ran("work"));
    EXPECT_FALSE(ran("bin"));
  }
  {
    // With the working directory out of the search, the PATH program runs.
    ScopedEnv path("PATH", testPath(scratch / "bin"));
    ScopedEnv noCwd("NoDefaultCurrentDirectoryInExePath", "1");
    EXPECT_EQ(runCommand("tll-fake-tool", {}, kLimit).out, "bin");
    EXPECT_FALSE(ran("work"));
  }
}

TEST_F(CommandSearch, SameToolReachedThroughWorkingDirectoryRuns) {
  tool("bin", "tll-fake-tool", "bin");
  ScopedWorkingDir cwd(scratch / "bin");
  ScopedEnv path("PATH", testPath(scratch / "bin"));
  EXPECT_EQ(runCommand("tll-fake-tool", {}, kLimit).out, "bin");
}

TEST_F(CommandSearch, RelativeAndEmptyPathEntries) {
  tool("rel", "tll-fake-tool", "rel");
  tool("bin", "tll-fake-tool", "bin");
  ScopedWorkingDir cwd(scratch.path());
  {
    // A relative entry that holds the program ends the search without running anything.
    ScopedEnv path("PATH", "rel:" + testPath(scratch / "bin"));
    EXPECT_EQ(runCommand("tll-fake-tool", {}, kLimit).out, "");
    EXPECT_FALSE(ran("rel"));
    EXPECT_FALSE(ran("bin"));
  }
  {
    // An empty entry is skipped, and so is a relative one without the program.
    ScopedEnv path("PATH", ":nothing-here::" + testPath(scratch / "bin"));
    EXPECT_EQ(runCommand("tll-fake-tool", {}, kLimit).out, "bin");
  }
}

TEST_F(CommandSearch, SkipsDirectoriesAndFilesThatCannotRun) {
  writeFile(scratch / "a/tll-fake-tool/keep", "");                  // a directory of that name
  writeFile(scratch / "b/tll-fake-tool", "#!/bin/sh\nprintf b\n");  // not executable
  tool("c", "tll-fake-tool", "c");
  ScopedEnv path("PATH", scratch / "a" + ":" + scratch / "b" + ":" + testPath(scratch / "c"));
  EXPECT_EQ(runCommand("tll-fake-tool", {}, kLimit).out, "c");
}

TEST_F(CommandSearch, UnsetPathFindsNothing) {
  ScopedEnv path("PATH", std::nullopt);
  CommandOutput r = runCommand("sh", {"-c", "printf x"}, kLimit);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Command not found: sh -c printf x");
}

}  // namespace
}  // namespace tll
