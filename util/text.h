// Text helpers over UTF-8: Unicode white space (trimming, splitting into fields), letter case
// (lower-casing, comparing), strict decimal integers, percent escapes and the quoted form of a
// text in error messages. No locale is consulted; bytes that are not valid UTF-8 pass through
// unchanged. The encodings (UTF-8 decoding, UTF-16, ISO 8859-1) are util/text_encoding.h,
// included here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/text_encoding.h"

namespace tll {

// True for the characters Unicode calls white space (tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool isUnicodeSpace(char32_t c);

// The simple lower-case mapping of the Unicode database; characters without one map to
// themselves.
char32_t simpleLower(char32_t c);

// Removes Unicode white space from both ends.
std::string_view trimSpace(std::string_view s);

// The non-empty pieces of s between runs of white space (the Unicode set above). Bytes that are
// not valid UTF-8 count as text, not as space. The pieces view into s.
std::vector<std::string_view> splitWhiteSpaceFields(std::string_view s);
// The same into `fields` (cleared first), whose storage a caller splitting many lines reuses.
void splitWhiteSpaceFieldsInto(std::string_view s, std::vector<std::string_view>& fields);

// Lower-cases every character by its simple mapping. Invalid UTF-8 bytes are kept as they are.
std::string toLower(std::string_view s);

// ASCII letters changed to lower or upper case, every other byte kept.
std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);

// True when a and b are equal after toLower.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Reads one or more ASCII digits and nothing else (no sign, no space) as a decimal number within
// the unsigned 64-bit range. Returns nothing for any other text. The one digit reader: the
// signed and bounded readers elsewhere take their digits from it.
std::optional<std::uint64_t> parseDigits(std::string_view s);

// Reads an optional '+' or '-' followed by one or more ASCII digits and nothing else, within the
// signed 64-bit range. Returns nothing for any other text.
std::optional<std::int64_t> parseInt64(std::string_view s);

// True when a and b are equal with ASCII letters compared without regard to case (HTTP names).
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// True when s, upper-cased character by character, is `capitals` (ASCII capital letters and
// other ASCII). Besides ASCII, only U+0131 (dotless i) and U+017F (long s) upper-case to Latin
// capitals; text that is not valid UTF-8 never matches.
bool upperCaseEquals(std::string_view s, std::string_view capitals);

// True for the ASCII digits '0' to '9' and no other character.
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of an ASCII hexadecimal digit, or -1 for any other character.
int hexDigitValue(char c);

// Decodes %XX escapes, and "+" as a blank when plusIsSpace (the form rules of a query string).
// Returns nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace);

// s in double quotes as error messages show outside text: quotes and backslashes escaped,
// printable characters as they are, the others as \a \b \f \n \r \t \v, \xHH (other
// controls and bytes that are not UTF-8), \uHHHH or \UHHHHHHHH.
std::string quoteText(std::string_view s);

// Appends the lowest `digits` hexadecimal digits of `value`, lower-case, most significant first.
void appendHex(std::string& out, std::uint32_t value, int digits);

}  // namespace tll
