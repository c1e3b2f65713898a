/*
 * Holds the block-wise byte searches against slow, plain answers worked out on the spot. The
 * search tests run over one shared table of texts and compare with std::string_view's own searches
 * or a simple loop, at each start or end position. The mask test builds its 64-bit answers one bit
 * at a time. The narrowing test lays out UTF-16 units by hand in both byte orders.
 */
#include "util/byte_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tll {
namespace {

// Texts whose hits stand before, inside and after whole blocks of 16 and 64 bytes, and at
// both ends.
std::string padded(std::size_t before, std::string_view middle, std::size_t after) {
  // The filler is a dot, which no needle contains, so a hit can only come from the middle part;
  // the last-byte test does search for the dot itself.
  return std::string(before, '.') + std::string(middle) + std::string(after, '.');
}

// The lengths put hits on block edges: padded(62, "\nab", 70) has 'a' at 63 and 'b' at 64, so "ab"
// straddles two blocks of 64, and padded(13, "abc", 0) ends exactly at 16.
const std::string kTexts[] = {
    "",
    "a",
    "ab",
    padded(0, "abc", 13),
    padded(13, "abc", 0),
    padded(15, "a\nb\0c", 40),
    padded(62, "\nab", 70),
    padded(63, "\xC3\xA9", 64),
    padded(100, "ab\nab", 100),
    padded(3, "\x80", 200),
    padded(200, std::string_view("\0", 1), 3),
    padded(31, "aab\n\xFF", 17) + padded(33, "abc\n", 65),
};

TEST(ByteSearch, FindsBytesAsFindDoes) {
  for (const std::string& text : kTexts) {
    for (std::string_view needle : {"ab", "abc", "b\n", "\nab", "aab\n\xFF", "zz"}) {
      // Runs to one past the size, where the answer must still be npos and not a read beyond the
      // text.
      for (std::size_t from = 0; from <= text.size() + 1; ++from) {
        EXPECT_EQ(findBytes(text, needle, from), std::string_view(text).find(needle, from))
            << text.size() << " " << needle << " " << from;
      }
    }
  }
}

TEST(ByteSearch, FindsTheLastByteBeforeAnEnd) {
  for (const std::string& text : kTexts) {
    for (char c : {'\n', 'a', '\0', '.'}) {
      // The end is exclusive: a hit at index end does not count, and end 0 finds nothing.
      for (std::size_t end = 0; end <= text.size(); ++end) {
        EXPECT_EQ(findLastByte(text, end, c), std::string_view(text).substr(0, end).rfind(c))
            << text.size() << " " << int(c) << " " << end;
      }
    }
  }
}

TEST(ByteSearch, TellsZeroAndHighBytesAndTheEndOfAnAsciiRun) {
  for (const std::string& text : kTexts) {
    const ByteKinds kinds = byteKindsOf(text);
    EXPECT_EQ(kinds.zero, text.find('\0') != std::string::npos) << text.size();
    // Lists the high bytes that occur in kTexts; a new text with another high byte needs it added
    // here.
    EXPECT_EQ(kinds.high, text.find_first_of("\x80\xA9\xC3\xFF") != std::string::npos);
    for (std::size_t from = 0; from <= text.size(); ++from) {
      std::size_t end = from;
      while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
      bool sawZero = false;
      EXPECT_EQ(asciiRunEnd(text, from, sawZero), end) << text.size() << " " << from;
      EXPECT_EQ(sawZero, text.substr(from, end - from).find('\0') != std::string::npos);
      // The flag is only ever raised: a call over a run without zeros must leave a true value
      // alone, so one flag can gather the answer over several calls.
      bool kept = true;
      asciiRunEnd(text, from, kept);
      EXPECT_TRUE(kept);
    }
  }
}

// Every byte value at every place of a block of 64, against each test written plainly.
TEST(ByteSearch, MasksOf64BytesMarkEveryByteThatPasses) {
  std::string all(256 + 64, '\0');
  // 7 is odd, so the first 256 bytes take each value once. 'M' is 77 = 11 * 7 and stands at index
  // 11: bit 11 of the block at 0, bit 6 of the block at 5.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>(i * 7);
  for (std::size_t at = 0; at + 64 <= all.size(); at += 5) {
    const Bytes64 block(all.data() + at);
    std::uint64_t equal = 0, folded = 0, below = 0;
    for (int k = 0; k < 64; ++k) {
      const auto b = static_cast<unsigned char>(all[at + k]);
      if (b == 'M') equal |= std::uint64_t{1} << k;
      if ((b | 0x20) == 'a') folded |= std::uint64_t{1} << k;
      if (b < 0x21 || b >= 0x80) below |= std::uint64_t{1} << k;
    }
    EXPECT_EQ(block.equal('M').bits(), equal) << at;
    EXPECT_EQ(block.equalIgnoringCase('a').bits(), folded) << at;
    EXPECT_EQ(block.belowOrHigh(0x21).bits(), below) << at;
    EXPECT_EQ((block.equal('M') | block.equalIgnoringCase('a')).bits(), equal | folded) << at;
    // Both cases of 'a' lie between 0x21 and 0x7F, so this intersection must be empty.
    EXPECT_EQ((block.belowOrHigh(0x21) & block.equalIgnoringCase('a')).bits(), below & folded);
  }
}

TEST(ByteSearch, NarrowsSixteenAsciiUnitsOrNothing) {
  struct Case {
    char32_t odd;  // the unit put at each place in turn among units 'a' to 'p'
    bool refuseZero;
    bool narrowed;
  } cases[] = {
      {U'x', false, true},   {0x7F, true, true},     {0, false, true},
      {0, true, false},      {0x80, false, false},   {0x100, false, false},
      {0x4100, false, false}, {0xFFFF, false, false},
  };
  for (const Case& c : cases) {
    for (int place = 0; place < 16; ++place) {
      unsigned char little[32], big[32];
      std::string want;
      for (int k = 0; k < 16; ++k) {
        const char32_t unit = k == place ? c.odd : U'a' + k;
        // The low byte comes first in little and second in big: 0x4100 is 00 41 in one and 41 00
        // in the other, so reading the wrong byte as the high one would show.
        little[2 * k] = big[2 * k + 1] = static_cast<unsigned char>(unit & 0xFF);
        little[2 * k + 1] = big[2 * k] = static_cast<unsigned char>(unit >> 8);
        want += static_cast<char>(unit);
      }
      for (bool isLittle : {true, false}) {
        // Zeroed so that a refused call can be seen to have written nothing, even when the odd
        // unit comes last.
        char out[16] = {};
        const bool done = isLittle ? narrowAsciiUnits16<true>(little, out, c.refuseZero)
                                   : narrowAsciiUnits16<false>(big, out, c.refuseZero);
        EXPECT_EQ(done, c.narrowed) << int(c.odd) << " at " << place << " " << isLittle;
        EXPECT_EQ(std::string(out, 16), c.narrowed ? want : std::string(16, '\0'));
      }
    }
  }
}

}  // namespace
}  // namespace tll
