/*
 * Pins down conversion between UTF-8, UTF-16 and Latin-1 at the byte level. There are two UTF-8
 * decoders: decodeUtf8 is strict and gives no value for a bad sequence, while utf8DecodeRune gives
 * U+FFFD and a size to step over, and lets some overlong forms through; utf8Valid follows the
 * second. Random input is run through the fast paths and through slow reference decoders defined
 * here. Those build on utf8DecodeRune and appendUtf8, so the table tests of these two support the
 * comparisons.
 */
#include "util/text_encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "tests/support/bytes.h"
#include "tests/support/text.h"

namespace tll {
namespace {

using testing::decodeUTF16;
using testing::randomBytes;
using testing::show;

TEST(DecodeUtf8, AcceptsValidSequences) {
  struct Case {
    std::string_view input;
    char32_t value;
    std::size_t size;
  };
  // The values lie at the edges where the length changes, 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
  // and 0x10000, and on both sides of the surrogate gap, 0xD7FF and 0xE000.
  const Case cases[] = {
      {std::string_view("\0", 1), 0, 1},
      {"A", U'A', 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC3\xA9xyz", 0xE9, 2},  // only the first character
  };
  for (const Case& c : cases) {
    std::optional<Utf8Char> got = decodeUtf8(c.input);
    ASSERT_TRUE(got.has_value()) << show(c.input);
    EXPECT_EQ(static_cast<std::uint32_t>(got->value), static_cast<std::uint32_t>(c.value))
        << show(c.input);
    EXPECT_EQ(got->size, c.size) << show(c.input);
  }
}

TEST(DecodeUtf8, RejectsInvalidSequences) {
  // Overlong means that the value would fit a shorter form: E0 9F BF works out to 0x7FF, which two
  // bytes can hold, and F0 8F BF BF to 0xFFFF, which three can hold.
  const std::string_view rejected[] = {
      "",
      "\x80",  // continuation byte alone
      "\xBF",
      "\xC0\x80",          // overlong NUL
      "\xC1\xBF",          // overlong
      "\xE0\x9F\xBF",      // overlong 3-byte
      "\xF0\x8F\xBF\xBF",  // overlong 4-byte
      "\xED\xA0\x80",      // U+D800
      "\xED\xBF\xBF",      // U+DFFF
      "\xF4\x90\x80\x80",  // U+110000
      "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80\x80",
      "\xFE",
      "\xFF",
      "\xC2",  // truncated
      "\xE2\x82",
      "\xF0\x9F\x98",
      "\xC2\x41",  // bad continuation
      "\xE2\x28\xA1",
      "\xE2\x82\x28",
      "\xF0\x9F\x98\x28",
  };
  for (std::string_view s : rejected) {
    EXPECT_EQ(decodeUtf8(s).has_value(), false) << show(s);
  }
}

TEST(AppendUtf8, RoundTripsThroughDecode) {
  for (char32_t c : {U'\0', U'A', U'\u0080', U'\u07FF', U'\u0800', U'\uD7FF', U'\uE000', U'\uFFFF',
                     U'\U00010000', U'\U0010FFFF'}) {
    std::string s;
    appendUtf8(s, c);
    std::optional<Utf8Char> back = decodeUtf8(s);
    ASSERT_TRUE(back.has_value()) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(back->value, c);
    EXPECT_EQ(back->size, s.size());
  }
}

// Surrogates and values above 0x10FFFF have no UTF-8 form. Each becomes one U+FFFD, so the output
// stays valid for such arguments too.
TEST(AppendUtf8, WritesReplacementForNonCharacters) {
  for (char32_t c :
       {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string s;
    appendUtf8(s, c);
    EXPECT_EQ(s, "\uFFFD") << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(Utf8DecodeRune, FollowsTheLenientRules) {
  struct Case {
    std::string b;
    std::int32_t rune;
    int size;
  };
  // Overlong forms of three and four bytes are decoded to their value, but those of two bytes are
  // not: E0 9F BF gives 0x7FF, C0 80 fails. F0 8D A0 80 even yields the surrogate 0xD800, although
  // its direct form ED A0 80 is refused. Empty input is the case with size 0, so a loop that
  // advances by size must check for the end itself.
  const Case cases[] = {
      {"", 0xFFFD, 0},
      {"A", 0x41, 1},
      {std::string("\x00", 1), 0, 1},
      {std::string("\x80", 1), 0xFFFD, 1},
      {std::string("\xBF", 1), 0xFFFD, 1},
      {std::string("\xC0\x80", 2), 0xFFFD, 1},
      {std::string("\xC1\xBF", 2), 0xFFFD, 1},
      {std::string("\xC2\x80", 2), 0x80, 2},
      {std::string("\xDF\xBF", 2), 0x7FF, 2},
      {std::string("\xC2", 1), 0xFFFD, 1},
      {std::string("\xC2\x41", 2), 0xFFFD, 1},
      {std::string("\xE0\x80\x80", 3), 0, 3},
      {std::string("\xE0\x9F\xBF", 3), 0x7FF, 3},
      {std::string("\xE0\xA0\x80", 3), 0x800, 3},
      {std::string("\xED\x9F\xBF", 3), 0xD7FF, 3},
      {std::string("\xED\xA0\x80", 3), 0xFFFD, 1},
      {std::string("\xED\xBF\xBF", 3), 0xFFFD, 1},
      {std::string("\xEF\xBF\xBD", 3), 0xFFFD, 3},
      {std::string("\xE2\x82", 2), 0xFFFD, 1},
      {std::string("\xE2\x28\xA1", 3), 0xFFFD, 1},
      {std::string("\xF0\x80\x80\x80", 4), 0, 4},
      {std::string("\xF0\x8D\xA0\x80", 4), 0xD800, 4},
      {std::string("\xF0\x9F\x98\x80\x41", 5), 0x1F600, 4},
      {std::string("\xF4\x8F\xBF\xBF", 4), 0x10FFFF, 4},
      {std::string("\xF4\x90\x80\x80", 4), 0xFFFD, 1},
      {std::string("\xF5\x80\x80\x80", 4), 0xFFFD, 1},
      {std::string("\xFF", 1), 0xFFFD, 1},
      {std::string("\xF0\x9F\x98", 3), 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    DecodedRune r = utf8DecodeRune(c.b);
    EXPECT_EQ(r.rune, c.rune) << show(c.b);
    EXPECT_EQ(r.size, c.size) << show(c.b);
  }
}

TEST(Utf8Valid, AcceptsExactlyWhatTheRuneDecoderAccepts) {
  // E0 80 80 and F0 8D A0 80 count as valid because utf8DecodeRune accepts them. A true result
  // therefore does not promise that the strict decodeUtf8, which refuses overlong forms, can read
  // the text.
  const std::string valid[] = {"",
                               "abc",
                               std::string("\xEF\xBF\xBD", 3),
                               std::string("\xE0\x80\x80", 3),
                               std::string("\xF0\x8D\xA0\x80", 4),
                               std::string(40, '\0')};
  const std::string invalid[] = {
      std::string("\xC0\x80", 2),         std::string("\xED\xA0\x80", 3),
      std::string("\xF4\x90\x80\x80", 4), std::string("\x80", 1),
      std::string(33, 'a') + "\xFF",      std::string(20, 'a') + "\xE2\x82"};
  for (const auto& s : valid) EXPECT_TRUE(utf8Valid(s)) << show(s);
  for (const auto& s : invalid) EXPECT_FALSE(utf8Valid(s)) << show(s);
}

TEST(Utf8Prefix, CutsWithinTheLimitBeforeACharacter) {
  const std::string e = "\xC3\xA9";             // two bytes
  const std::string euro = "\xE2\x82\xAC";      // three
  const std::string face = "\xF0\x9F\x98\x80";  // four
  // In "a" + euro + "z" the euro sign takes bytes 1 to 3. Limits 2 and 3 fall inside it and keep
  // just the a; limit 4 ends right behind it and keeps it whole. The step back is bounded: in a
  // run of stray continuation bytes with no lead byte near, the cut stays at the limit, so such
  // text is not cut down to nothing.
  struct Case {
    std::string text;
    std::size_t limit;
    std::string kept;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"abcd", 3, "abc"},
      {"", 0, ""},
      {"a", 0, ""},
      {"ab" + e, 3, "ab"},
      {"ab" + e, 4, "ab" + e},
      {"a" + euro + "z", 2, "a"},
      {"a" + euro + "z", 3, "a"},
      {"a" + euro + "z", 4, "a" + euro},
      {face + face, 5, face},
      {face + face, 7, face},
      {face, 3, ""},
      // Not UTF-8 at the limit: continuation bytes beyond what a sequence holds.
      {"a\x80\x80\x80\x80\x80", 4, "a\x80\x80\x80"},
      {"\x80\x80\x80", 2, "\x80\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(std::string(utf8Prefix(c.text, c.limit))), show(c.kept))
        << show(c.text) << " within " << c.limit;
  }
}

// Straightforward versions of the decoders, one character at a time, to check the block-wise
// fast paths against.
bool referenceUtf8Valid(std::string_view s) {
  while (!s.empty()) {
    DecodedRune r = utf8DecodeRune(s);
    // U+FFFD by itself is no failure, since the text may really contain it, encoded in three
    // bytes. Size 1 is what marks a bad byte.
    if (r.rune == 0xFFFD && r.size == 1) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

// Each unit is decoded alone, so a surrogate pair comes out as two U+FFFD and not as one
// character. An odd last byte is left out by the loop condition.
std::string referenceUtf16(std::string_view raw, bool le) {
  std::string out;
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
    unsigned b0 = static_cast<unsigned char>(raw[i]), b1 = static_cast<unsigned char>(raw[i + 1]);
    char32_t u = le ? b0 + 256 * b1 : 256 * b0 + b1;
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    appendUtf8(out, u);
  }
  return out;
}

TEST(DecodeUTF16, FastPathsAgreeWithUnitByUnitDecoding) {
  std::mt19937 rng(20240601);
  for (int round = 0; round < 20000; ++round) {
    std::string raw = randomBytes(rng);
    ASSERT_EQ(utf8Valid(raw), referenceUtf8Valid(raw)) << show(raw);
    ASSERT_EQ(decodeUTF16(raw, true), referenceUtf16(raw, true)) << show(raw);
    ASSERT_EQ(decodeUTF16(raw, false), referenceUtf16(raw, false)) << show(raw);
  }
}

TEST(Utf8ValidNotingNul, TellsZeroBytesInsideAndOutsideTheBlocks) {
  struct Case {
    std::string raw;
    bool valid;
    bool nul;
  };
  const Case cases[] = {
      {"", true, false},
      {std::string(40, 'a'), true, false},
      {std::string(40, 'a') + std::string(1, '\0'), true, true},  // in the tail
      {std::string(5, 'a') + std::string(1, '\0') + std::string(30, 'a'), true, true},  // a block
      {"\xC3\xA9" + std::string(1, '\0') + "x", true, true},
      {"\xC3\xA9" + std::string(32, 'x'), true, false},
  };
  for (const Case& c : cases) {
    // nul starts as the opposite of the expected answer, so a function that leaves it untouched,
    // or that can set it but not clear it, fails.
    bool nul = !c.nul;
    EXPECT_EQ(utf8ValidNotingNul(c.raw, nul), c.valid) << show(c.raw);
    EXPECT_EQ(nul, c.nul) << show(c.raw);
  }
}

TEST(Utf16ToUtf8, DropsZeroUnitsOnlyWhenAsked) {
  // 40 units: the zero falls in a block of sixteen, then in the unit-by-unit tail.
  const std::string text = std::string(20, 'a') + std::string(1, '\0') + std::string(19, 'b');
  for (bool little : {true, false}) {
    const std::string raw = encodeUTF16(text, little);
    ByteBuffer out;
    utf16ToUtf8(raw, little, false, out);
    EXPECT_EQ(std::string(out.view()), text) << little;
    // The buffer still holds the first result, which this call must replace and not append to.
    utf16ToUtf8(raw, little, true, out);
    EXPECT_EQ(std::string(out.view()), std::string(20, 'a') + std::string(19, 'b')) << little;
  }
}

TEST(EncodeUTF16, WritesEitherByteOrder) {
  struct Case {
    std::string text;
    std::string le;
  };
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, added to 0xD800 give D83D, and its
  // lower ten, 0x200, added to 0xDC00 give DE00; with the low byte first that is 3D D8 00 DE.
  const Case cases[] = {
      {"", ""},
      {"A", std::string("A\0", 2)},
      {"\xC3\xA9\xE2\x82\xAC", std::string("\xE9\x00\xAC\x20", 4)},
      {"\xF0\x9F\x98\x80", std::string("\x3D\xD8\x00\xDE", 4)},  // U+1F600 as a surrogate pair
      {"a\xFF", std::string("a\0\xFD\xFF", 4)},                  // not UTF-8: U+FFFD
      {"\xED\xA0\x80", "\xFD\xFF\xFD\xFF\xFD\xFF"},              // a surrogate is three bad bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(encodeUTF16(c.text, true)), show(c.le)) << show(c.text);
    std::string be = c.le;
    // The table lists little-endian bytes; swapping each two gives the other order, so 3D D8 00 DE
    // becomes D8 3D DE 00.
    for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    EXPECT_EQ(show(encodeUTF16(c.text, false)), show(be)) << show(c.text);
  }
}

TEST(EncodeUTF16, RoundTripsValidTextThroughTheDecoder) {
  // Each character here fits a single unit. One above U+FFFF would not come back, because
  // decodeUTF16 agrees with the reference that turns each surrogate into U+FFFD.
  const std::string text =
      "Broker-\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80 "
      "\xE6\x9D\xB1\xE4\xBA\xAC C:\\Program Files\\T";
  EXPECT_EQ(decodeUTF16(encodeUTF16(text, true), true), text);
  EXPECT_EQ(decodeUTF16(encodeUTF16(text, false), false), text);
}

TEST(Latin1ToUtf8, MapsEveryByteToItsCharacter) {
  ByteBuffer out;
  // Bytes from 0x80 up take two bytes in UTF-8, so E9 becomes C3 A9 and the seven input bytes grow
  // to ten. Passing true drops the zero byte and leaves nine.
  const std::string raw("caf\xE9\0\x80\xFF", 7);
  latin1ToUtf8(raw, false, out);
  EXPECT_EQ(show(out.view()), show(std::string("caf\xC3\xA9\0\xC2\x80\xC3\xBF", 10)));
  latin1ToUtf8(raw, true, out);
  EXPECT_EQ(show(out.view()), show("caf\xC3\xA9\xC2\x80\xC3\xBF"));
}

// Pairs combined, the plain way: a high surrogate takes the low one after it, any other
// surrogate is U+FFFD.
std::string referencePairedUtf16(std::string_view raw, bool le) {
  std::string out;
  const std::size_t units = raw.size() / 2;
  auto unit = [&](std::size_t i) {
    unsigned b0 = static_cast<unsigned char>(raw[2 * i]);
    unsigned b1 = static_cast<unsigned char>(raw[2 * i + 1]);
    return static_cast<char32_t>(le ? b0 + 256 * b1 : 256 * b0 + b1);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    // The bound is tested before unit(i + 1) is read. A high surrogate in last place thus reads
    // nothing past the text and falls through to U+FFFD below.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) < 0xE000) {
      // For D83D DE00 this is 0x10000 + 0xF400 + 0x200, which is 0x1F600. The extra ++i then skips
      // the low surrogate already used.
      appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
      continue;
    }
    appendUtf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  return out;
}

// Runs of ASCII long enough for the sixteen-unit blocks, with surrogates of every kind between
// them and across block edges, in both byte orders.
TEST(Utf16ToUtf8, CombinesPairsLikeUnitByUnitDecoding) {
  const char16_t units[] = {u'a', u'\0', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xD800, 0xDFFF, 0xFFFF};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::u16string text;
    const int count = std::uniform_int_distribution<int>(0, 70)(rng);
    for (int i = 0; i < count; ++i) {
      const std::size_t pick = std::uniform_int_distribution<std::size_t>(0, 12)(rng);
      text += pick < std::size(units) ? units[pick] : u'x';
    }
    for (bool le : {true, false}) {
      std::string raw;
      for (char16_t u : text) {
        // The bytes are put together by hand because encodeUTF16 starts from UTF-8 and replaces
        // encoded surrogates, so it could not produce the lone ones wanted here.
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        raw += le ? lo : hi;
        raw += le ? hi : lo;
      }
      if (round % 3 == 0) raw += 'z';  // an odd last byte
      ByteBuffer out;
      utf16ToUtf8(raw, le, false, out, Surrogates::pairsCombined);
      ASSERT_EQ(show(out.view()), show(referencePairedUtf16(raw, le))) << show(raw);
      if (le) {
        ASSERT_EQ(show(windowsTextToUtf8(raw)), show(referencePairedUtf16(raw, true)));
      }
    }
  }
}

TEST(WindowsTextToUtf8, PairsSurrogatesAndReplacesLoneOnes) {
  EXPECT_EQ(windowsTextToUtf8(encodeUTF16("a\xC3\xA9\xE2\x82\xAC", true)), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(windowsTextToUtf8(encodeUTF16("\xF0\x9F\x98\x80", true)), "\xF0\x9F\x98\x80");
  // D83D is followed by x and not by a low surrogate: the surrogate alone is replaced, and x is
  // kept.
  EXPECT_EQ(windowsTextToUtf8(std::string("\x3D\xD8x\x00", 4)), "\xEF\xBF\xBDx");
  EXPECT_EQ(windowsTextToUtf8(std::string("\x00\xDC", 2)), "\xEF\xBF\xBD");
  EXPECT_EQ(windowsTextToUtf8(std::string("a\x00z", 3)), "a");
}

}  // namespace
}  // namespace tll
