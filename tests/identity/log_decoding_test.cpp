/*
 * Checks how raw log bytes become UTF-8 text and how UTF-16 without a byte-order mark is
 * recognised. One table states the plain text expected for each input; the journal form is derived
 * from it by dropping NULs, so the same rows also cover both journal decoders. The later tests
 * probe the sniffing at its limits and compare the journal decoder with the plain one on random
 * bytes.
 */
#include "identity/log_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/journal_oracle.h"
#include "tests/support/text.h"
#include "util/text_encoding.h"

namespace tll {
namespace {

using testing::bytes;
using testing::decodeJournalText;
using testing::decodeLogBytes;
using testing::decodeUTF16;
using testing::randomBytes;
using testing::show;
using testing::utf16;

// Turns the expected plain text into the expected journal text. NULs go after decoding, not
// before: in UTF-16 input the zero bytes are halves of characters.
std::string withoutNul(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  return s;
}

struct DecodeCase {
  const char* what;
  // A std::string rather than a C string, because many inputs hold zero bytes that would end a
  // literal early.
  std::string raw;
  std::string text;
};

TEST(DecodeLogBytes, ChoosesTheEncodingInOrder) {
  const std::string ascii200(200, 'x');
  // The rows follow the order of decisions: byte-order mark, sniffed zeros, valid UTF-8, and ISO
  // 8859-1 for what is left. Sniffing needs more than 40 percent zeros on one side: 00 41 00 42 43
  // has zeros at 2 of 3 even positions and is big-endian, its odd last byte dropped, while two
  // zeros at 5 odd positions are exactly 40 percent and leave the bytes as they are. Surrogates
  // are not joined: D83D DE00 gives two replacement characters.
  const DecodeCase cases[] = {
      {"no bytes", "", ""},
      {"one byte", "A", "A"},
      {"LE mark only", bytes({0xFF, 0xFE}), ""},
      {"LE mark, odd tail ignored", bytes({0xFF, 0xFE, 0x41, 0x00, 0x42}), "A"},
      {"BE mark", bytes({0xFE, 0xFF, 0x00, 0x41, 0x04, 0x10}), "A\xD0\x90"},
      {"LE sniffed", bytes({0x41, 0x00, 0x42, 0x00}), "AB"},
      {"BE sniffed", bytes({0x00, 0x41, 0x00, 0x42}), "AB"},
      {"BE sniffed 2 of 3", bytes({0x00, 0x41, 0x00, 0x42, 0x43}), "AB"},
      {"1 of 3 even zeros is not BE", bytes({0x00, 0x41, 0x42, 0x43, 0x44}),
       std::string("\0ABCD", 5)},
      {"40 percent is not enough",
       bytes({0x41, 0x00, 0x41, 0x00, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41}),
       std::string("A\0A\0AAAAAA", 10)},
      {"3 bytes are never sniffed", bytes({0x41, 0x00, 0x42}), std::string("A\0B", 3)},
      {"zero bytes alone are not UTF-16", std::string(6, '\0'), std::string(6, '\0')},
      {"a UTF-8 journal after 1 MiB of zero bytes",
       std::string(1 << 20, '\0') + "0\t12:00:01.500\t'1': login on X \xC3\xA9\r\n",
       std::string(1 << 20, '\0') + "0\t12:00:01.500\t'1': login on X \xC3\xA9\r\n"},
      {"UTF-16 after 200 ASCII bytes", ascii200 + utf16("hi", true, false),
       ascii200 + std::string("h\0i\0", 4)},
      {"invalid UTF-8 is ISO 8859-1", bytes({0x63, 0x61, 0x66, 0xE9}), "caf\xC3\xA9"},
      {"lenient overlong passes", bytes({0xE0, 0x80, 0x80}), bytes({0xE0, 0x80, 0x80})},
      {"UTF-8 mark stays", "\xEF\xBB\xBFok", "\xEF\xBB\xBFok"},
      {"surrogate pair", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"lone BE surrogate", bytes({0xFE, 0xFF, 0xDC, 0x00, 0x00, 0x41}),
       "\xEF\xBF\xBD"
       "A"},
      {"every byte above 0x7F", bytes({0x80, 0xFF, 0x41}),
       "\xC2\x80\xC3\xBF"
       "A"},
  };
  ByteBuffer raw;  // one pair of buffers for all cases, as for the files of one lookup
  ByteBuffer scratch;
  for (const auto& c : cases) {
    EXPECT_EQ(show(decodeLogBytes(c.raw)), show(c.text)) << c.what;
    EXPECT_EQ(show(decodeJournalText(c.raw)), show(withoutNul(c.text))) << c.what;
    // The buffers still hold the previous case, so a result that depends on leftover content or
    // size shows up here.
    raw.clear();
    raw.resize(c.raw.size());
    std::copy(c.raw.begin(), c.raw.end(), raw.data());
    // The result is copied into a string before the next case overwrites the buffers.
    EXPECT_EQ(show(std::string(decodeJournalText(raw, scratch))), show(withoutNul(c.text)))
        << c.what;
  }
}

TEST(DecodeLogBytes, DecodesJournalsInEveryEncoding) {
  // Mostly ASCII, so the forms without a mark still have enough zero bytes to be sniffed. The
  // Cyrillic and Japanese characters add none: both bytes of their units are non-zero.
  const std::string text =
      "0\t10:00:00.000\tTerminal\tMetaTrader 5 x64 build 3802 started\r\n"
      "0\t10:00:01.000\tNetwork\t'5012345': authorized on Broker-Сервер 東京\r\n";
  EXPECT_EQ(decodeLogBytes(utf16(text, true, true)), text);
  EXPECT_EQ(decodeLogBytes(utf16(text, false, true)), text);
  EXPECT_EQ(decodeLogBytes(utf16(text, true, false)), text);
  EXPECT_EQ(decodeLogBytes(utf16(text, false, false)), text);
  EXPECT_EQ(decodeLogBytes(text), text);
  // The same journal in a single-byte encoding: é as 0xE9 reads as U+00E9.
  EXPECT_EQ(decodeLogBytes("Caf\xE9 '1': login on X"), "Caf\xC3\xA9 '1': login on X");
}

TEST(DecodeLogBytes, RemovesNulOnlyForJournals) {
  // Two NULs among 303 bytes are far too few to look like UTF-16, so this goes through as UTF-8
  // and shows the one difference between the two functions.
  std::string raw = std::string(300, 'a') + std::string("\0b\0", 3);
  EXPECT_EQ(decodeLogBytes(raw), raw);
  EXPECT_EQ(decodeJournalText(raw), std::string(300, 'a') + "b");
}

TEST(Sniffing, CountsOnlyTheWindowAndItsPositions) {
  struct Case {
    std::string raw;
    // Expected answers of the two sniffers. No row expects both, since a text cannot be in both
    // byte orders.
    bool le, be;
  };
  std::string leWindow;  // 41 percent zeros at odd positions inside the window, none after
  // 100 pairs make 200 bytes; pairs 0 to 40 end in a zero byte, which gives 41 zeros at the 100
  // odd positions.
  for (int i = 0; i < 100; ++i) leWindow += i < 41 ? std::string("a\0", 2) : "aa";
  std::string leBarely = leWindow;
  // Byte 81 is the second half of pair 40, the last pair with a zero.
  leBarely[81] = 'a';  // 40 of 100: not enough
  const std::string ascii = "0\t12:00:01.500\tNetwork\t'1': login on X";
  // In the row 00 41 00 00 00 00 00 42 the two all-zero units must be left out: counted, they
  // would put zeros at 2 of 4 odd positions, 50 percent, and the text would pass for little-endian
  // as well.
  const Case cases[] = {
      {bytes({0x00, 0x00, 0x00}), false, false},
      // Units of two zero bytes tell nothing, however many there are.
      {bytes({0x00, 0x00, 0x00, 0x00}), false, false},
      {std::string(kSniffWindow, '\0'), false, false},
      {std::string(1 << 20, '\0') + ascii, false, false},
      // A run of zero bytes ending inside the window, at an even and at an odd position: one
      // unit with a zero beside a non-zero byte is not enough.
      {std::string(kSniffWindow - 1, '\0') + ascii, false, false},
      {std::string(kSniffWindow - 4, '\0') + ascii, false, false},
      {std::string(kSniffWindow - 3, '\0') + ascii, false, false},
      {ascii + std::string(1000, '\0'), false, false},
      // UTF-16 after zero units still is UTF-16.
      {std::string(100, '\0') + utf16(ascii, true, false), true, false},
      {std::string(100, '\0') + utf16(ascii, false, false), false, true},
      {bytes({0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x42}), false, true},
      {bytes({0x41, 0x00, 0x42, 0x00}), true, false},
      {bytes({0x00, 0x41, 0x00, 0x42}), false, true},
      {bytes({0x00, 0x41, 0x00, 0x42, 0x43}), false, true},
      {leWindow, true, false},
      {leBarely, false, false},
      {leBarely + std::string(1000, '\0'), false, false},
  };
  for (const auto& c : cases) {
    // The message shows just the first 16 bytes, as some inputs are over 1 MiB long.
    EXPECT_EQ(looksUTF16LE(c.raw), c.le) << show(c.raw.substr(0, 16));
    EXPECT_EQ(looksUTF16BE(c.raw), c.be) << show(c.raw.substr(0, 16));
  }
}

// The decoders themselves are checked against unit-by-unit readings in
// tests/util/text_encoding_test.cpp; here the journal forms are checked to agree with them.
TEST(DecodeLogBytes, FastPathsAgreeWithCharacterByCharacterDecoding) {
  // A fixed seed, so that a failing round comes back on the next run.
  std::mt19937 rng(20240601);
  for (int round = 0; round < 20000; ++round) {
    std::string raw = randomBytes(rng);
    ASSERT_EQ(decodeJournalText(raw), withoutNul(decodeLogBytes(raw))) << show(raw);
    // With the mark in front, the encoding is settled whatever the random bytes are, so this half
    // exercises the UTF-16 path in every round; the reference gets the bytes without the mark.
    std::string marked = "\xFF\xFE" + raw;
    ASSERT_EQ(decodeJournalText(marked), withoutNul(decodeUTF16(raw, true))) << show(raw);
  }
}

}  // namespace
}  // namespace tll
