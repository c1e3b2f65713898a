// Text helpers over UTF-8: Unicode white-space trimming, simple lower-casing and strict decimal
// integers. No locale is consulted; bytes that are not valid UTF-8 pass through unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tll {

// True for the characters Unicode calls white space (tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool isUnicodeSpace(char32_t c);

// The simple lower-case mapping of the Unicode database; characters without one map to
// themselves.
char32_t simpleLower(char32_t c);

// Removes Unicode white space from both ends.
std::string_view trimSpace(std::string_view s);

// Lower-cases every character by its simple mapping. Invalid UTF-8 bytes are kept as they are.
std::string toLower(std::string_view s);

// Reads an optional '+' or '-' followed by one or more ASCII digits and nothing else, within the
// signed 64-bit range. Returns nothing for any other text.
std::optional<std::int64_t> parseInt64(std::string_view s);

// True when a and b are equal with ASCII letters compared without regard to case (HTTP names).
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The value of an ASCII hexadecimal digit, or -1 for any other character.
int hexDigitValue(char c);

// Decodes %XX escapes, and "+" as a blank when plusIsSpace (the form rules of a query string).
// Returns nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace);

// Decodes the strict UTF-8 character at the start of s. Returns the character and its length,
// or nothing when s does not start with a valid sequence (surrogates and overlong forms are
// invalid). Needs a non-empty s.
struct Utf8Char {
  char32_t value;
  std::size_t size;
};
std::optional<Utf8Char> decodeUtf8(std::string_view s);

// Appends the UTF-8 form of c; a surrogate or a value above U+10FFFF, which has none, is
// appended as U+FFFD.
void appendUtf8(std::string& out, char32_t c);

}  // namespace tll
