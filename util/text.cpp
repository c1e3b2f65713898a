#include "util/text.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "util/unicode_tables.h"

namespace tll {

namespace {

bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The start of the last character of a non-empty s: the last byte that is not a continuation
// byte, looking back at most four bytes. Returns s.size() - 1 when there is none, so that a
// stray continuation byte is examined (and found invalid) on its own.
std::size_t lastCharStart(std::string_view s) {
  std::size_t i = s.size() - 1;
  std::size_t stop = s.size() >= 4 ? s.size() - 4 : 0;
  while (i > stop && isContinuation(static_cast<unsigned char>(s[i]))) --i;
  if (isContinuation(static_cast<unsigned char>(s[i]))) return s.size() - 1;
  return i;
}

// Writes the UTF-8 form of c (U+FFFD for a surrogate or a value above U+10FFFF) to out and
// returns its length.
std::size_t encodeUtf8(char32_t c, char* out) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace

bool isUnicodeSpace(char32_t c) {
  if (c < 0x80) return isAsciiSpace(static_cast<unsigned char>(c));
  const unicode::CodeRange* end = unicode::kWhiteSpace + unicode::kWhiteSpaceCount;
  const unicode::CodeRange* r = std::upper_bound(
      unicode::kWhiteSpace, end, c,
      [](char32_t value, const unicode::CodeRange& range) { return value < range.first; });
  return r != unicode::kWhiteSpace && c <= (r - 1)->last;
}

char32_t simpleLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  const unicode::LowerRun* end = unicode::kLowerRuns + unicode::kLowerRunCount;
  const unicode::LowerRun* r = std::upper_bound(
      unicode::kLowerRuns, end, c,
      [](char32_t value, const unicode::LowerRun& run) { return value < run.first; });
  if (r == unicode::kLowerRuns) return c;
  --r;
  if (c > r->last || (c - r->first) % static_cast<char32_t>(r->step) != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + r->delta);
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    unsigned char b = static_cast<unsigned char>(s.front());
    if (b < 0x80) {
      if (!isAsciiSpace(b)) break;
      s.remove_prefix(1);
      continue;
    }
    std::optional<Utf8Char> ch = decodeUtf8(s);
    if (!ch || !isUnicodeSpace(ch->value)) break;
    s.remove_prefix(ch->size);
  }
  while (!s.empty()) {
    unsigned char b = static_cast<unsigned char>(s.back());
    if (b < 0x80) {
      if (!isAsciiSpace(b)) break;
      s.remove_suffix(1);
      continue;
    }
    std::size_t start = lastCharStart(s);
    std::optional<Utf8Char> ch = decodeUtf8(s.substr(start));
    if (!ch || start + ch->size != s.size() || !isUnicodeSpace(ch->value)) break;
    s.remove_suffix(ch->size);
  }
  return s;
}

std::string toLower(std::string_view s) {
  // Written through an index into a buffer of the input's size: ASCII maps byte for byte, and
  // only the few characters whose lower-case form is longer (U+023A -> U+2C65) make it grow.
  std::string out(s.size(), '\0');
  std::size_t w = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out[w++] = static_cast<char>((b >= 'A' && b <= 'Z') ? b + ('a' - 'A') : b);
      ++i;
      continue;
    }
    std::optional<Utf8Char> ch = decodeUtf8(s.substr(i));
    if (!ch) {
      out[w++] = static_cast<char>(b);
      ++i;
      continue;
    }
    char encoded[4];
    const std::size_t n = encodeUtf8(simpleLower(ch->value), encoded);
    i += ch->size;
    if (w + n + (s.size() - i) > out.size()) out.resize(w + n + (s.size() - i) + s.size() / 8);
    for (std::size_t k = 0; k < n; ++k) out[w++] = encoded[k];
  }
  out.resize(w);
  return out;
}

std::optional<std::int64_t> parseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Only digits remain, so from_chars can fail only by overflow.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  // Two's-complement wrap (defined since C++20) also covers the minimum, -(kMax + 1).
  return static_cast<std::int64_t>(0 - magnitude);
}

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
    if (!isContinuation(byte(i))) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return Utf8Char{value, size};
}

void appendUtf8(std::string& out, char32_t c) {
  char encoded[4];
  out.append(encoded, encodeUtf8(c, encoded));
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plusIsSpace) {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexDigitValue(s[i + 1]);
      int lo = hexDigitValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tll
