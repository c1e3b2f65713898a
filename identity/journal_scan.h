// Finds, in the decoded text of one journal file, the login line that tells which account the
// terminal is logged into. Pure: text in, a view into that text out. No I/O.
#pragma once

#include <optional>
#include <string_view>

namespace tll {

// The chosen login line of one journal text: always the text's last line (lines end at line
// feeds only) in which terminalLoginRe matches, with the account of its leftmost match.
struct JournalLogin {
  std::string_view account;  // the digits of the leftmost login match of the line
  std::string_view line;     // the whole line, a carriage return at its end included
  // True when no line at or after this one holds a start line (terminalStartRe), which
  // includes a text without start lines; false when the last start line is this line or a
  // later one.
  bool afterLastStart = true;
};

// The chosen login line, or nothing when no line holds a login match. The text is searched
// from its end, so the work done is proportional to the length after the chosen line; a text
// without login lines is scanned once.
std::optional<JournalLogin> findLastLoginLine(std::string_view text);

}  // namespace tll
