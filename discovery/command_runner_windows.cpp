// The command runner on Windows: CreateProcessW with the quoted UTF-16 command line, standard
// input from NUL, and only the child's own pipe ends inherited, through a handle list
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST). Without the list, tools started at the same time for
// other requests would inherit each other's pipe ends, and a read would wait for an end of file
// that never comes. The tool starts suspended inside a job object that kills on close, so that
// ending the job ends the tool and everything it started. Two threads drain the two pipes while
// this one waits for both, up to the time limit; past it the job is ended, the reads end with
// the pipes' writers, and the run counts as failed. Every handle it opens is closed before it
// returns.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discovery/command_runner.h"
#include "discovery/executable_search.h"
#include "discovery/windows_command_line.h"
#include "util/system.h"
#include "util/wide.h"

namespace tll {

namespace {

// The longest command line CreateProcessW accepts, in UTF-16 units with its terminating null.
constexpr std::size_t kMaxCommandLine = 32767;

// A handle that is closed when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) { reset(h); }
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = (h == INVALID_HANDLE_VALUE) ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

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

// Reads the pipe to its end. Returns false when the text did not fit in memory; the pipe is
// drained to its end all the same, so that the child never stalls on a full pipe.
bool drain(HANDLE pipe, std::string& into) noexcept {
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

CommandOutput run(const std::string& name, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeLimit) {
  SearchEnvironment env;
  env.path = getEnv("PATH");
  env.pathExt = getEnv("PATHEXT");
  env.currentDir = currentDirectory().value_or("");
  env.noDefaultCurrentDirectory = getEnv("NoDefaultCurrentDirectoryInExePath").has_value();
  ExecutableSearch found = findWindowsExecutable(name, env, fileSystemProbe());
  if (found.outcome == ExecutableSearch::Outcome::kNotFound) {
    return {"", commandNotFoundMessage(name, args)};
  }
  if (found.outcome == ExecutableSearch::Outcome::kRefused) return {};

  // An argument with a NUL character cannot be passed whole; it is not cut short either.
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return {};
  }
  const std::wstring application = widen(found.path);
  std::wstring commandLine = widen(windowsCommandLine(name, args));
  if (commandLine.size() >= kMaxCommandLine) return {};

  Handle outRead, outWrite, errRead, errWrite;
  if (!openPipe(outRead, outWrite) || !openPipe(errRead, errWrite)) return {};
  Handle nullInput = openNullInput();
  if (!nullInput) return {};
  InheritList inherit({nullInput.get(), outWrite.get(), errWrite.get()});
  if (inherit.get() == nullptr) return {};

  // A job that ends every process in it when its last handle closes: the tool and its children
  // never outlive the run.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
      job.reset();
    }
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nullInput.get();
  startup.StartupInfo.hStdOutput = outWrite.get();
  startup.StartupInfo.hStdError = errWrite.get();
  startup.lpAttributeList = inherit.get();
  PROCESS_INFORMATION started{};
  BOOL ok = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                           EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, nullptr,
                           &startup.StartupInfo, &started);
  // The child holds its own copies now; ours must go, or the reads below never see the end.
  nullInput.reset();
  outWrite.reset();
  errWrite.reset();
  if (!ok) return {};
  Handle process(started.hProcess);
  Handle thread(started.hThread);
  // Without the job (the system refused one) only the tool itself can be ended.
  if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
  auto endTool = [&] {
    if (job) TerminateJobObject(job.get(), 1);
    TerminateProcess(process.get(), 1);
  };
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    endTool();
    WaitForSingleObject(process.get(), INFINITE);
    return {};
  }

  // Both pipes are drained on threads of their own; this one waits for them, up to the limit.
  CommandOutput result;
  std::mutex mutex;
  std::condition_variable drained;
  int open = 2;
  bool outComplete = true;
  bool errComplete = true;
  HANDLE readerThreads[2] = {nullptr, nullptr};  // for cancelling a read that never ends
  auto reader = [&](int index, HANDLE pipe, std::string& into, bool& complete) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                      &readerThreads[index], 0, FALSE, DUPLICATE_SAME_ACCESS);
    }
    complete = drain(pipe, into);
    std::lock_guard<std::mutex> lock(mutex);
    --open;
    drained.notify_all();
  };
  std::thread outReader, errReader;
  try {
    outReader = std::thread(reader, 0, outRead.get(), std::ref(result.out), std::ref(outComplete));
    errReader = std::thread(reader, 1, errRead.get(), std::ref(result.err), std::ref(errComplete));
  } catch (...) {
    endTool();
    if (outReader.joinable()) outReader.join();  // its pipe ends with the tool
    WaitForSingleObject(process.get(), INFINITE);
    return {};
  }
  bool inTime;
  {
    std::unique_lock<std::mutex> lock(mutex);
    inTime = drained.wait_for(lock, timeLimit, [&] { return open == 0; });
  }
  if (!inTime) {
    // Ending the job closes every writer's end, so the reads end; a writer outside the job (a
    // process that broke away) is cut off by cancelling the reads.
    endTool();
    std::unique_lock<std::mutex> lock(mutex);
    while (!drained.wait_for(lock, std::chrono::seconds(1), [&] { return open == 0; })) {
      for (HANDLE t : readerThreads) {
        if (t != nullptr) CancelSynchronousIo(t);
      }
    }
  }
  outReader.join();
  errReader.join();
  for (HANDLE t : readerThreads) {
    if (t != nullptr) CloseHandle(t);
  }
  WaitForSingleObject(process.get(), inTime ? INFINITE : 5000);
  if (!inTime || !outComplete || !errComplete) return {};
  return result;
}

}  // namespace

CommandOutput runCommand(const std::string& name, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeLimit) {
  try {
    return run(name, args, timeLimit);
  } catch (...) {  // out of memory before the tool was started
    return {};
  }
}

}  // namespace tll
