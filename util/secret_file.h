// Secrets from the system's random generator, and the file that keeps one: made new, never over
// an existing file, readable by its owner only (on Windows: by Administrators and SYSTEM). OS
// errors stop here and come back as absent values or one line of text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tll {

// `n` bytes from the system's cryptographic generator (getrandom or /dev/urandom;
// BCryptGenRandom), or nothing when it cannot give them.
std::optional<std::string> systemRandomBytes(std::size_t n);

// Creates the file at `path` holding `content`, readable and writable by its owner only (POSIX
// mode 0600; on Windows a protected ACL granting Administrators and SYSTEM alone). Refuses a
// path that exists. Returns an empty string on success, else one line saying why not; a file
// that could not be written whole is removed.
std::string createSecretFile(const std::string& path, std::string_view content);

// Who may read a file createSecretFile made, as a person reads it.
std::string_view secretFileReaders();

}  // namespace tll
