// The path rules of the platform the program runs on: Windows rules on Windows, POSIX rules
// elsewhere (so that tests on Linux can lay out real folders).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tll {

std::string nativeJoin(std::initializer_list<std::string_view> elements);
std::string nativeClean(std::string_view path);
std::string nativeDir(std::string_view path);
bool nativeIsAbs(std::string_view path);
// `path` as it stands when absolute, else joined to `base`; cleaned either way.
std::string nativeAbsolute(std::string_view base, std::string_view path);

}  // namespace tll
