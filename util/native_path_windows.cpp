// The native path rules are the Windows rules.
#include "util/native_path.h"
#include "util/path_rules.h"

namespace tll {

std::string nativeJoin(std::initializer_list<std::string_view> elements) {
  return winJoin(elements);
}
std::string nativeClean(std::string_view path) { return winClean(path); }
std::string nativeDir(std::string_view path) { return winDir(path); }
bool nativeIsAbs(std::string_view path) { return winIsAbs(path); }
std::string nativeAbsolute(std::string_view base, std::string_view path) {
  // A rooted path without a volume is not absolute here, so it lands below base: "C:\a" and "\x"
  // give "C:\a\x", not "C:\x".
  return winIsAbs(path) ? winClean(path) : winJoin({base, path});
}

}  // namespace tll
