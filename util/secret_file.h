// Secrets from the system's random generator, and the file that keeps one: made new, never over
// an existing file, readable by its owner only (on Windows: by Administrators and SYSTEM). OS
// errors stop here and come back as a Status that says why.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/status.h"

namespace tll {

// `n` bytes from the system's cryptographic generator (getrandom or /dev/urandom;
// BCryptGenRandom), or "the system's random generator gave no bytes" when it cannot give them.
Result<std::string> systemRandomBytes(std::size_t n);

// Creates the file at `path` holding `content`, readable and writable by its owner only (POSIX
// mode 0600; on Windows a protected ACL granting Administrators and SYSTEM alone). Refuses a
// path that exists ("the file exists; a token file is never overwritten"). On failure the status
// is one line saying why; a file that could not be written whole is removed.
Status createSecretFile(const std::string& path, std::string_view content);

// Who may read a file createSecretFile made, as a person reads it.
std::string_view secretFileReaders();

}  // namespace tll
