// Splitting a text into the words between runs of Unicode white space, as the process matcher
// and the connection-table reader need it. Pure.
#pragma once

#include <string_view>
#include <vector>

namespace tll {

// The non-empty pieces of s between runs of white space (the Unicode set of util/text.h).
// Bytes that are not valid UTF-8 count as text, not as space. The pieces view into s.
std::vector<std::string_view> splitWhiteSpaceFields(std::string_view s);

}  // namespace tll
