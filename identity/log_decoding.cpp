#include "identity/log_decoding.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Journal files are read whole on every lookup, so the decoders are written for speed: the
// output is sized from the input once, ASCII runs are handled sixteen bytes or units at a time,
// and every decoder makes a single pass over its input.

namespace tll {

namespace {

constexpr std::int32_t kReplacement = 0xFFFD;
constexpr DecodedRune kRejected{kReplacement, 1};

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Writes the UTF-8 form of a character from U+0080 to U+FFFF at p; returns the bytes written.
std::size_t putUtf8Bmp(char* p, std::uint32_t c) {
  if (c < 0x800) {
    p[0] = static_cast<char>(0xC0 | (c >> 6));
    p[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  p[0] = static_cast<char>(0xE0 | (c >> 12));
  p[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  p[2] = static_cast<char>(0x80 | (c & 0x3F));
  return 3;
}

// An output buffer written through a raw pointer. It starts with room for one byte per input
// element (unit or byte) and keeps, as an invariant, room for at least one byte per element
// still to come; a character that needs more asks for its extra bytes first.
class Utf8Sink {
 public:
  Utf8Sink(ByteBuffer& out, std::size_t bytes) : out_(out) {
    out_.clear();
    out_.resize(bytes);
  }

  char* at() { return out_.data() + written_; }
  void advance(std::size_t n) { written_ += n; }
  void putAscii(char c) { out_.data()[written_++] = c; }
  // Ensures room for `extra` bytes beyond one per remaining element. Growth copies, so the peak
  // holds both buffers; callers that can size the output exactly up front do so instead.
  void reserveExtra(std::size_t extra, std::size_t remaining) {
    std::size_t need = written_ + remaining + extra;
    if (need > out_.size()) out_.resize(std::max(need, out_.size() + out_.size() / 2));
  }
  void finish() { out_.resize(written_); }

 private:
  ByteBuffer& out_;
  std::size_t written_ = 0;
};

template <bool kLittle>
std::uint32_t unitAt(const unsigned char* p, std::size_t i) {
  return kLittle ? p[2 * i] | (std::uint32_t{p[2 * i + 1]} << 8)
                 : (std::uint32_t{p[2 * i]} << 8) | p[2 * i + 1];
}

#if defined(__SSE2__)
// Copies 16 units below U+0080 from p to out as 16 bytes. Returns false, writing nothing, when
// a unit is U+0080 or above, or is zero while dropNul is set.
template <bool kLittle>
bool asciiBlock16(const unsigned char* p, char* out, bool dropNul) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  if (!kLittle) {
    a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
    b = _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8));
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  __m128i wide = _mm_and_si128(_mm_or_si128(a, b), high);
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, zero)) != 0xFFFF) return false;
  __m128i packed = _mm_packus_epi16(a, b);
  if (dropNul && _mm_movemask_epi8(_mm_cmpeq_epi8(packed, zero)) != 0) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
  return true;
}
#endif

template <bool kLittle>
void utf16ToUtf8(std::string_view raw, bool dropNul, ByteBuffer& out) {
  const unsigned char* p = bytesOf(raw);
  const std::size_t units = raw.size() / 2;
  Utf8Sink sink(out, units);
  std::size_t i = 0;
  while (i < units) {
#if defined(__SSE2__)
    while (units - i >= 16 && asciiBlock16<kLittle>(p + 2 * i, sink.at(), dropNul)) {
      sink.advance(16);
      i += 16;
    }
#endif
    // One block (or the tail) unit by unit, then back to the fast path.
    const std::size_t stop = std::min(units, i + 16);
    for (; i < stop; ++i) {
      std::uint32_t u = unitAt<kLittle>(p, i);
      if (u < 0x80) {
        if (u != 0 || !dropNul) sink.putAscii(static_cast<char>(u));
        continue;
      }
      if (u >= 0xD800 && u <= 0xDFFF) u = kReplacement;
      sink.reserveExtra(2, units - i);
      sink.advance(putUtf8Bmp(sink.at(), u));
    }
  }
  sink.finish();
}

void decodeUtf16(std::string_view raw, bool littleEndian, bool dropNul, ByteBuffer& out) {
  if (littleEndian) {
    utf16ToUtf8<true>(raw, dropNul, out);
  } else {
    utf16ToUtf8<false>(raw, dropNul, out);
  }
}

// ISO 8859-1: each byte is the character with the same number.
// The output is sized exactly first (one extra byte per byte from 0x80 on), so the peak is the
// input plus at most twice its size.
void latin1ToUtf8(std::string_view raw, bool dropNul, ByteBuffer& out) {
  const unsigned char* p = bytesOf(raw);
  std::size_t high = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) high += p[i] >> 7;
  Utf8Sink sink(out, raw.size() + high);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    unsigned char b = p[i];
    if (b < 0x80) {
      if (b != 0 || !dropNul) sink.putAscii(static_cast<char>(b));
      continue;
    }
    sink.advance(putUtf8Bmp(sink.at(), b));
  }
  sink.finish();
}

// utf8Valid, also telling whether a zero byte occurs (only meaningful when valid).
bool utf8Scan(std::string_view raw, bool* sawNul) {
  const unsigned char* p = bytesOf(raw);
  const std::size_t n = raw.size();
  std::size_t i = 0;
  bool nul = false;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i zeros = zero;
#endif
  while (i < n) {
#if defined(__SSE2__)
    while (n - i >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      if (_mm_movemask_epi8(v) != 0) break;
      zeros = _mm_or_si128(zeros, _mm_cmpeq_epi8(v, zero));
      i += 16;
    }
    if (i >= n) break;
#endif
    if (p[i] < 0x80) {
      nul |= p[i] == 0;
      ++i;
      continue;
    }
    DecodedRune r = utf8DecodeRune(raw.substr(i));
    if (r.rune == kReplacement && r.size == 1) return false;
    i += static_cast<std::size_t>(r.size);
  }
#if defined(__SSE2__)
  nul |= _mm_movemask_epi8(zeros) != 0;
#endif
  *sawNul = nul;
  return true;
}

bool looksUTF16(std::string_view raw, std::size_t firstPosition) {
  if (raw.size() < 4) return false;
  const std::size_t samples = std::min(raw.size(), kSniffWindow);
  int pairs = 0;
  int zeros = 0;
  for (std::size_t i = firstPosition; i < samples; i += 2) {
    ++pairs;
    if (raw[i] == '\0') ++zeros;
  }
  return pairs > 0 && zeros * 100 / pairs > kZeroPercentThreshold;
}

enum class Encoding { Utf16LeBom, Utf16BeBom, Utf16Le, Utf16Be, Other };

// The byte-order marks and the sniffing tests, in their order; Other leaves UTF-8 or the
// single-byte rule to the caller.
Encoding sniffEncoding(std::string_view raw) {
  const unsigned char* p = bytesOf(raw);
  if (raw.size() >= 2 && p[0] == 0xFF && p[1] == 0xFE) return Encoding::Utf16LeBom;
  if (raw.size() >= 2 && p[0] == 0xFE && p[1] == 0xFF) return Encoding::Utf16BeBom;
  if (looksUTF16LE(raw)) return Encoding::Utf16Le;
  if (looksUTF16BE(raw)) return Encoding::Utf16Be;
  return Encoding::Other;
}

// Decodes the UTF-16 cases into out; returns false for Other.
bool decodeAsUtf16(std::string_view raw, Encoding enc, bool dropNul, ByteBuffer& out) {
  switch (enc) {
    case Encoding::Utf16LeBom:
      decodeUtf16(raw.substr(2), true, dropNul, out);
      return true;
    case Encoding::Utf16BeBom:
      decodeUtf16(raw.substr(2), false, dropNul, out);
      return true;
    case Encoding::Utf16Le:
      decodeUtf16(raw, true, dropNul, out);
      return true;
    case Encoding::Utf16Be:
      decodeUtf16(raw, false, dropNul, out);
      return true;
    case Encoding::Other:
      break;
  }
  return false;
}

}  // namespace

std::string decodeLogBytes(std::string_view raw) {
  ByteBuffer text;
  if (decodeAsUtf16(raw, sniffEncoding(raw), false, text)) return std::string(text.view());
  bool sawNul = false;
  if (utf8Scan(raw, &sawNul)) return std::string(raw);
  latin1ToUtf8(raw, false, text);
  return std::string(text.view());
}

std::string_view decodeJournalText(ByteBuffer& raw, ByteBuffer& scratch) {
  const std::string_view bytes = raw.view();
  if (decodeAsUtf16(bytes, sniffEncoding(bytes), true, scratch)) return scratch.view();
  bool sawNul = false;
  if (!utf8Scan(bytes, &sawNul)) {
    latin1ToUtf8(bytes, true, scratch);
    return scratch.view();
  }
  if (sawNul) {
    const char* end = std::remove(raw.data(), raw.data() + raw.size(), '\0');
    raw.resize(static_cast<std::size_t>(end - raw.data()));
  }
  return raw.view();
}

std::string decodeJournalText(std::string_view raw) {
  ByteBuffer bytes;
  bytes.resize(raw.size());
  if (!raw.empty()) std::memcpy(bytes.data(), raw.data(), raw.size());
  ByteBuffer scratch;
  return std::string(decodeJournalText(bytes, scratch));
}

std::string decodeUTF16(std::string_view raw, bool littleEndian) {
  ByteBuffer text;
  decodeUtf16(raw, littleEndian, false, text);
  return std::string(text.view());
}

bool looksUTF16LE(std::string_view raw) { return looksUTF16(raw, 1); }

bool looksUTF16BE(std::string_view raw) { return looksUTF16(raw, 0); }

bool utf8Valid(std::string_view raw) {
  bool sawNul = false;
  return utf8Scan(raw, &sawNul);
}

DecodedRune utf8DecodeRune(std::string_view b) {
  if (b.empty()) return DecodedRune{kReplacement, 0};
  const unsigned char* p = bytesOf(b);
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return DecodedRune{b0, 1};
  int size;
  std::int32_t value;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    value = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    value = b0 & 0x07;
  } else {
    return kRejected;  // a continuation byte, 0xC0, 0xC1 or 0xF5 to 0xFF
  }
  if (b.size() < static_cast<std::size_t>(size)) return kRejected;
  for (int k = 1; k < size; ++k) {
    if (!isContinuation(p[k])) return kRejected;
    value = (value << 6) | (p[k] & 0x3F);
  }
  // Overlong three- and four-byte forms are accepted on purpose; so are four-byte surrogates.
  if (size == 3 && value >= 0xD800 && value <= 0xDFFF) return kRejected;
  if (size == 4 && value > 0x10FFFF) return kRejected;
  return DecodedRune{value, size};
}

}  // namespace tll
