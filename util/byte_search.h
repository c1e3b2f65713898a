// Searches and scans of bytes, sixteen or sixty-four at a time with SSE2 where the processor has
// it, and with a plain loop that gives the same answers where it has not. The one place in the
// system that writes vector code: callers say what they look for, never how. No I/O, no
// allocation, nothing fails. Reads only the bytes it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tll {

// The first position at or after `from` where `needle` starts in `text`, or npos: what
// text.find(needle, from) answers. Sixteen positions at a time are tried for the needle's first
// and last bytes and only those where both match are compared in full, so text without the
// needle passes at the speed of two loads a block.
std::size_t findBytes(std::string_view text, std::string_view needle, std::size_t from = 0);

// The position of the last byte c in text[0, end), or npos. REQUIRES: end <= text.size().
std::size_t findLastByte(std::string_view text, std::size_t end, char c);

// Which kinds of byte a text holds: a zero byte, a byte from 0x80 on.
struct ByteKinds {
  bool zero = false;
  bool high = false;
};
ByteKinds byteKindsOf(std::string_view text);

// The end of the run of bytes below 0x80 that starts at `from`: the position of the first byte
// from 0x80 on at or after it, or text.size(). Sets sawZero when the run holds a zero byte and
// leaves it as it was otherwise. REQUIRES: from <= text.size().
inline std::size_t asciiRunEnd(std::string_view text, std::size_t from, bool& sawZero);

// Copies 16 UTF-16 code units (32 bytes at `units`, little-endian when kLittle) to 16 bytes at
// `out` when every one is below U+0080, and, with refuseZero, none is zero. Returns false,
// writing nothing, otherwise.
template <bool kLittle>
bool narrowAsciiUnits16(const unsigned char* units, char* out, bool refuseZero);

// Which of 64 bytes pass a test: bit k stands for the k-th byte. Masks of the same 64 bytes
// (or of the same 64 positions of a pattern) combine with & and |; bits() gives the answer.
class ByteMask64;

// 64 bytes, all of which must be readable, tested all at once. A candidate search finds the
// positions where a pattern's rare bytes stand, for example the positions p + k where p[k] is a
// quote and p[k + 1] a colon: (Bytes64(p).equal('\'') & Bytes64(p + 1).equal(':')).bits().
class Bytes64;

// ---- The vector and the plain forms. Everything below is the how.

#if defined(__SSE2__)

class ByteMask64 {
 public:
  ByteMask64 operator&(const ByteMask64& o) const {
    return {_mm_and_si128(v_[0], o.v_[0]), _mm_and_si128(v_[1], o.v_[1]),
            _mm_and_si128(v_[2], o.v_[2]), _mm_and_si128(v_[3], o.v_[3])};
  }
  ByteMask64 operator|(const ByteMask64& o) const {
    return {_mm_or_si128(v_[0], o.v_[0]), _mm_or_si128(v_[1], o.v_[1]),
            _mm_or_si128(v_[2], o.v_[2]), _mm_or_si128(v_[3], o.v_[3])};
  }
  std::uint64_t bits() const {
    const auto part = [](__m128i v) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
    };
    return part(v_[0]) | part(v_[1]) << 16 | part(v_[2]) << 32 | part(v_[3]) << 48;
  }

 private:
  friend class Bytes64;
  ByteMask64(__m128i a, __m128i b, __m128i c, __m128i d) : v_{a, b, c, d} {}
  __m128i v_[4];
};

class Bytes64 {
 public:
  explicit Bytes64(const char* p) : v_{load(p), load(p + 16), load(p + 32), load(p + 48)} {}

  // The bytes equal to c.
  ByteMask64 equal(char c) const { return each(v_, _mm_set1_epi8(c), equalTo); }
  // The bytes that equal `lower` once OR 0x20 is applied: for a letter, the letter in either
  // case.
  ByteMask64 equalIgnoringCase(char lower) const {
    const __m128i bit = _mm_set1_epi8(0x20);
    const __m128i folded[4] = {_mm_or_si128(v_[0], bit), _mm_or_si128(v_[1], bit),
                               _mm_or_si128(v_[2], bit), _mm_or_si128(v_[3], bit)};
    return each(folded, _mm_set1_epi8(lower), equalTo);
  }
  // The bytes below c, and every byte from 0x80 on. REQUIRES: c below 0x80.
  ByteMask64 belowOrHigh(char c) const {
    // Compared as signed bytes, those from 0x80 on are below every c under 0x80.
    return each(v_, _mm_set1_epi8(c), [](__m128i a, __m128i b) { return _mm_cmplt_epi8(a, b); });
  }

 private:
  static __m128i load(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static __m128i equalTo(__m128i a, __m128i b) { return _mm_cmpeq_epi8(a, b); }
  template <typename Test>
  static ByteMask64 each(const __m128i (&v)[4], __m128i c, Test test) {
    return {test(v[0], c), test(v[1], c), test(v[2], c), test(v[3], c)};
  }
  __m128i v_[4];
};

inline std::size_t asciiRunEnd(std::string_view text, std::size_t from, bool& sawZero) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = from;
  const __m128i zero = _mm_setzero_si128();
  __m128i zeros = zero;
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(v) != 0) break;
    zeros = _mm_or_si128(zeros, _mm_cmpeq_epi8(v, zero));
  }
  if (_mm_movemask_epi8(zeros) != 0) sawZero = true;
  for (; i < n && static_cast<unsigned char>(p[i]) < 0x80; ++i) {
    if (p[i] == '\0') sawZero = true;
  }
  return i;
}

template <bool kLittle>
bool narrowAsciiUnits16(const unsigned char* units, char* out, bool refuseZero) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 16));
  if (!kLittle) {
    a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
    b = _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8));
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i wide = _mm_and_si128(_mm_or_si128(a, b), high);
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, zero)) != 0xFFFF) return false;
  const __m128i packed = _mm_packus_epi16(a, b);
  if (refuseZero && _mm_movemask_epi8(_mm_cmpeq_epi8(packed, zero)) != 0) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
  return true;
}

#else  // the plain forms

class ByteMask64 {
 public:
  ByteMask64 operator&(const ByteMask64& o) const { return ByteMask64(bits_ & o.bits_); }
  ByteMask64 operator|(const ByteMask64& o) const { return ByteMask64(bits_ | o.bits_); }
  std::uint64_t bits() const { return bits_; }

 private:
  friend class Bytes64;
  explicit ByteMask64(std::uint64_t bits) : bits_(bits) {}
  std::uint64_t bits_;
};

class Bytes64 {
 public:
  explicit Bytes64(const char* p) : p_(p) {}
  ByteMask64 equal(char c) const {
    return where([c](unsigned char b) { return b == static_cast<unsigned char>(c); });
  }
  ByteMask64 equalIgnoringCase(char lower) const {
    return where(
        [lower](unsigned char b) { return (b | 0x20) == static_cast<unsigned char>(lower); });
  }
  ByteMask64 belowOrHigh(char c) const {
    return where([c](unsigned char b) { return b >= 0x80 || b < static_cast<unsigned char>(c); });
  }

 private:
  template <typename Test>
  ByteMask64 where(Test test) const {
    std::uint64_t bits = 0;
    for (int k = 0; k < 64; ++k) {
      if (test(static_cast<unsigned char>(p_[k]))) bits |= std::uint64_t{1} << k;
    }
    return ByteMask64(bits);
  }
  const char* p_;
};

inline std::size_t asciiRunEnd(std::string_view text, std::size_t from, bool& sawZero) {
  std::size_t i = from;
  for (; i < text.size() && static_cast<unsigned char>(text[i]) < 0x80; ++i) {
    if (text[i] == '\0') sawZero = true;
  }
  return i;
}

template <bool kLittle>
bool narrowAsciiUnits16(const unsigned char* units, char* out, bool refuseZero) {
  char narrowed[16];
  for (int k = 0; k < 16; ++k) {
    const unsigned lo = units[2 * k + (kLittle ? 0 : 1)];
    const unsigned hi = units[2 * k + (kLittle ? 1 : 0)];
    if (hi != 0 || lo >= 0x80 || (refuseZero && lo == 0)) return false;
    narrowed[k] = static_cast<char>(lo);
  }
  for (int k = 0; k < 16; ++k) out[k] = narrowed[k];
  return true;
}

#endif

}  // namespace tll
