// The byte encodings text arrives in, read into UTF-8 and written from it: UTF-8 by the strict
// rules and by the lenient rules journals are read with, UTF-16 in either byte order, and
// ISO 8859-1. Never fails: bad input gives U+FFFD or a "not valid" answer. No I/O. Working
// with UTF-8 text (trimming, case, fields, quoting) is util/text.h, which includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/byte_buffer.h"

namespace tll {

// True for the bytes 0x80 to 0xBF, which continue a UTF-8 sequence and never start one.
inline bool isUtf8Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The longest start of `text` of at most maxBytes bytes that does not end inside a UTF-8
// sequence: `text` itself when it fits, else cut before a byte that does not continue a
// sequence, giving back at most three bytes. Where no such byte lies within three bytes of
// the limit (the text is not UTF-8 there), the cut is at the limit.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

// ---- UTF-8, strict: what the rest of the system calls valid.

// Decodes the strict UTF-8 character at the start of s. Returns the character and its length,
// or nothing when s does not start with a valid sequence (surrogates and overlong forms are
// invalid). Needs a non-empty s.
struct Utf8Char {
  char32_t value;
  std::size_t size;
};
std::optional<Utf8Char> decodeUtf8(std::string_view s);

// Writes the UTF-8 form of c to out, which has room for 4 bytes, and returns its length; a
// surrogate or a value above U+10FFFF, which has none, is written as U+FFFD.
std::size_t encodeUtf8(char32_t c, char* out);

// Appends the UTF-8 form of c, as encodeUtf8 writes it.
void appendUtf8(std::string& out, char32_t c);

// ---- UTF-8, lenient: the rules journal files are read by.

// The first character of b and its size in bytes: (U+FFFD, 0) for no bytes, (U+FFFD, 1) for a
// rejected byte (a stray continuation byte, the leads 0xC0, 0xC1 and 0xF5 to 0xFF, a missing or
// wrong continuation byte, a three-byte surrogate, a value above U+10FFFF). Overlong three- and
// four-byte forms and four-byte surrogates are accepted.
struct DecodedRune {
  std::int32_t rune;
  int size;
};
DecodedRune utf8DecodeRune(std::string_view b);

// True when utf8DecodeRune never rejects a byte. Empty input is valid.
bool utf8Valid(std::string_view raw);

// utf8Valid that also sets sawNul, when the bytes are valid, to whether a zero byte occurs.
bool utf8ValidNotingNul(std::string_view raw, bool& sawNul);

// ---- UTF-16, either byte order.

// The surrogate ranges, and the character a high and a low surrogate stand for together.
inline bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u < 0xDC00; }
inline bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u < 0xE000; }
inline char32_t surrogatePairValue(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// What becomes of surrogate code units. Journals are read unit by unit (EachReplaced: every
// surrogate unit is U+FFFD on its own, pairs are not combined); Windows hands out proper
// UTF-16 (PairsCombined: a high surrogate followed by a low one gives its one character, an
// unpaired surrogate gives U+FFFD).
enum class Surrogates { eachReplaced, pairsCombined };

// UTF-16 code units to UTF-8, into out (cleared first). An odd last byte is ignored; a zero unit
// becomes U+0000, or nothing when dropNul is set. The one UTF-16 decoder of the system.
void utf16ToUtf8(std::string_view raw, bool littleEndian, bool dropNul, ByteBuffer& out,
                 Surrogates surrogates = Surrogates::eachReplaced);

// The UTF-16 bytes of a UTF-8 text, without a byte-order mark; characters above U+FFFF become
// surrogate pairs and bytes that are not strict UTF-8 count as U+FFFD.
std::string encodeUTF16(std::string_view text, bool littleEndian);

// UTF-16LE as Windows hands out its texts (paths, command lines, environments) to UTF-8:
// utf16ToUtf8 with pairs combined and zero units kept, into a string of its own.
std::string windowsTextToUtf8(std::string_view utf16le);

// ---- ISO 8859-1.

// Each byte as the character with the same number, into out (cleared first); zero bytes are
// left out when dropNul is set.
void latin1ToUtf8(std::string_view raw, bool dropNul, ByteBuffer& out);

}  // namespace tll
