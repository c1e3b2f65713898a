// The Windows command-line quoting that the command runner writes and the C runtime's argument
// splitter undoes. Pure text work, compiled and tested on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tll {

// One item written by the standard convention: "" for an empty item; the item unchanged when it
// holds no space, tab, double quote or backslash; otherwise every double quote gets a backslash,
// the backslashes right before a double quote are doubled, and an item with a space or tab is
// enclosed in double quotes with its trailing backslashes doubled.
std::string quoteWindowsArgument(std::string_view item);

// The name followed by the arguments, each quoted, separated by single spaces.
std::string windowsCommandLine(std::string_view name, const std::vector<std::string>& args);

}  // namespace tll
