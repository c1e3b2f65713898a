/*
 * Three independent scans that share no state. With SSE2, each handles whole blocks first and
 * leaves the bytes that fill no block to plain code, so no load reaches outside the text. Without
 * SSE2, that plain code does all the work.
 */
#include "util/byte_search.h"

#include <bit>
#include <cstring>

namespace tll {

namespace {

constexpr std::size_t npos = std::string_view::npos;

}  // namespace

std::size_t findBytes(std::string_view text, std::string_view needle, std::size_t from) {
  const std::size_t m = needle.size();
  // Needles under two bytes go to find because m - 2 below would wrap. The size test must precede
  // text.size() - m for the same reason.
  if (m < 2 || text.size() < m || from > text.size() - m) return text.find(needle, from);
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle.front());
  const __m128i last = _mm_set1_epi8(needle.back());
  // The load for the last byte starts m - 1 further on: with m = 3, a block at i needs i + 18
  // bytes of text.
  for (; i + (m - 1) + 16 <= text.size(); i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + m - 1));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (std::memcmp(text.data() + at + 1, needle.data() + 1, m - 2) == 0) return at;
      // Clears the lowest set bit, so candidates are tried in ascending order: 1010 becomes 1000.
      mask &= mask - 1;
    }
  }
#endif
  // Positions before i are already ruled out.
  return text.find(needle, i);
}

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
    // Leaves i unchanged; the next loop finds which of the four blocks matched, last one first.
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(d, e))) != 0) break;
    i -= 64;
  }
  while (i >= 16) {
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits(i - 16)));
    // The highest set bit is the latest match: mask 0x28 has bit width 6, so byte 5 of the block.
    if (mask != 0) return i - 16 + static_cast<std::size_t>(std::bit_width(mask) - 1);
    i -= 16;
  }
#endif
  while (i > 0) {
    if (p[--i] == c) return i;
  }
  return npos;
}

ByteKinds byteKindsOf(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  unsigned highBits = 0;
  bool zero = false;
#if defined(__SSE2__)
  const __m128i none = _mm_setzero_si128();
  __m128i all = none;
  __m128i zeros = none;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    all = _mm_or_si128(all, v);
    zeros = _mm_or_si128(zeros, _mm_cmpeq_epi8(v, none));
  }
  // A top bit set in any block survives the OR, so one test at the end suffices.
  highBits = static_cast<unsigned>(_mm_movemask_epi8(all));
  zero = _mm_movemask_epi8(zeros) != 0;
#endif
  for (; i < n; ++i) {
    highBits |= static_cast<unsigned char>(p[i]) & 0x80u;
    zero |= p[i] == '\0';
  }
  return {zero, highBits != 0};
}

}  // namespace tll
