// POSIX: getrandom(2), falling back to /dev/urandom; the file made with O_CREAT | O_EXCL and
// mode 0600.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/secret_file.h"

namespace tll {
namespace {

// An error number as the status of a failed call, the one place this file turns errno into text.
Status errnoStatus(std::string_view what, int code) {
  return what.empty() ? Status::Error(std::strerror(code))
                      : Status::Error(what, std::strerror(code));
}

bool fillFromDevice(char* out, std::size_t n) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  return got == n;
}

}  // namespace

Result<std::string> systemRandomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  if (got == n) return out;
  if (fillFromDevice(out.data(), n)) return out;
  return Status::Error("the system's random generator gave no bytes");
}

Status createSecretFile(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return Status::Error("the file exists; a token file is never overwritten");
    return errnoStatus({}, errno);
  }
  // The mode given to open is narrowed by the umask, never widened: make it exactly 0600.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::size_t put = 0;
  while (ok && put < content.size()) {
    ssize_t w = ::write(fd, content.data() + put, content.size() - put);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0)
      ok = false;
    else
      put += static_cast<std::size_t>(w);
  }
  const int saved = errno;
  if (::close(fd) != 0) ok = false;
  if (ok) return Status::Ok();
  ::unlink(path.c_str());
  return errnoStatus("the file could not be written", saved);
}

std::string_view secretFileReaders() { return "its owner"; }

}  // namespace tll
