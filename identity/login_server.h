// The trading server a terminal logged into, read from the journal's login line. Pure: a line
// in, a name out. No I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tll {

// The server named by the leftmost login match of `line` (terminalLoginRe): the text after
// "authorized on", "login on" or "login datacenter on" and the white space that follows it, up
// to " through" (letter case ignored) or, without one, to the end of the line, with trailing
// white space (a carriage return included) removed. Nothing when the line holds no login
// match, when no white space follows the phrase, or when the name comes out empty.
std::optional<std::string> serverNameFromLoginLine(std::string_view line);

}  // namespace tll
