// Lexical path rules of Windows and POSIX: joining, cleaning and taking the directory of a path.
// Pure text work: no file is touched, so both rule sets are tested on every platform.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tll {

// Windows rules. "\" and "/" both separate; the result uses "\". A drive letter ("C:") or UNC
// volume ("\\host\share") prefix is kept as written. Cleaning collapses repeated separators,
// drops "." elements, lets ".." remove the element before it (dropped right after the root, kept
// at the start of a relative path) and drops a trailing separator except at the root. An empty
// path cleans to ".".
std::string winClean(std::string_view path);
// Joins the non-empty elements with one "\" (none after an element ending in ":") and cleans
// the result; all elements empty gives "".
std::string winJoin(std::initializer_list<std::string_view> elements);
// Everything before the last separator, cleaned; "." when there is no separator.
std::string winDir(std::string_view path);

// POSIX rules, the same operations with "/" as the only separator.
std::string posixClean(std::string_view path);
std::string posixJoin(std::initializer_list<std::string_view> elements);
std::string posixDir(std::string_view path);

}  // namespace tll
