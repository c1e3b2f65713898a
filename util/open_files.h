// The process's limit on open descriptors: raised at start as far as the process may raise it
// itself, and read. Only POSIX has such a limit; on Windows sockets and handles are bounded by
// nothing of the kind, and nothing is done.
#pragma once

#include <cstddef>
#include <optional>

namespace tll {

// Raises the soft limit on open files (RLIMIT_NOFILE) to the hard one and returns the soft limit
// then in force. A raise the system refuses leaves the limit as it was. Nothing when the process
// has no such limit (Windows, or an unlimited one) or it cannot be read.
std::optional<std::size_t> raiseOpenFileLimit();

}  // namespace tll
