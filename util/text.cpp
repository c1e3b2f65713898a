/*
 * Scans text one character at a time: ASCII bytes are mostly settled by direct comparison, and the
 * rest go through the strict decodeUtf8, whose empty result marks a byte that does not start a
 * valid sequence. Each caller then decides what that means: trimming stops, splitting and
 * lower-casing keep the byte, quoting escapes it and upperCaseEquals fails. Space tests and
 * lower-casing above ASCII are binary searches in the sorted Unicode tables. The functions share
 * constant tables but no mutable state, so they can be called in any order. Trimmed text and split
 * fields are views, valid only as long as the caller's storage.
 */
#include "util/text.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "util/unicode_tables.h"

namespace tll {

namespace {

bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The start of the last character of a non-empty s: the last byte that is not a continuation
// byte, looking back at most four bytes. Returns s.size() - 1 when there is none, so that a
// stray continuation byte is examined (and found invalid) on its own.
std::size_t lastCharStart(std::string_view s) {
  std::size_t i = s.size() - 1;
  // The floor keeps the scan within four bytes, the longest UTF-8 form. For "a" followed by E3 80
  // 80, i goes from 3 to 1 and stops at the lead byte E3.
  std::size_t stop = s.size() >= 4 ? s.size() - 4 : 0;
  while (i > stop && isUtf8Continuation(static_cast<unsigned char>(s[i]))) --i;
  if (isUtf8Continuation(static_cast<unsigned char>(s[i]))) return s.size() - 1;
  return i;
}

// The length of the white-space character at the start of a non-empty s, or 0 when s starts
// with anything else.
std::size_t spaceLength(std::string_view s) {
  unsigned char b = static_cast<unsigned char>(s.front());
  if (b < 0x80) return isAsciiSpace(b) ? 1 : 0;
  std::optional<Utf8Char> c = decodeUtf8(s);
  // An invalid sequence gives 0, the same as a visible character, so callers treat its bytes as
  // text.
  return c && isUnicodeSpace(c->value) ? c->size : 0;
}

// Assigned characters above ASCII that are not printable: controls, spaces other than U+0020,
// separators, format characters, surrogates and private use (Unicode 15). Unassigned code
// points other than the noncharacters are written as they are.
constexpr unicode::CodeRange kUnprintable[] = {
    {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
    {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
};

bool isPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  // Masking with 0xFFFE drops the plane number and the lowest bit, so U+FFFE, U+FFFF, U+1FFFE and
  // U+1FFFF all match.
  if ((c & 0xFFFE) == 0xFFFE) return false;  // the two noncharacters at the end of each plane
  for (const unicode::CodeRange& r : kUnprintable) {
    // The early exit relies on kUnprintable staying in ascending order without overlaps; a range
    // added out of order could be skipped.
    if (c < r.first) return true;
    if (c <= r.last) return false;
  }
  return true;
}

void appendEscaped(std::string& out, char32_t c) {
  static constexpr std::string_view kNamed = "\a\b\f\n\r\t\v";
  static constexpr std::string_view kLetters = "abfnrtv";
  if (std::size_t i = kNamed.find(static_cast<char>(c)); c < 0x80 && i != kNamed.npos) {
    out += '\\';
    out += kLetters[i];
    return;
  }
  if (c < 0x20 || c == 0x7F) {
    out += "\\x";
    appendHex(out, c, 2);
  } else if (c < 0x10000) {
    out += "\\u";
    appendHex(out, c, 4);
  } else {
    out += "\\U";
    appendHex(out, c, 8);
  }
}

// `from` and `to` are the first letters of the two alphabets. Bytes of multi-byte characters fall
// outside the letter range whether char is signed or not, so UTF-8 text stays intact.
std::string changeAsciiCase(std::string_view s, char from, char to) {
  std::string out(s);
  for (char& c : out) {
    if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
  }
  return out;
}

}  // namespace

void appendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Starts at the highest requested digit: for two digits the shifts are 4 and 0, so 0x1F gives
  // "1f". More than eight digits would shift a 32-bit value too far, so `digits` must be at most
  // 8.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

bool isUnicodeSpace(char32_t c) {
  if (c < 0x80) return isAsciiSpace(static_cast<unsigned char>(c));
  const unicode::CodeRange* end = unicode::kWhiteSpace + unicode::kWhiteSpaceCount;
  // Finds the first range that starts after c; only the range just before it can contain c, which
  // holds as long as the table is sorted and its ranges do not overlap.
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
  // A run covers only every step-th character from its first. With first 0x100, step 2 and delta
  // 1, U+0102 maps to U+0103, while U+0103 is at offset 3 and stays as it is.
  if (c > r->last || (c - r->first) % static_cast<char32_t>(r->step) != 0) return c;
  // The sum is signed so that a run can also map to a lower code point.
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
    // The decoded character must end exactly at the end of s. In C2 A0 80 the scan back reaches
    // C2, which decodes as the two-byte U+00A0; without the length test, removing two bytes would
    // cut the wrong ones.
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
    // Keeps room for this character plus one byte for each input byte left, which is why the
    // one-byte branches above write without a check. For U+023A alone, w is 0, n is 3 and nothing
    // remains, so the two-byte buffer grows to 3. The added eighth makes repeated growth rarer.
    if (w + n + (s.size() - i) > out.size()) out.resize(w + n + (s.size() - i) + s.size() / 8);
    for (std::size_t k = 0; k < n; ++k) out[w++] = encoded[k];
  }
  // Cuts the unused tail, left by spare growth or by characters that shrink, such as U+212A (three
  // bytes) becoming "k".
  out.resize(w);
  return out;
}

std::vector<std::string_view> splitWhiteSpaceFields(std::string_view s) {
  std::vector<std::string_view> fields;
  splitWhiteSpaceFieldsInto(s, fields);
  return fields;
}

void splitWhiteSpaceFieldsInto(std::string_view s, std::vector<std::string_view>& fields) {
  // Clearing keeps the vector's capacity, which is what makes reuse across lines cheap.
  fields.clear();
  std::size_t start = std::string_view::npos;  // start of the current field, if in one
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t space = spaceLength(s.substr(i));
    if (space == 0) {
      if (start == std::string_view::npos) start = i;
      ++i;  // a byte of a non-space character; its continuation bytes are never space either
      continue;
    }
    if (start != std::string_view::npos) {
      fields.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    }
    i += space;
  }
  // The last field has no space after it to close it. Empty or all-space input leaves `start`
  // unset and yields no fields.
  if (start != std::string_view::npos) fields.push_back(s.substr(start));
}

std::string asciiLower(std::string_view s) { return changeAsciiCase(s, 'A', 'a'); }

std::string asciiUpper(std::string_view s) { return changeAsciiCase(s, 'a', 'A'); }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Identical texts skip building two lowered copies. Sizes are not compared, because lower-casing
  // can change the byte length.
  return a == b || toLower(a) == toLower(b);
}

std::optional<std::uint64_t> parseDigits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
  }
  // Only digits remain, so from_chars can fail only by overflow.
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Only one sign has been removed, so "+-5" fails on its remaining '-' and a lone "-" fails as
  // empty.
  const std::optional<std::uint64_t> magnitude = parseDigits(s);
  if (!magnitude) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (!negative) {
    if (*magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
  }
  // The negative side reaches one further: 9223372036854775808 is accepted after '-' but rejected
  // without it.
  if (*magnitude > kMax + 1) return std::nullopt;
  // Two's-complement wrap (defined since C++20) also covers the minimum, -(kMax + 1).
  return static_cast<std::int64_t>(0 - *magnitude);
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

bool upperCaseEquals(std::string_view s, std::string_view capitals) {
  std::size_t matched = 0;
  while (!s.empty()) {
    // One character of s uses up one byte of `capitals`, however many bytes it takes itself:
    // U+017F followed by "et" matches "SET". A lower-case letter in `capitals` can never match,
    // since `upper` is never one.
    if (matched == capitals.size()) return false;
    std::optional<Utf8Char> c = decodeUtf8(s);
    if (!c) return false;
    char32_t upper = c->value;
    if (upper >= 'a' && upper <= 'z') upper -= 'a' - 'A';
    if (upper == 0x131) upper = 'I';
    if (upper == 0x17F) upper = 'S';
    if (upper != static_cast<unsigned char>(capitals[matched])) return false;
    ++matched;
    s.remove_prefix(c->size);
  }
  return matched == capitals.size();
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
      // Both digits must lie inside s: "%4" fails here, while "%41" passes and gives 4 * 16 + 1 =
      // 65, 'A'.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexDigitValue(s[i + 1]);
      int lo = hexDigitValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      // Together with the loop's own step this passes the whole escape. Decoded output is not
      // scanned again, so "%2541" becomes "%41".
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    std::optional<Utf8Char> c = decodeUtf8(s);
    if (!c) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s.front()), 2);
      s.remove_prefix(1);
      continue;
    }
    // Tested before isPrintable, which accepts both characters and would let them through
    // unescaped.
    if (c->value == '"' || c->value == '\\') {
      out += '\\';
      out += static_cast<char>(c->value);
    } else if (isPrintable(c->value)) {
      out.append(s.substr(0, c->size));
    } else {
      appendEscaped(out, c->value);
    }
    s.remove_prefix(c->size);
  }
  out += '"';
  return out;
}

}  // namespace tll
