#include "identity/journal_scan.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "identity/patterns.h"
#include "util/byte_search.h"
#include "util/text.h"

namespace tll {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Whether a login match closes its account at text[c]: the quote and colon that end the
// account, then white space and the first letter of the words. The opening quote is the one
// before the run of digits that ends at c; returns its position, or npos when there is none
// or the match fails.
std::size_t loginStartClosingAt(std::string_view text, std::size_t c) {
  if (c + 3 >= text.size() || text[c] != '\'' || text[c + 1] != ':' ||
      !isPatternSpace(text[c + 2]) || text[c + 2] == '\n') {
    return npos;
  }
  // After the white space comes "login" or "authorized": most pairs fail here, cheaply.
  const char next = static_cast<char>(text[c + 3] | 0x20);
  if (next != 'l' && next != 'a' && !isPatternSpace(text[c + 3])) return npos;
  std::size_t open = c;
  while (open > 0 && isDigit(text[open - 1])) --open;
  if (open == c || open == 0 || text[open - 1] != '\'') return npos;
  return terminalLoginRe.matchesAtInLine(text, open - 1) ? open - 1 : npos;
}

// The opening quote of the last login match of text, or npos. Every match has a quote and a
// colon where its account ends, a pair much rarer than either byte, so the search looks for
// that pair from the end and checks each one it finds. The digit runs and white-space runs
// walked by the checks never overlap, so the work stays linear.
std::size_t findLastLoginStart(std::string_view text) {
  const char* p = text.data();
  // Positions at and after i are done. Positions in the last three cannot close an account
  // (more must follow), and leaving them out lets each block of positions read three bytes
  // further.
  std::size_t i = text.size() >= 3 ? text.size() - 3 : 0;
  // Of 64 positions, those where a quote and a colon stand, followed after one more byte by a
  // letter that may start the words ("l" or "a" in any case) or by more white space (any byte
  // up to a space, or from 0x80 on: a loose test that the full check narrows). The test has no
  // branch until a candidate turns up: in journals a quote and colon ("'123': order ...") are
  // common enough that skipping blocks on a cheaper test costs more in mispredicted branches
  // than it saves.
  while (i >= 64) {
    const std::size_t at = i - 64;
    const Bytes64 next(p + at + 3);
    std::uint64_t m =
        (Bytes64(p + at).equal('\'') & Bytes64(p + at + 1).equal(':') &
         (next.equalIgnoringCase('l') | next.equalIgnoringCase('a') | next.belowOrHigh(0x21)))
            .bits();
    while (m != 0) {
      const int top = std::bit_width(m) - 1;
      m &= ~(std::uint64_t{1} << top);
      if (std::size_t open = loginStartClosingAt(text, at + static_cast<std::size_t>(top));
          open != npos) {
        return open;
      }
    }
    i = at;
  }
  while (i > 0) {
    --i;
    if (std::size_t open = loginStartClosingAt(text, i); open != npos) return open;
  }
  return npos;
}

}  // namespace

std::optional<JournalLogin> findLastLoginLine(std::string_view text) {
  const std::size_t quote = findLastLoginStart(text);
  if (quote == npos) return std::nullopt;
  std::size_t lineStart = findLastByte(text, quote, '\n');
  lineStart = lineStart == npos ? 0 : lineStart + 1;
  std::size_t lineEnd = text.find('\n', quote);
  if (lineEnd == npos) lineEnd = text.size();

  JournalLogin found;
  found.line = text.substr(lineStart, lineEnd - lineStart);
  // The account comes from the line's leftmost match, which may stand before the quote found.
  found.account = terminalLoginRe.find(found.line)->account;
  found.afterLastStart = !terminalStartRe.matchesInLinesFrom(text, lineStart);
  return found;
}

}  // namespace tll
