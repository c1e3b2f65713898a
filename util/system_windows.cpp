// Windows access to the environment, the working directory, files and directories, through the
// wide (UTF-16) calls only; text crosses to and from UTF-8 here.
// windows.h before the headers that build on it.
#include <windows.h>

#include <shellapi.h>

#include <cstring>

#include "util/native_path.h"
#include "util/system.h"
#include "util/wide.h"
#include "util/windows_kit.h"

namespace tll {

namespace {

// Reads into buf[0, want), stopping early at the end of the file. Returns false on an error.
bool readFully(HANDLE file, char* buf, std::size_t want, std::size_t& got) {
  got = 0;
  while (got < want) {
    const std::size_t left = want - got;
    // ReadFile takes its count as a DWORD, so a larger request goes out in rounds of at most 1
    // GiB: a `want` of 2.5 GiB is asked for as 1, 1 and 0.5 GiB.
    const DWORD ask = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!::ReadFile(file, buf + got, ask, &n, nullptr)) return false;
    // A read that succeeds with no bytes is the end of the file. That is no error here: the caller
    // sees it from `got` being less than `want`.
    if (n == 0) break;
    got += n;
  }
  return true;
}

// 100-nanosecond intervals between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;
constexpr std::int64_t kFileTimeTicksPerSecond = 10000000LL;

std::int64_t fileTimeToUnix(const FILETIME& ft) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                ft.dwLowDateTime) -
      kUnixEpochInFileTime;
  // Whole seconds, rounded down also before 1970.
  std::int64_t seconds = ticks / kFileTimeTicksPerSecond;
  // Integer division cuts towards zero, so a time before 1970 would come out a second late:
  // -5,000,000 ticks divide to 0 with a negative remainder, and this makes it -1.
  if (ticks % kFileTimeTicksPerSecond < 0) --seconds;
  return seconds;
}

}  // namespace

std::map<std::string, std::string> environmentVariables() {
  std::map<std::string, std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  // The block is a run of null-terminated strings closed by an empty one, so each step goes over
  // one string and its null.
  for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
    std::wstring_view entry(e);
    // Names of the drives' current folders ("=C:") start with "=": not variables.
    std::size_t eq = entry.find(L'=', 1);
    // The search starts at 1 so that "=C:=C:\dir" still splits at its second "=", and the
    // first-letter test then drops it. The loop condition keeps `entry` from being empty, so
    // entry[0] can be read.
    if (eq == std::wstring_view::npos || entry[0] == L'=') continue;
    std::wstring name(entry.substr(0, eq));
    ::CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    // emplace keeps the first entry if two names become equal once upper-cased.
    out.emplace(narrow(name), narrow(entry.substr(eq + 1)));
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

// Splits the process's own command line and skips item 0, the program's name. The array and its
// strings are one allocation, hence the single LocalFree. A failed split gives an empty list,
// which a caller can't tell from no arguments.
std::vector<std::string> programArguments(int /*argc*/, char** /*argv*/) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (args == nullptr) return out;
  for (int i = 1; i < count; ++i) out.push_back(narrow(args[i]));
  ::LocalFree(args);
  return out;
}

namespace {

bool writeAll(HANDLE file, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const std::size_t left = text.size() - done;
    const DWORD ask = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD n = 0;
    // A write that succeeds with no bytes counts as a failure, since the loop would otherwise
    // repeat it without end.
    if (!::WriteFile(file, text.data() + done, ask, &n, nullptr) || n == 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

bool appendToFile(const std::string& path, std::string_view text) {
  // FILE_APPEND_DATA without the general write right makes the system put each write at the
  // current end of the file, so no seek is needed and text added by another writer is not
  // overwritten.
  Handle file(::CreateFileW(widen(path).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  return writeAll(file.get(), text);
}

bool writeWholeFile(const std::string& path, std::string_view text) {
  // CREATE_ALWAYS empties an existing file at once, so a failure after this leaves it short or
  // empty. Write sharing is not granted: the open fails while another handle has the file open for
  // writing.
  Handle file(::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  return writeAll(file.get(), text) && ::FlushFileBuffers(file.get()) != 0;
}

std::optional<std::uint64_t> fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  // Folders have attributes too, and would otherwise be reported with a size.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool replaceFile(const std::string& from, const std::string& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy
  // and a delete.
  return ::MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool makeDirectories(const std::string& path) {
  const std::wstring wide = widen(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // Anything already at the path settles the answer: true for a folder, false for a file in its
  // place.
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  std::string parent = nativeDir(path);
  // Parents are made first, by recursion, until one exists. A path that is its own parent, or
  // whose parent is ".", ends the climb, which would otherwise not stop at a root.
  if (parent != path && parent != "." && !makeDirectories(parent)) return false;
  if (::CreateDirectoryW(wide.c_str(), nullptr)) return true;
  // Another process may have made the folder after the attribute check above; that is success as
  // well.
  return ::GetLastError() == ERROR_ALREADY_EXISTS;
}

std::optional<std::string> getEnv(const std::string& name) {
  const std::wstring wname = widen(name);
  if (wname.empty()) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    // The last error is cleared before each call because a successful call may leave an older code
    // standing, and a variable that is set but empty would then look unset.
    const DWORD n =
        ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // Zero is also the length of a variable that is set but empty.
      if (::GetLastError() != ERROR_SUCCESS) return std::nullopt;
      return std::string();
    }
    // On success n leaves out the terminating null, so it is below the buffer's size. A value of
    // 300 characters returns 301 at first, then 300 once the buffer has 301. The loop goes round
    // again if the value grew in between.
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);  // n counts the terminating null when the buffer was too small
  }
}

std::optional<std::string> currentDirectory() {
  std::wstring dir(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
    if (n == 0) return std::nullopt;
    // Same protocol as in getEnv: below the buffer's size n is the length, otherwise it is the
    // size needed with the null, and the call is repeated.
    if (n < dir.size()) {
      dir.resize(n);
      return narrow(dir);
    }
    dir.resize(n);
  }
}

bool readWholeFile(const std::string& path, std::size_t limit, ByteBuffer& content) {
  // Other programs (the terminals writing their journals) may keep the file open for writing
  // or even rename it: share everything. Without FILE_FLAG_BACKUP_SEMANTICS a directory does
  // not open.
  Handle file(::CreateFileW(widen(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // Pipes, consoles and devices can be opened by name too; only a disk file has a size to check
  // against the limit.
  if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK) return false;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) return false;
  if (static_cast<std::uint64_t>(size.QuadPart) > limit) return false;

  content.clear();
  content.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t got = 0;
  if (!readFully(file.get(), content.data(), content.size(), got)) return false;
  if (got < content.size()) {  // shrank since the size was taken
    content.resize(got);
    return true;
  }
  // Whatever was appended since, up to the limit, through a chunk of its own, so that the usual
  // case (nothing more) leaves the buffer at the file's size rather than growing it.
  char chunk[16 * 1024];
  for (;;) {
    if (!readFully(file.get(), chunk, sizeof chunk, got)) return false;
    if (got > 0) {
      const std::size_t had = content.size();
      // `had` never exceeds `limit`, by the size check before the first read and by this test in
      // each round, so the subtraction can't wrap. With a limit of 100,000 and 90,000 held, a full
      // chunk of 16,384 is over the 10,000 left and is refused.
      if (got > limit - had) return false;  // grew past the limit
      content.resize(had + got);
      std::memcpy(content.data() + had, chunk, got);
    }
    if (got < sizeof chunk) return true;
  }
}

std::optional<ReadableFile> ReadableFile::open(const std::string& path) {
  // Shared as in readWholeFile: the terminals keep their journals open for writing.
  Handle file(::CreateFileW(widen(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  LARGE_INTEGER size;
  if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileSizeEx(file.get(), &size) ||
      size.QuadPart < 0) {
    return std::nullopt;
  }
  // release() hands the handle to the new object, whose destructor closes it. On the earlier
  // returns `file` still owns it.
  return ReadableFile(reinterpret_cast<std::intptr_t>(file.release()),
                      static_cast<std::uint64_t>(size.QuadPart));
}

std::optional<OpenFolder> OpenFolder::open(const std::string& path) {
  // This only checks that the folder is there now. Nothing holds it open, so it can still be
  // removed or renamed while the object lives.
  const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::nullopt;
  }
  return OpenFolder(0, path);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  handle_ = other.handle_;
  path_ = std::move(other.path_);
  return *this;
}

OpenFolder::~OpenFolder() = default;

// `path` has to be the full path here as well, since the folder is not used to resolve it.
std::optional<ReadableFile> ReadableFile::openIn(const OpenFolder&, const std::string& path) {
  return open(path);
}

std::optional<FileStamp> ReadableFile::stamp() const {
  BY_HANDLE_FILE_INFORMATION info;
  // Asked anew at each call, so the size and write time can be later than those at open, while
  // size() stays as it was.
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &info)) return std::nullopt;
  const auto wide = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
  };
  FileStamp stamp;
  stamp.volume = info.dwVolumeSerialNumber;
  stamp.index = wide(info.nFileIndexHigh, info.nFileIndexLow);
  stamp.size = wide(info.nFileSizeHigh, info.nFileSizeLow);
  // Left as raw ticks since 1601, not passed through fileTimeToUnix, so that it can be compared
  // with fileClockNow.
  stamp.writeTime = static_cast<std::int64_t>(
      wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  return stamp;
}

std::int64_t fileClockNow() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                   now.dwLowDateTime);
}

std::int64_t fileClockUnitsPerSecond() { return 10000000; }

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : handle_(other.handle_), size_(other.size_) {
  // Ownership has moved; with the handle left in both objects, both destructors would close it.
  // `opened_` is not carried over because stamp() asks the handle instead.
  other.handle_ = 0;
}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  // Without this test, moving an object onto itself would close the file it is meant to keep.
  if (this != &other) {
    Handle closing(reinterpret_cast<HANDLE>(handle_));  // the one it held
    handle_ = other.handle_;
    size_ = other.size_;
    other.handle_ = 0;
  }
  return *this;
}

ReadableFile::~ReadableFile() { Handle closing(reinterpret_cast<HANDLE>(handle_)); }

bool ReadableFile::readAt(std::uint64_t offset, char* buf, std::size_t n) const {
  std::size_t got = 0;
  while (got < n) {
    const std::size_t left = n - got;
    const DWORD ask = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    const std::uint64_t at = offset + got;
    // The offset travels with each read, so the result doesn't depend on the handle's file
    // position. It is split into two halves: 5 GiB is OffsetHigh 1 and Offset 1,073,741,824.
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD r = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buf + got, ask, &r, &where) || r == 0) {
      return false;
    }
    got += r;
  }
  return true;
}

std::optional<std::vector<DirEntry>> listDirectory(const std::string& path) {
  // An empty path would become the pattern "*" and list the working directory.
  if (path.empty()) return std::nullopt;
  std::wstring pattern = widen(path);
  // No separator is added after a colon: "C:*" lists the current folder of that drive, while
  // "C:\*" would list its root.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' &&
      pattern.back() != L':') {
    pattern += L'\\';
  }
  pattern += L'*';
  WIN32_FIND_DATAW data;
  OwnedHandle<HANDLE, ::FindClose> find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                                           FindExSearchNameMatch, nullptr,
                                                           FIND_FIRST_EX_LARGE_FETCH));
  std::vector<DirEntry> entries;
  if (!find) {
    // An empty drive root has not even "." to list.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
    return std::nullopt;
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    // A link or junction to a folder carries the directory attribute too.
    entries.push_back(
        DirEntry{narrow(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileW(find.get(), &data));
  // FindNextFileW returns zero both at the end and on an error, and only the last error tells them
  // apart. After an error the part already gathered is dropped, so a caller never takes it for the
  // whole listing.
  if (::GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
  return entries;
}

std::optional<std::int64_t> modTimeUnix(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  return fileTimeToUnix(data.ftLastWriteTime);
}

std::vector<std::optional<std::int64_t>> modTimesUnixIn(const std::string& dir,
                                                        const std::vector<std::string>& names) {
  std::vector<std::optional<std::int64_t>> times;
  times.reserve(names.size());
  // Each entry is looked up by its full path, and a failed lookup still adds an empty value, so
  // positions match `names`.
  for (const std::string& name : names) times.push_back(modTimeUnix(nativeJoin({dir, name})));
  return times;
}

std::vector<std::optional<ListedFile>> listedFilesIn(const std::string& dir,
                                                     const std::vector<std::string>& names) {
  std::vector<std::optional<ListedFile>> listed;
  listed.reserve(names.size());
  for (const std::optional<std::int64_t>& time : modTimesUnixIn(dir, names)) {
    if (time) {
      listed.push_back(ListedFile{*time, std::nullopt});
    } else {
      listed.push_back(std::nullopt);
    }
  }
  return listed;
}

std::optional<FolderFiles> listFolderFiles(
    const std::string& path, const std::function<bool(std::string_view)>& keep,
    const std::function<std::optional<std::vector<std::string>>(const FileStamp&)>&) {
  // The `earlier` callback is left unnamed and is not called: there is no folder stamp to offer
  // it, so the folder is read each time and `out.folder` stays empty.
  std::optional<std::vector<DirEntry>> entries = listDirectory(path);
  if (!entries) return std::nullopt;
  FolderFiles out;
  for (DirEntry& entry : *entries) {
    // The folder test comes first, so `keep` is asked about files only.
    if (!entry.isDir && keep(entry.name)) out.names.push_back(std::move(entry.name));
  }
  // The times are read after the listing, so a file deleted in between keeps its name and gets an
  // empty value at its position.
  out.files = listedFilesIn(path, out.names);
  return out;
}

}  // namespace tll
