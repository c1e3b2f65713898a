// The native path rules are the Windows rules.
#include "util/native_path.h"
#include "util/path_rules.h"

namespace tll {

std::string nativeJoin(std::initializer_list<std::string_view> elements) {
  return winJoin(elements);
}
std::string nativeClean(std::string_view path) { return winClean(path); }
std::string nativeDir(std::string_view path) { return winDir(path); }

}  // namespace tll
