// The command runner on Windows: CreateProcessW with the quoted UTF-16 command line, standard
// input from NUL, and only the child's own pipe ends inherited, through a handle list
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST). Without the list, tools started at the same time for
// other requests would inherit each other's pipe ends, and a read would wait for an end of file
// that never comes. The tool starts suspended inside a job object that kills on close, so that
// ending the job ends the tool and everything it started. Two threads drain the two pipes while
// this one waits for both, up to the time limit or a stop; then the job is ended, the reads end
// with the pipes' writers, and the run counts as failed. Every handle it opens is closed before it
// returns.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "discovery/command_runner_platform.h"
#include "discovery/windows_command_line.h"
#include "util/wide.h"
#include "util/windows_kit.h"

namespace tll {

namespace {

// The longest command line CreateProcessW accepts, in UTF-16 units with its terminating null.
constexpr std::size_t kMaxCommandLine = 32767;

// A pipe whose read end stays here and whose write end may be inherited by the child.
bool openPipe(Handle& readEnd, Handle& writeEnd) {
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return false;
  readEnd.reset(r);
  writeEnd.reset(w);
  return SetHandleInformation(w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0;
}

Handle openNullInput() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                            OPEN_EXISTING, 0, nullptr));
}

// The child's inheritable handles, listed in a process-thread attribute list.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;  // must outlive the list
  std::vector<unsigned char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The started tool: the job it runs in, its process, and the read ends of its two pipes. Whatever
// way the caller leaves, the read ends close first, then the tool is waited for (briefly once it
// has been ended), then the job closes, which ends whatever is still in it.
struct Child {
  Handle job;  // empty when the system refused one: then only the tool itself can be ended
  Handle process;
  Handle thread;  // its first thread, started suspended
  Handle out;
  Handle err;
  bool ended = false;

  ~Child() {
    out.reset();
    err.reset();
    if (process) WaitForSingleObject(process.get(), ended ? 5000 : INFINITE);
  }

  // Ends the tool and, through the job, every process it started.
  void end() {
    ended = true;
    if (job) TerminateJobObject(job.get(), 1);
    if (process) TerminateProcess(process.get(), 1);
  }
};

// Reads the pipe to its end. Returns false when the text did not fit in memory; the pipe is
// read to its end all the same, so that the child never stalls on a full pipe.
bool readToEnd(HANDLE pipe, std::string& into) noexcept {
  char chunk[64 * 1024];
  bool complete = true;
  while (true) {
    DWORD n = 0;
    if (!ReadFile(pipe, chunk, sizeof chunk, &n, nullptr)) break;  // ERROR_BROKEN_PIPE: the end
    if (!complete) continue;
    try {
      into.append(chunk, n);
    } catch (...) {
      complete = false;
    }
  }
  return complete;
}

// The two threads that read the child's pipes at the same time, so that neither fills while the
// other is read. They are joined, and their handles closed, when this goes out of scope.
struct Readers {
  std::mutex mutex;
  std::condition_variable_any drained;  // also woken by a stop
  int open = 0;                         // pipes not yet read to their end
  bool complete = true;                 // every chunk read fitted in memory
  Handle handles[2];                    // for cancelling a read that never ends
  std::thread threads[2];

  ~Readers() {
    for (std::thread& t : threads) {
      if (t.joinable()) t.join();
    }
  }
};

// Starts one reading thread for each pipe, each into its own buffer. Returns false when a
// thread could not start; the tool has then been ended, so that a started reader sees its end.
bool drain(Child& child, CommandOutput& result, Readers& readers) {
  auto read = [&readers](int index, HANDLE pipe, std::string& into) {
    {
      std::lock_guard<std::mutex> lock(readers.mutex);
      HANDLE self = nullptr;
      if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0,
                          FALSE, DUPLICATE_SAME_ACCESS)) {
        readers.handles[index].reset(self);
      }
    }
    bool complete = readToEnd(pipe, into);
    std::lock_guard<std::mutex> lock(readers.mutex);
    readers.complete = readers.complete && complete;
    --readers.open;
    readers.drained.notify_all();
  };
  HANDLE pipes[2] = {child.out.get(), child.err.get()};
  std::string* buffers[2] = {&result.out, &result.err};
  readers.open = 2;
  try {
    for (int i = 0; i < 2; ++i) {
      readers.threads[i] = std::thread(read, i, pipes[i], std::ref(*buffers[i]));
    }
  } catch (...) {
    child.end();
    return false;
  }
  return true;
}

// Waits for both pipes to be read to their end, up to limit. Returns false when the limit passed
// or the stop was requested first: the tool and everything it started have then been ended and
// the reads have ended.
bool wait(Child& child, Readers& readers, std::chrono::milliseconds limit,
          const std::stop_token& stop) {
  std::unique_lock<std::mutex> lock(readers.mutex);
  if (readers.drained.wait_for(lock, stop, limit, [&] { return readers.open == 0; })) return true;
  // Ending the job closes every writer's end, so the reads end; a writer outside the job (a
  // process that broke away) is cut off by cancelling the reads.
  child.end();
  while (
      !readers.drained.wait_for(lock, std::chrono::seconds(1), [&] { return readers.open == 0; })) {
    for (const Handle& h : readers.handles) {
      if (h) CancelSynchronousIo(h.get());
    }
  }
  return false;
}

// Puts into job a job that ends every process in it when its last handle closes, so that the
// tool and its children never outlive the run; leaves job empty when the system refuses one.
void openKillOnCloseJob(Handle& job) {
  job.reset(CreateJobObjectW(nullptr, nullptr));
  if (!job) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    job.reset();
  }
}

// Starts application with commandLine, suspended, puts it in the job and lets it run; on success
// the process and the read ends are in child.
bool spawn(const std::wstring& application, std::wstring& commandLine, Child& child) {
  Handle outRead, outWrite, errRead, errWrite;
  if (!openPipe(outRead, outWrite) || !openPipe(errRead, errWrite)) return false;
  Handle nullInput = openNullInput();
  if (!nullInput) return false;
  InheritList inherit({nullInput.get(), outWrite.get(), errWrite.get()});
  if (inherit.get() == nullptr) return false;
  openKillOnCloseJob(child.job);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nullInput.get();
  startup.StartupInfo.hStdOutput = outWrite.get();
  startup.StartupInfo.hStdError = errWrite.get();
  startup.lpAttributeList = inherit.get();
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, nullptr,
                      &startup.StartupInfo, &started)) {
    return false;
  }
  child.process.reset(started.hProcess);
  child.thread.reset(started.hThread);
  child.out.reset(outRead.release());
  child.err.reset(errRead.release());
  // The write ends close on the way out, so that end of file arrives when the tool (and whatever
  // it started) has closed its copies.
  if (child.job && !AssignProcessToJobObject(child.job.get(), child.process.get())) {
    child.job.reset();
  }
  if (ResumeThread(child.thread.get()) == static_cast<DWORD>(-1)) {
    child.end();
    return false;
  }
  return true;
}

ExecutableProbe fileSystemProbe() {
  return {
      [](const std::string& path) {
        DWORD attributes = GetFileAttributesW(widen(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
      },
      [](const std::string& a, const std::string& b) {
        BY_HANDLE_FILE_INFORMATION ia, ib;
        auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
          Handle file(CreateFileW(widen(path).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
          return file && GetFileInformationByHandle(file.get(), &info);
        };
        return identify(a, ia) && identify(b, ib) &&
               ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
               ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
      },
  };
}

}  // namespace

ExecutableSearch findTool(std::string_view name, const SearchEnvironment& env) {
  return findWindowsExecutable(name, env, fileSystemProbe());
}

CommandOutput runFoundTool(const std::string& path, const std::string& name,
                           const std::vector<std::string>& args,
                           std::chrono::milliseconds timeLimit, const std::stop_token& stop) {
  const std::wstring application = widen(path);
  std::wstring commandLine = widen(windowsCommandLine(name, args));
  if (commandLine.size() >= kMaxCommandLine) return {};

  CommandOutput result;
  Child child;
  if (!spawn(application, commandLine, child)) return {};
  Readers readers;  // joined before the tool is waited for, in ~Child
  if (!drain(child, result, readers)) return {};
  // Past the limit or stopped: the run failed.
  if (!wait(child, readers, timeLimit, stop)) return {};
  if (!readers.complete) return {};
  return result;
}

}  // namespace tll
