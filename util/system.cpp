// What util/system.h's operations share on every platform; the system calls themselves are in
// system_posix.cpp and system_windows.cpp.
#include "util/system.h"

namespace tll {

std::optional<std::string> readWholeFile(const std::string& path, std::size_t limit) {
  ByteBuffer content;
  if (!readWholeFile(path, limit, content)) return std::nullopt;
  return std::string(content.view());
}

}  // namespace tll
