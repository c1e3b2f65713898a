#include "identity/journal_scan.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "identity/patterns.h"
#include "util/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tll {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The position of the last byte c in text[0, end), or npos.
std::size_t findLastByte(std::string_view text, std::size_t end, char c) {
  const char* p = text.data();
  std::size_t i = end;
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(c);
  const auto hits = [&](std::size_t at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), needle);
  };
  while (i >= 64) {
    __m128i a = hits(i - 64), b = hits(i - 48), d = hits(i - 32), e = hits(i - 16);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(d, e))) != 0) break;
    i -= 64;
  }
  while (i >= 16) {
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits(i - 16)));
    if (mask != 0) return i - 16 + static_cast<std::size_t>(std::bit_width(mask) - 1);
    i -= 16;
  }
#endif
  while (i > 0) {
    if (p[--i] == c) return i;
  }
  return npos;
}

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
  // (more must follow), and leaving them out lets each 16-position block read three bytes
  // further.
  std::size_t i = text.size() >= 3 ? text.size() - 3 : 0;
#if defined(__SSE2__)
  const auto load = [&](std::size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
  };
  // Of 16 positions, those where a quote and a colon stand, followed after one more byte by a
  // letter that may start the words ("l" or "a" in any case) or by more white space (any byte
  // up to a space, or from 0x80 on: a loose test that the full check narrows).
  const auto candidates = [&](std::size_t at) {
    const __m128i w = load(at + 3);
    const __m128i folded = _mm_or_si128(w, _mm_set1_epi8(0x20));
    const __m128i next = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('l')),
                                                   _mm_cmpeq_epi8(folded, _mm_set1_epi8('a'))),
                                      _mm_cmplt_epi8(w, _mm_set1_epi8(0x21)));
    const __m128i pair = _mm_and_si128(_mm_cmpeq_epi8(load(at), _mm_set1_epi8('\'')),
                                       _mm_cmpeq_epi8(load(at + 1), _mm_set1_epi8(':')));
    return static_cast<std::uint64_t>(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(pair, next))));
  };
  // 64 positions at a time, without a branch until a candidate turns up: in journals a
  // quote and colon ("'123': order ...") are common enough that skipping blocks on a cheaper
  // test costs more in mispredicted branches than it saves.
  while (i >= 64) {
    const std::size_t at = i - 64;
    std::uint64_t m = candidates(at) | candidates(at + 16) << 16 | candidates(at + 32) << 32 |
                      candidates(at + 48) << 48;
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
#endif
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
