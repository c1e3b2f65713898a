// The command runner on POSIX: posix_spawn with close-on-exec pipes, the tool in a process
// group of its own, both pipes drained with poll until both close or the time limit passes or a
// stop is requested (then the whole group is killed), then waitpid. Every descriptor it opens is
// closed and every child it starts is waited for before it returns, also when memory runs out on
// the way.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "discovery/command_runner_platform.h"

extern char** environ;

namespace tll {

namespace {

// A descriptor that is closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);  // never retried: on Linux the descriptor is gone after EINTR
    fd_ = fd;
  }

 private:
  int fd_;
};

// A pipe whose ends are close-on-exec and above the three standard descriptors, so that the
// child's dup2 onto 1 and 2 can never collide with them (should the service run with a standard
// descriptor closed).
bool openPipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  for (Fd* end : {&readEnd, &writeEnd}) {
    if (end->get() > STDERR_FILENO) continue;
    int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return false;
    end->reset(moved);
  }
  return true;
}

// The started child: its two read ends, closed first, then the child waited for, whatever way
// the caller leaves.
struct Child {
  pid_t pid = -1;
  Fd out;
  Fd err;

  ~Child() {
    out.reset();
    err.reset();
    if (pid <= 0) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

// How long a drain waits in poll at most before it looks at its stop token again: a stop is
// seen within this. Short beside a stop's drain limit, long beside the cost of a look.
constexpr std::chrono::milliseconds kStopCheck{50};

// Reads both pipes until both report end of file, each into its own buffer. Returns false when
// the deadline passed or the stop was requested first.
bool drain(Child& child, CommandOutput& result, std::chrono::steady_clock::time_point deadline,
           const std::stop_token& stop) {
  pollfd fds[2] = {{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0}};
  std::string* buffers[2] = {&result.out, &result.err};
  char chunk[64 * 1024];
  int open = 2;
  while (open > 0) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stop.stop_requested()) return false;
    int ready = ::poll(fds, 2, static_cast<int>(std::min(left, kStopCheck).count()));
    if (ready == 0) continue;  // the deadline and the stop are checked above
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;  // closing the pipes below makes a writing child end with EPIPE
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        buffers[i]->append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open;
      }
    }
  }
  return true;
}

// Starts path with argv; on success child.pid is set and the read ends are in child.
bool spawn(const std::string& path, std::vector<char*>& argv, Child& child) {
  Fd outRead, outWrite, errRead, errWrite;
  if (!openPipe(outRead, outWrite) || !openPipe(errRead, errWrite)) return false;

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawnattr_t attr;
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  // The service may ignore SIGPIPE or block signals in its threads; the tool starts clean, in a
  // process group of its own, so that it can be ended together with whatever it starts.
  sigset_t noSignals, defaultSignals;
  sigemptyset(&noSignals);
  sigemptyset(&defaultSignals);
  sigaddset(&defaultSignals, SIGPIPE);
  bool ready =
      ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
      ::posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO) == 0 &&
      ::posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO) == 0 &&
      ::posix_spawnattr_setsigmask(&attr, &noSignals) == 0 &&
      ::posix_spawnattr_setsigdefault(&attr, &defaultSignals) == 0 &&
      ::posix_spawnattr_setpgroup(&attr, 0) == 0 &&
      ::posix_spawnattr_setflags(
          &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) == 0;
  pid_t pid = -1;
  bool started =
      ready && ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ) == 0;
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (!started) return false;

  child.pid = pid;
  child.out.reset(outRead.release());
  child.err.reset(errRead.release());
  // The write ends close here, so that end of file arrives when the tool (and whatever it
  // started) has closed its copies.
  return true;
}

ExecutableProbe fileSystemProbe() {
  return {
      [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
      },
      [](const std::string& a, const std::string& b) {
        struct stat sa, sb;
        return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
               sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
      },
  };
}

}  // namespace

ExecutableSearch findTool(std::string_view name, const SearchEnvironment& env) {
  return findPosixExecutable(name, env, fileSystemProbe());
}

CommandOutput runFoundTool(const std::string& path, const std::string& name,
                           const std::vector<std::string>& args,
                           std::chrono::milliseconds timeLimit, const std::stop_token& stop) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  auto deadline = std::chrono::steady_clock::now() + timeLimit;
  CommandOutput result;
  Child child;
  if (!spawn(path, argv, child)) return {};
  if (!drain(child, result, deadline, stop)) {
    // Past the limit or stopped: the tool and everything it started end; the run failed. (Its
    // group stays valid until the tool is waited for, in ~Child.)
    ::kill(-child.pid, SIGKILL);
    return {};
  }
  return result;
}

}  // namespace tll
