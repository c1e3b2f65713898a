// The product's version: one source, the CMake project's version, given to every file.
#pragma once

#include <string_view>

namespace tll {

inline constexpr std::string_view kVersion = TLL_VERSION;

}  // namespace tll
