#include "identity/log_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/text.h"

namespace tll {
namespace {

using testing::bytes;
using testing::utf16;

std::string hex(std::string_view s) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

std::string withoutNul(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  return s;
}

struct DecodeCase {
  const char* what;
  std::string raw;
  std::string text;
};

TEST(DecodeLogBytes, ChoosesTheEncodingInOrder) {
  const std::string ascii200(200, 'x');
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
      {"all zeros are LE", std::string(6, '\0'), std::string(3, '\0')},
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
    EXPECT_EQ(hex(decodeLogBytes(c.raw)), hex(c.text)) << c.what;
    EXPECT_EQ(hex(decodeJournalText(c.raw)), hex(withoutNul(c.text))) << c.what;
    raw.clear();
    raw.resize(c.raw.size());
    std::copy(c.raw.begin(), c.raw.end(), raw.data());
    EXPECT_EQ(hex(std::string(decodeJournalText(raw, scratch))), hex(withoutNul(c.text))) << c.what;
  }
}

TEST(DecodeLogBytes, DecodesJournalsInEveryEncoding) {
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
  std::string raw = std::string(300, 'a') + std::string("\0b\0", 3);
  EXPECT_EQ(decodeLogBytes(raw), raw);
  EXPECT_EQ(decodeJournalText(raw), std::string(300, 'a') + "b");
}

TEST(Sniffing, CountsOnlyTheWindowAndItsPositions) {
  struct Case {
    std::string raw;
    bool le, be;
  };
  std::string leWindow;  // 41 percent zeros at odd positions inside the window, none after
  for (int i = 0; i < 100; ++i) leWindow += i < 41 ? std::string("a\0", 2) : "aa";
  std::string leBarely = leWindow;
  leBarely[81] = 'a';  // 40 of 100: not enough
  const Case cases[] = {
      {bytes({0x00, 0x00, 0x00}), false, false},
      {bytes({0x00, 0x00, 0x00, 0x00}), true, true},
      {bytes({0x41, 0x00, 0x42, 0x00}), true, false},
      {bytes({0x00, 0x41, 0x00, 0x42}), false, true},
      {bytes({0x00, 0x41, 0x00, 0x42, 0x43}), false, true},
      {leWindow, true, false},
      {leBarely, false, false},
      {leBarely + std::string(1000, '\0'), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looksUTF16LE(c.raw), c.le) << hex(c.raw.substr(0, 16));
    EXPECT_EQ(looksUTF16BE(c.raw), c.be) << hex(c.raw.substr(0, 16));
  }
}

TEST(Utf8DecodeRune, FollowsTheLenientRules) {
  struct Case {
    std::string b;
    std::int32_t rune;
    int size;
  };
  const Case cases[] = {
      {"", 0xFFFD, 0},
      {"A", 0x41, 1},
      {bytes({0x00}), 0, 1},
      {bytes({0x80}), 0xFFFD, 1},
      {bytes({0xBF}), 0xFFFD, 1},
      {bytes({0xC0, 0x80}), 0xFFFD, 1},
      {bytes({0xC1, 0xBF}), 0xFFFD, 1},
      {bytes({0xC2, 0x80}), 0x80, 2},
      {bytes({0xDF, 0xBF}), 0x7FF, 2},
      {bytes({0xC2}), 0xFFFD, 1},
      {bytes({0xC2, 0x41}), 0xFFFD, 1},
      {bytes({0xE0, 0x80, 0x80}), 0, 3},
      {bytes({0xE0, 0x9F, 0xBF}), 0x7FF, 3},
      {bytes({0xE0, 0xA0, 0x80}), 0x800, 3},
      {bytes({0xED, 0x9F, 0xBF}), 0xD7FF, 3},
      {bytes({0xED, 0xA0, 0x80}), 0xFFFD, 1},
      {bytes({0xED, 0xBF, 0xBF}), 0xFFFD, 1},
      {bytes({0xEF, 0xBF, 0xBD}), 0xFFFD, 3},
      {bytes({0xE2, 0x82}), 0xFFFD, 1},
      {bytes({0xE2, 0x28, 0xA1}), 0xFFFD, 1},
      {bytes({0xF0, 0x80, 0x80, 0x80}), 0, 4},
      {bytes({0xF0, 0x8D, 0xA0, 0x80}), 0xD800, 4},
      {bytes({0xF0, 0x9F, 0x98, 0x80, 0x41}), 0x1F600, 4},
      {bytes({0xF4, 0x8F, 0xBF, 0xBF}), 0x10FFFF, 4},
      {bytes({0xF4, 0x90, 0x80, 0x80}), 0xFFFD, 1},
      {bytes({0xF5, 0x80, 0x80, 0x80}), 0xFFFD, 1},
      {bytes({0xFF}), 0xFFFD, 1},
      {bytes({0xF0, 0x9F, 0x98}), 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    DecodedRune r = utf8DecodeRune(c.b);
    EXPECT_EQ(r.rune, c.rune) << hex(c.b);
    EXPECT_EQ(r.size, c.size) << hex(c.b);
  }
}

TEST(Utf8Valid, AcceptsExactlyWhatTheRuneDecoderAccepts) {
  const std::string valid[] = {"",
                               "abc",
                               bytes({0xEF, 0xBF, 0xBD}),
                               bytes({0xE0, 0x80, 0x80}),
                               bytes({0xF0, 0x8D, 0xA0, 0x80}),
                               std::string(40, '\0')};
  const std::string invalid[] = {
      bytes({0xC0, 0x80}), bytes({0xED, 0xA0, 0x80}),     bytes({0xF4, 0x90, 0x80, 0x80}),
      bytes({0x80}),       std::string(33, 'a') + "\xFF", std::string(20, 'a') + "\xE2\x82"};
  for (const auto& s : valid) EXPECT_TRUE(utf8Valid(s)) << hex(s);
  for (const auto& s : invalid) EXPECT_FALSE(utf8Valid(s)) << hex(s);
}

// Straightforward versions of the decoders, one character at a time, to check the block-wise
// fast paths against.
bool referenceUtf8Valid(std::string_view s) {
  while (!s.empty()) {
    DecodedRune r = utf8DecodeRune(s);
    if (r.rune == 0xFFFD && r.size == 1) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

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

// Random byte strings built from pieces that stress block boundaries: ASCII runs of random
// length, zeros, UTF-8 sequences valid and broken, and UTF-16 units of every size class.
std::string randomBytes(std::mt19937& rng) {
  static const std::string pieces[] = {"a",
                                       std::string(1, '\0'),
                                       "\xC3\xA9",
                                       "\xE2\x82\xAC",
                                       "\xF0\x9F\x98\x80",
                                       "\xE0\x80\x80",
                                       "\xFF",
                                       "\xED\xA0\x80",
                                       "\xC2",
                                       "\x80",
                                       std::string("\x3D\xD8", 2),
                                       std::string("\x00\x04", 2),
                                       std::string("A\0", 2),
                                       std::string("\0A", 2)};
  std::string out;
  int parts = std::uniform_int_distribution<int>(0, 12)(rng);
  for (int i = 0; i < parts; ++i) {
    if (rng() % 2 == 0) {
      out += std::string(std::uniform_int_distribution<int>(0, 40)(rng), 'x');
    } else {
      out += pieces[rng() % std::size(pieces)];
    }
  }
  return out;
}

TEST(DecodeLogBytes, FastPathsAgreeWithCharacterByCharacterDecoding) {
  std::mt19937 rng(20240601);
  for (int round = 0; round < 20000; ++round) {
    std::string raw = randomBytes(rng);
    ASSERT_EQ(utf8Valid(raw), referenceUtf8Valid(raw)) << hex(raw);
    ASSERT_EQ(decodeUTF16(raw, true), referenceUtf16(raw, true)) << hex(raw);
    ASSERT_EQ(decodeUTF16(raw, false), referenceUtf16(raw, false)) << hex(raw);
    ASSERT_EQ(decodeJournalText(raw), withoutNul(decodeLogBytes(raw))) << hex(raw);
    std::string marked = "\xFF\xFE" + raw;
    ASSERT_EQ(decodeJournalText(marked), withoutNul(referenceUtf16(raw, true))) << hex(raw);
  }
}

}  // namespace
}  // namespace tll
