// Lexical path rules of Windows and POSIX: joining, cleaning and taking the directory of a path.
// Pure text work: no file is touched, so both rule sets are tested on every platform.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tll {

// Windows rules. "\" and "/" both separate; the result uses "\". A volume name is kept as
// written but for its separators: a drive letter ("C:"), a UNC volume ("\\host\share") or a
// device path with its first element ("\\?\C:", "\\.\UNC\host\share"). Cleaning collapses
// repeated separators, drops "." elements, lets ".." remove the element before it (dropped right
// after the root, kept at the start of a relative path) and drops a trailing separator except at
// the root. An empty path cleans to "." after any volume: "" -> ".", "C:" -> "C:." (the current
// folder of drive C), while a UNC volume alone stands for its root. A path without a volume
// never cleans into one: "a\..\c:" -> ".\c:".
std::string winClean(std::string_view path);
// Joins the non-empty elements with one "\" (none after an element ending in ":", so "C:" and
// "foo" give the drive-relative "C:foo") and cleans the result; all elements empty gives "".
// Leading separators of an element that follows a separator are dropped, so that joining never
// makes a UNC prefix.
std::string winJoin(std::initializer_list<std::string_view> elements);
// Everything before the last separator, cleaned; "." when there is no separator. The volume
// name is kept: "C:\foo" -> "C:\", "C:foo" -> "C:.", "\\host\share\x" -> "\\host\share\",
// and a UNC volume alone is its own directory.
std::string winDir(std::string_view path);
// True when the path names one place whatever the current drive and folder: a volume name
// followed by a separator ("C:\x", "\\host\share\x") or a UNC or device volume alone.
bool winIsAbs(std::string_view path);

// POSIX rules, the same operations with "/" as the only separator.
std::string posixClean(std::string_view path);
std::string posixJoin(std::initializer_list<std::string_view> elements);
std::string posixDir(std::string_view path);
bool posixIsAbs(std::string_view path);  // starts with "/"

}  // namespace tll
