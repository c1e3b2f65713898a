#include "identity/journal_scan.h"

#include <bit>
#include <cstring>

#include "identity/patterns.h"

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

// The number of bytes c in text[0, end).
std::int64_t countByte(std::string_view text, std::size_t end, char c) {
  const char* p = text.data();
  std::int64_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(c);
  for (; i + 16 <= end; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    count += std::popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, needle))));
  }
#endif
  for (; i < end; ++i) count += p[i] == c;
  return count;
}

}  // namespace

std::optional<JournalLogin> findActiveLogin(std::string_view text) {
  // Every login match starts with a quote. Walk the quotes from the end until one starts a
  // match that stays within its line: that line is the last login line.
  std::size_t quote = text.size();
  for (;;) {
    quote = findLastByte(text, quote, '\'');
    if (quote == npos) return std::nullopt;
    if (terminalLoginRe.matchesAtInLine(text, quote)) break;
  }
  std::size_t lineStart = findLastByte(text, quote, '\n');
  lineStart = lineStart == npos ? 0 : lineStart + 1;
  std::size_t lineEnd = text.find('\n', quote);
  if (lineEnd == npos) lineEnd = text.size();

  JournalLogin found;
  found.line = text.substr(lineStart, lineEnd - lineStart);
  // The account comes from the line's leftmost match, which may stand before the quote found.
  found.account = terminalLoginRe.find(found.line)->account;
  found.lineIndex = countByte(text, lineStart, '\n');
  found.afterLastStart = !terminalStartRe.matchesInLinesFrom(text, lineStart);
  return found;
}

}  // namespace tll
