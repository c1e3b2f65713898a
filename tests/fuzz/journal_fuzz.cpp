// A journal file's raw bytes: the decoders against a plain one-byte-at-a-time reading of the
// decoding rules, then the line matchers and the choice of the login line against RE2 compiled
// from the exact pattern texts, fed the decoded text and the raw bytes as they are.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identity/journal_scan.h"
#include "identity/log_decoding.h"
#include "identity/patterns.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/journal_oracle.h"
#include "tests/support/text.h"
#include "util/text_encoding.h"

namespace tll {
namespace {

using fuzz::piece;
using testing::decodeJournalText;
using testing::decodeLogBytes;
using testing::decodeUTF16;
using testing::findActiveLogin;

// ---- The decoding rules, read plainly.

void putUtf8(std::string& out, std::uint32_t c) {
  // Three bytes are the longest form needed, since callers pass single bytes or 16-bit units with
  // surrogates already replaced. For example 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Size 0 is returned for empty input alone. Bytes that cannot be read give U+FFFD with size 1, so
// a caller can step over one byte and go on.
DecodedRune refRune(std::string_view b) {
  if (b.empty()) return {0xFFFD, 0};
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  const unsigned b0 = at(0);
  if (b0 < 0x80) return {static_cast<std::int32_t>(b0), 1};
  // C0 and C1 could begin nothing but overlong two-byte forms, and F5 and above would pass
  // U+10FFFF, so they get size 0, as do stray continuation bytes.
  int size = b0 >= 0xC2 && b0 <= 0xDF   ? 2
             : b0 >= 0xE0 && b0 <= 0xEF ? 3
             : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                        : 0;
  if (size == 0 || b.size() < static_cast<std::size_t>(size)) return {0xFFFD, 1};
  std::int32_t value = static_cast<std::int32_t>(b0 & (size == 2 ? 0x1F : size == 3 ? 0x0F : 0x07));
  for (int k = 1; k < size; ++k) {
    if ((at(k) & 0xC0) != 0x80) return {0xFFFD, 1};
    // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 2 * 64 + 2 = 130, then
    // 130 * 64 + 44 = 8364, which is U+20AC.
    value = value * 64 + (at(k) & 0x3F);
  }
  if (size == 3 && value >= 0xD800 && value <= 0xDFFF) return {0xFFFD, 1};
  if (size == 4 && value > 0x10FFFF) return {0xFFFD, 1};
  return {value, size};
}

bool refValid(std::string_view raw) {
  while (!raw.empty()) {
    DecodedRune r = refRune(raw);
    // The rune alone does not decide: U+FFFD properly encoded as EF BF BD gives the same rune with
    // size 3 and is valid.
    if (r.rune == 0xFFFD && r.size == 1) return false;
    raw.remove_prefix(static_cast<std::size_t>(r.size));
  }
  return true;
}

// Looks for the zero high bytes of mostly ASCII text in UTF-16: first is 1 for little-endian,
// where the high byte comes second, and 0 for big-endian.
bool refLooks(std::string_view raw, std::size_t first) {
  if (raw.size() < 4) return false;
  std::size_t samples = std::min<std::size_t>(raw.size(), 200);
  int pairs = 0, zeros = 0;
  for (std::size_t i = first; i < samples; i += 2) {
    ++pairs;
    zeros += raw[i] == 0;
  }
  // The percentage is cut to a whole number and must exceed 40: 2 zeros in 5 give 40 and fail, 3
  // in 7 give 42 and pass.
  return pairs > 0 && zeros * 100 / pairs > 40;
}

// Units are converted one by one, so a surrogate pair becomes two U+FFFD, and an odd last byte is
// dropped.
std::string refUtf16(std::string_view raw, bool little) {
  std::string out;
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    std::uint32_t a = static_cast<unsigned char>(raw[i]);
    std::uint32_t b = static_cast<unsigned char>(raw[i + 1]);
    std::uint32_t unit = little ? a + 256 * b : 256 * a + b;
    putUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
  }
  return out;
}

// The order decides the result. A byte-order mark wins over the guesses and is removed. The
// guesses come before the UTF-8 test because UTF-16 such as 41 00 42 00 is also valid UTF-8 and
// would keep its zero bytes. Bytes that fit nothing else are each taken as the code point of the
// same number.
std::string refDecode(std::string_view raw) {
  if (raw.size() >= 2 && raw.substr(0, 2) == "\xFF\xFE") return refUtf16(raw.substr(2), true);
  if (raw.size() >= 2 && raw.substr(0, 2) == "\xFE\xFF") return refUtf16(raw.substr(2), false);
  if (refLooks(raw, 1)) return refUtf16(raw, true);
  if (refLooks(raw, 0)) return refUtf16(raw, false);
  if (refValid(raw)) return std::string(raw);
  std::string out;
  for (unsigned char c : raw) putUtf8(out, c);
  return out;
}

void checkDecoding(std::string_view raw, const std::string& text) {
  FUZZ_CHECK(looksUTF16LE(raw) == refLooks(raw, 1));
  FUZZ_CHECK(looksUTF16BE(raw) == refLooks(raw, 0));
  FUZZ_CHECK(utf8Valid(raw) == refValid(raw));
  DecodedRune r = utf8DecodeRune(raw), want = refRune(raw);
  FUZZ_CHECK(r.rune == want.rune && r.size == want.size);
  FUZZ_CHECK(decodeUTF16(raw, true) == refUtf16(raw, true));
  FUZZ_CHECK(decodeUTF16(raw, false) == refUtf16(raw, false));
  FUZZ_CHECK(text == refDecode(raw));
  FUZZ_CHECK(utf8Valid(text));
  // Zero bytes are dropped after decoding, so they cannot disturb the UTF-16 pairing.
  std::string withoutNul = text;
  withoutNul.erase(std::remove(withoutNul.begin(), withoutNul.end(), '\0'), withoutNul.end());
  FUZZ_CHECK(decodeJournalText(std::string(raw)) == withoutNul);
}

// ---- The patterns and the choice of the login line.

struct Line {
  std::size_t begin, end;  // end at the line feed or the end of the text
};

// Gives at least one line, even for empty text; "a\n" gives {0, 1} and an empty {2, 2}.
std::vector<Line> linesOf(std::string_view text) {
  std::vector<Line> lines;
  std::size_t from = 0;
  for (;;) {
    std::size_t lf = text.find('\n', from);
    if (lf == std::string_view::npos) break;
    lines.push_back({from, lf});
    from = lf + 1;
  }
  lines.push_back({from, text.size()});
  return lines;
}

struct RefLogin {
  std::size_t begin, end;
  std::string_view account;
};

// Matching within the whole text, not a copy of the line, lets the group pointers be turned into
// offsets in text.
std::optional<RefLogin> refLogin(std::string_view text, Line l) {
  re2::StringPiece groups[2];
  if (!fuzz::loginRe().Match(piece(text), l.begin, l.end, RE2::UNANCHORED, groups, 2)) {
    return std::nullopt;
  }
  return RefLogin{static_cast<std::size_t>(groups[0].data() - text.data()),
                  static_cast<std::size_t>(groups[0].data() + groups[0].size() - text.data()),
                  std::string_view(groups[1].data(), groups[1].size())};
}

// When from falls inside the line, only the rest of the line is searched; a line that ends before
// it has no match.
bool refStart(std::string_view text, std::size_t from, Line l) {
  std::size_t start = std::max(from, l.begin);
  if (start > l.end) return false;
  return fuzz::startRe().Match(piece(text), start, l.end, RE2::UNANCHORED, nullptr, 0);
}

void checkMatchers(std::string_view text) {
  const std::vector<Line> lines = linesOf(text);
  // Each line on its own, for the first lines.
  for (std::size_t i = 0; i < lines.size() && i < 64; ++i) {
    const Line& l = lines[i];
    const std::string_view line = text.substr(l.begin, l.end - l.begin);
    FUZZ_CHECK(terminalStartRe.matches(line) == refStart(text, 0, l));
    std::optional<LoginMatch> got = terminalLoginRe.find(line);
    std::optional<RefLogin> want = refLogin(text, l);
    FUZZ_CHECK(got.has_value() == want.has_value());
    if (got) {
      // The matcher saw the line alone, so its offsets are shifted by l.begin before they are
      // compared.
      FUZZ_CHECK(got->begin + l.begin == want->begin && got->end + l.begin == want->end);
      FUZZ_CHECK(got->account == want->account);
    }
  }

  // The whole text: the last login line, and whether a start line stands at or after it.
  std::optional<testing::WholeFileLogin> got = findActiveLogin(text);
  std::optional<std::size_t> last;
  // Going backwards, the first hit is the last login line; testing i before the decrement lets the
  // unsigned index stop after 0.
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (refLogin(text, lines[i])) {
      last = i;
      break;
    }
  }
  FUZZ_CHECK(got.has_value() == last.has_value());
  if (got) {
    const Line& l = lines[*last];
    // Comparing pointers requires the result to be a view of this very line, not of an equal one
    // elsewhere.
    FUZZ_CHECK(got->line.data() == text.data() + l.begin && got->line.size() == l.end - l.begin);
    FUZZ_CHECK(got->lineIndex == static_cast<std::int64_t>(*last));
    FUZZ_CHECK(got->account == refLogin(text, l)->account);
    bool startAfter = false;
    // The scan includes the login line itself, so a start match there also makes afterLastStart
    // false.
    for (std::size_t i = *last; i < lines.size() && !startAfter; ++i) {
      startAfter = refStart(text, 0, lines[i]);
    }
    FUZZ_CHECK(got->afterLastStart == !startAfter);
  }

  // A start line from a few positions on, some of them inside lines.
  for (std::size_t from : {std::size_t{0}, text.size() / 3, text.size() / 2, text.size()}) {
    bool want = false;
    for (const Line& l : lines) {
      // A position on a line feed still belongs to the line it ends: in "ab\ncd", from 2 searches
      // the empty rest of the first line, then "cd".
      if (l.end >= from && refStart(text, from, l)) {
        want = true;
        break;
      }
    }
    FUZZ_CHECK(terminalStartRe.matchesInLinesFrom(text, from) == want);
  }
}

}  // namespace
}  // namespace tll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tll;
  const std::string_view raw = fuzz::asText(data, size);
  const std::string text = testing::decodeLogBytes(raw);
  checkDecoding(raw, text);
  checkMatchers(text);
  checkMatchers(testing::decodeJournalText(raw));
  // Undecoded bytes may be invalid UTF-8, and the matchers must agree with RE2 on those too.
  checkMatchers(raw);
  return 0;
}
