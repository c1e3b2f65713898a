#include "util/text_encoding.h"

#include <algorithm>

#include "util/byte_search.h"

// Every piece of every journal a lookup reads goes through these decoders, so they are written
// for speed: the output is sized from the input once, ASCII runs are handled sixteen bytes or
// units at a time, and every decoder makes a single pass over its input.

namespace tll {

namespace {

constexpr std::int32_t kReplacement = 0xFFFD;
constexpr DecodedRune kRejected{kReplacement, 1};

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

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

template <bool kLittle, bool kPairs>
void utf16ToUtf8Ordered(std::string_view raw, bool dropNul, ByteBuffer& out) {
  const unsigned char* p = bytesOf(raw);
  const std::size_t units = raw.size() / 2;
  Utf8Sink sink(out, units);
  std::size_t i = 0;
  while (i < units) {
    while (units - i >= 16 && narrowAsciiUnits16<kLittle>(p + 2 * i, sink.at(), dropNul)) {
      sink.advance(16);
      i += 16;
    }
    // One block (or the tail) unit by unit, then back to the fast path.
    const std::size_t stop = std::min(units, i + 16);
    for (; i < stop; ++i) {
      std::uint32_t u = unitAt<kLittle>(p, i);
      if (u < 0x80) {
        if (u != 0 || !dropNul) sink.putAscii(static_cast<char>(u));
        continue;
      }
      if (kPairs && isHighSurrogate(u) && i + 1 < units &&
          isLowSurrogate(unitAt<kLittle>(p, i + 1))) {
        // Two units give four bytes.
        sink.reserveExtra(2, units - i);
        sink.advance(encodeUtf8(surrogatePairValue(u, unitAt<kLittle>(p, i + 1)), sink.at()));
        ++i;
        continue;
      }
      if (u >= 0xD800 && u <= 0xDFFF) u = kReplacement;
      sink.reserveExtra(2, units - i);
      sink.advance(putUtf8Bmp(sink.at(), u));
    }
  }
  sink.finish();
}

}  // namespace

// ---- UTF-8, strict.

std::optional<Utf8Char> decodeUtf8(std::string_view s) {
  if (s.empty()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return Utf8Char{b0, 1};
  std::size_t size;
  char32_t value;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return std::nullopt;
  }
  if (s.size() < size) return std::nullopt;
  if (byte(1) < lo || byte(1) > hi) return std::nullopt;
  for (std::size_t i = 1; i < size; ++i) {
    if (!isUtf8Continuation(byte(i))) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return Utf8Char{value, size};
}

std::size_t encodeUtf8(char32_t c, char* out) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x10000) return putUtf8Bmp(out, c);
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

void appendUtf8(std::string& out, char32_t c) {
  char encoded[4];
  out.append(encoded, encodeUtf8(c, encoded));
}

// ---- UTF-8, lenient.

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
    if (!isUtf8Continuation(p[k])) return kRejected;
    value = (value << 6) | (p[k] & 0x3F);
  }
  // Overlong three- and four-byte forms are accepted on purpose; so are four-byte surrogates.
  if (size == 3 && value >= 0xD800 && value <= 0xDFFF) return kRejected;
  if (size == 4 && value > 0x10FFFF) return kRejected;
  return DecodedRune{value, size};
}

bool utf8ValidNotingNul(std::string_view raw, bool& sawNul) {
  bool nul = false;
  for (std::size_t i = asciiRunEnd(raw, 0, nul); i < raw.size(); i = asciiRunEnd(raw, i, nul)) {
    const DecodedRune r = utf8DecodeRune(raw.substr(i));
    if (r.rune == kReplacement && r.size == 1) return false;
    i += static_cast<std::size_t>(r.size);
  }
  sawNul = nul;
  return true;
}

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[cut] is the first byte left out; a sequence has at most three continuation bytes.
  std::size_t cut = maxBytes;
  for (int back = 0; back < 3 && cut > 0 && isUtf8Continuation(text[cut]); ++back) --cut;
  if (isUtf8Continuation(text[cut])) cut = maxBytes;
  return text.substr(0, cut);
}

bool utf8Valid(std::string_view raw) {
  bool sawNul = false;
  return utf8ValidNotingNul(raw, sawNul);
}

// ---- UTF-16.

void utf16ToUtf8(std::string_view raw, bool littleEndian, bool dropNul, ByteBuffer& out,
                 Surrogates surrogates) {
  const bool pairs = surrogates == Surrogates::pairsCombined;
  if (littleEndian) {
    pairs ? utf16ToUtf8Ordered<true, true>(raw, dropNul, out)
          : utf16ToUtf8Ordered<true, false>(raw, dropNul, out);
  } else {
    pairs ? utf16ToUtf8Ordered<false, true>(raw, dropNul, out)
          : utf16ToUtf8Ordered<false, false>(raw, dropNul, out);
  }
}

std::string encodeUTF16(std::string_view text, bool littleEndian) {
  std::string out;
  out.reserve(text.size() * 2);
  auto putUnit = [&out, littleEndian](std::uint32_t u) {
    const char lo = static_cast<char>(u & 0xFF);
    const char hi = static_cast<char>(u >> 8);
    out.push_back(littleEndian ? lo : hi);
    out.push_back(littleEndian ? hi : lo);
  };
  while (!text.empty()) {
    std::optional<Utf8Char> ch = decodeUtf8(text);
    char32_t c = ch ? ch->value : 0xFFFD;
    text.remove_prefix(ch ? ch->size : 1);
    if (c < 0x10000) {
      putUnit(c);
    } else {
      putUnit(0xD800 + ((c - 0x10000) >> 10));
      putUnit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// ---- ISO 8859-1.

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

std::string windowsTextToUtf8(std::string_view utf16le) {
  ByteBuffer text;
  utf16ToUtf8(utf16le, true, false, text, Surrogates::pairsCombined);
  return std::string(text.view());
}

}  // namespace tll
