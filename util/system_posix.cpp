// POSIX access to the environment, the working directory, files and directories. Paths and
// names are bytes, passed through as they are.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/native_path.h"
#include "util/system.h"

extern char** environ;

namespace tll {

namespace {

// A time to the nanosecond, as FileStamp keeps it.
std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A file's stamp from its status: device, inode, size and write time.
FileStamp stampOf(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim)};
}

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads into buf[0, want), stopping early at the end of the file. Returns the number of bytes
// read, or -1 on an error.
ssize_t readFully(int fd, char* buf, std::size_t want) {
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd, buf + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Whether path names a directory, following symbolic links.
bool isDirectoryAt(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::map<std::string, std::string> environmentVariables() {
  std::map<std::string, std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return out;
}

std::vector<std::string> programArguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

namespace {

bool writeAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool appendToFile(const std::string& path, std::string_view text) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return false;
  return writeAll(fd.get(), text);
}

bool writeWholeFile(const std::string& path, std::string_view text) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return false;
  return writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
}

std::optional<std::uint64_t> fileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool replaceFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool makeDirectories(const std::string& path) {
  if (isDirectoryAt(path)) return true;
  std::string parent = nativeDir(path);
  if (parent != path && parent != "." && !makeDirectories(parent)) return false;
  return ::mkdir(path.c_str(), 0755) == 0 || isDirectoryAt(path);
}

std::optional<std::string> getEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> currentDirectory() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

bool readWholeFile(const std::string& path, std::size_t limit, ByteBuffer& content) {
  // O_NONBLOCK keeps open() from waiting for a writer when path names a FIFO; such files are
  // refused below, and the flag has no effect on regular files.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) > limit) return false;

  // The file is read in one go into a buffer of its size. Files whose size is not known up
  // front (procfs reports 0) and files that grew since fstat go on in chunks after that, up
  // to the limit.
  content.clear();
  content.resize(static_cast<std::size_t>(st.st_size));
  ssize_t n = readFully(fd.get(), content.data(), content.size());
  if (n < 0) return false;
  if (static_cast<std::size_t>(n) < content.size()) {  // shrank since fstat
    content.resize(static_cast<std::size_t>(n));
    return true;
  }
  // Read through a chunk of its own, so that the usual case (nothing more) leaves the buffer
  // at the file's size rather than growing it.
  char chunk[16 * 1024];
  for (;;) {
    n = readFully(fd.get(), chunk, sizeof chunk);
    if (n < 0) return false;
    if (n > 0) {
      const std::size_t had = content.size();
      if (static_cast<std::size_t>(n) > limit - had) return false;  // grew past the limit
      content.resize(had + static_cast<std::size_t>(n));
      std::memcpy(content.data() + had, chunk, static_cast<std::size_t>(n));
    }
    if (static_cast<std::size_t>(n) < sizeof chunk) return true;
  }
}

std::optional<OpenFolder> OpenFolder::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return OpenFolder(fd, path);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::optional<ReadableFile> ReadableFile::open(const std::string& path) {
  // O_NONBLOCK as in readWholeFile: a FIFO is refused below without waiting for a writer.
  return adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

std::optional<ReadableFile> ReadableFile::openIn(const OpenFolder& folder,
                                                 const std::string& path) {
  const std::string& dir = folder.path();
  const std::size_t nameAt = dir.size() + 1;
  if (dir.empty() || path.size() <= nameAt || path.compare(0, dir.size(), dir) != 0 ||
      path[dir.size()] != '/' || path.find('/', nameAt) != std::string::npos) {
    return open(path);
  }
  return adopt(::openat(static_cast<int>(folder.handle_), path.c_str() + nameAt,
                        O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

std::optional<ReadableFile> ReadableFile::adopt(int fd) {
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  ReadableFile file(fd, static_cast<std::uint64_t>(st.st_size));
  file.opened_ = stampOf(st);
  return file;
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : handle_(other.handle_), size_(other.size_), opened_(other.opened_) {
  other.handle_ = -1;
}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    size_ = other.size_;
    opened_ = other.opened_;
    other.handle_ = -1;
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool ReadableFile::readAt(std::uint64_t offset, char* buf, std::size_t n) const {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r =
        ::pread(static_cast<int>(handle_), buf + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

std::optional<FileStamp> ReadableFile::stamp() const { return opened_; }

std::int64_t fileClockNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

std::int64_t fileClockUnitsPerSecond() { return 1000000000; }

std::optional<std::vector<DirEntry>> listDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<DirEntry> entries;
  std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = false;
#ifdef DT_DIR
    switch (e->d_type) {
      case DT_DIR:
        isDir = true;
        break;
      case DT_LNK:
      case DT_UNKNOWN:
        isDir = isDirectoryAt(prefix + name);
        break;
      default:
        break;
    }
#else
    isDir = isDirectoryAt(prefix + name);
#endif
    entries.push_back(DirEntry{std::move(name), isDir});
  }
  const int readError = errno;
  ::closedir(dir);
  if (readError != 0) return std::nullopt;
  return entries;
}

std::optional<std::int64_t> modTimeUnix(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtime);
}

std::vector<std::optional<std::int64_t>> modTimesUnixIn(const std::string& dir,
                                                        const std::vector<std::string>& names) {
  std::vector<std::optional<std::int64_t>> times;
  times.reserve(names.size());
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) {
    times.resize(names.size());
    return times;
  }
  for (const std::string& name : names) {
    struct stat st;
    if (name.find('/') == std::string::npos && ::fstatat(folder.get(), name.c_str(), &st, 0) == 0) {
      times.push_back(static_cast<std::int64_t>(st.st_mtime));
    } else {
      times.push_back(std::nullopt);
    }
  }
  return times;
}

namespace {

// What a status says of a file for a listing (listedFilesIn).
ListedFile listedFileOf(const struct stat& st) {
  ListedFile file;
  file.modUnix = static_cast<std::int64_t>(st.st_mtime);
  if (S_ISREG(st.st_mode)) file.stamp = stampOf(st);
  return file;
}

// The status of each named entry of the open folder, in order.
std::vector<std::optional<ListedFile>> listedFilesAt(int folder,
                                                     const std::vector<std::string>& names) {
  std::vector<std::optional<ListedFile>> listed;
  listed.reserve(names.size());
  for (const std::string& name : names) {
    struct stat st;
    if (name.find('/') != std::string::npos || ::fstatat(folder, name.c_str(), &st, 0) != 0) {
      listed.push_back(std::nullopt);
      continue;
    }
    listed.push_back(listedFileOf(st));
  }
  return listed;
}

}  // namespace

std::vector<std::optional<ListedFile>> listedFilesIn(const std::string& dir,
                                                     const std::vector<std::string>& names) {
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::vector<std::optional<ListedFile>>(names.size());
  return listedFilesAt(folder.get(), names);
}

std::optional<FolderFiles> listFolderFiles(
    const std::string& path, const std::function<bool(std::string_view)>& keep,
    const std::function<std::optional<std::vector<std::string>>(const FileStamp&)>& earlier) {
  Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0) return std::nullopt;
  FolderFiles out;
  // Its change time for its write time: making, removing or renaming an entry sets it, and unlike
  // the write time no one can set it back.
  FileStamp stamp = stampOf(st);
  stamp.size = 0;
  stamp.writeTime = nanoseconds(st.st_ctim);
  out.folder = stamp;
  if (std::optional<std::vector<std::string>> known = earlier ? earlier(stamp) : std::nullopt) {
    out.names = std::move(*known);
  } else {
    // The listing reads a descriptor of its own, which closedir closes.
    const int copy = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (dir == nullptr) {
      if (copy >= 0) ::close(copy);
      return std::nullopt;
    }
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (e == nullptr) break;
      const std::string_view name = e->d_name;
      if (name == "." || name == ".." || !keep(name)) continue;
#ifdef DT_DIR
      if (e->d_type == DT_DIR) continue;
      const bool mayBeFolder = e->d_type == DT_LNK || e->d_type == DT_UNKNOWN;
#else
      const bool mayBeFolder = true;
#endif
      struct stat entry;
      if (mayBeFolder && ::fstatat(folder.get(), e->d_name, &entry, 0) == 0 &&
          S_ISDIR(entry.st_mode)) {
        continue;
      }
      out.names.emplace_back(name);
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) return std::nullopt;
  }
  out.files = listedFilesAt(folder.get(), out.names);
  return out;
}

}  // namespace tll
