// The native path rules are the POSIX rules.
#include "util/native_path.h"
#include "util/path_rules.h"

namespace tll {

std::string nativeJoin(std::initializer_list<std::string_view> elements) {
  return posixJoin(elements);
}
std::string nativeClean(std::string_view path) { return posixClean(path); }
std::string nativeDir(std::string_view path) { return posixDir(path); }
bool nativeIsAbs(std::string_view path) { return posixIsAbs(path); }
std::string nativeAbsolute(std::string_view base, std::string_view path) {
  // A relative path may climb out of base: "/a" and "../b" give "/b". An empty path gives base
  // cleaned, and a relative base leaves the result relative.
  return posixIsAbs(path) ? posixClean(path) : posixJoin({base, path});
}

}  // namespace tll
