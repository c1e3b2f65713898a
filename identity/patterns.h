// The four fixed patterns of the terminal identity code: the journal's start line and login
// line, and the two forms of a path switch on a terminal's command line. Each is a small
// hand-written matcher that behaves exactly like the regular expression shown with it, under
// leftmost-first semantics (the unit tests check that against RE2). Nothing allocates except
// findAll, nothing recurses, and every search is linear in its input. No I/O.
//
// Inside the patterns white space is exactly space, tab, line feed, form feed and carriage
// return, a digit is 0 to 9, and letters match in any letter case (for "s" that includes
// U+017F LATIN SMALL LETTER LONG S, as Unicode case folding has it).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tll {

// True for the white-space characters of the patterns.
constexpr bool isPatternSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// terminalStartRe: (?i)MetaTrader\s+(4|5)(\s+x64)?\s+build\s+\d+\s+started
// The line in which a terminal announces its start.
class TerminalStartPattern {
 public:
  // Whether the pattern matches anywhere in `line`.
  bool matches(std::string_view line) const;
  // Whether a match lies in `text` at or after position `from`, where `text` is split into
  // lines at every line feed and each line is matched on its own.
  bool matchesInLinesFrom(std::string_view text, std::size_t from) const;
  // The first position of the leftmost such match, or npos.
  std::size_t findInLinesFrom(std::string_view text, std::size_t from) const;
  // The digits of the build number of the leftmost match in `line`, or nothing.
  std::optional<std::string_view> build(std::string_view line) const;
};
inline constexpr TerminalStartPattern terminalStartRe;

// terminalLoginRe: (?i)'(?P<account>\d+)':\s+(login on|login datacenter on|authorized on)
// The line in which an account logs in.
struct LoginMatch {
  std::size_t begin = 0;  // of the whole match, in the searched text
  std::size_t end = 0;
  std::string_view account;  // the digits between the quotes
};
class TerminalLoginPattern {
 public:
  // The leftmost match in `line`, or nothing.
  std::optional<LoginMatch> find(std::string_view line) const;
  // Whether a match starts at text[i] and ends before the next line feed of `text`.
  bool matchesAtInLine(std::string_view text, std::size_t i) const;
};
inline constexpr TerminalLoginPattern terminalLoginRe;

// winPathArgRe:    (?i)/(datapath|config):("[^"]+"|\S+)
// winPathArgReAlt: (?i)/(datapath|config)\s+("[^"]+"|\S+)
// A path switch on a command line, in colon form and in space form.
struct PathSwitchMatch {
  std::string_view name;   // group 1: "datapath" or "config", in the case written
  std::string_view value;  // group 2: a quoted value with its quotes, or a run of non-space
};
class PathSwitchPattern {
 public:
  enum class Form { colon, space };
  constexpr explicit PathSwitchPattern(Form form) : form_(form) {}
  // All matches, left to right, without overlap (the search goes on after each match).
  std::vector<PathSwitchMatch> findAll(std::string_view text) const;

 private:
  Form form_;
};
inline constexpr PathSwitchPattern winPathArgRe{PathSwitchPattern::Form::colon};
inline constexpr PathSwitchPattern winPathArgReAlt{PathSwitchPattern::Form::space};

}  // namespace tll
