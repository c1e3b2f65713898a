/*
 * Checks the text helpers where Unicode and number ranges have their edges: white space, letter
 * case, integers, fields and quoting. Single-character lookups and the order of the range tables
 * are tested apart from the string functions. Trimming, splitting and changing case keep bytes
 * that are not UTF-8 as they are, while quoteText writes them as escapes. Trimming and splitting
 * return views into the input, so a caller must keep the input alive while using them.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bytes.h"
#include "util/unicode_tables.h"

namespace tll {
namespace {

using testing::show;

TEST(UnicodeSpace, MatchesTheWhiteSpaceProperty) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(isUnicodeSpace(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
  // Many of these are direct neighbours of white space, such as U+0084 before U+0085, U+00A1 after
  // U+00A0 and U+200B after U+200A, so a range that is one too wide is caught.
  for (char32_t c :
       {U'\0', U'\x08', U'\x0E', U'\x1F', U'a', U'\u0084', U'\u00A1', U'\u180E', U'\u200B',
        U'\u2027', U'\u202A', U'\u2060', U'\uFEFF', U'\u3001', U'\U0010FFFF'}) {
    EXPECT_FALSE(isUnicodeSpace(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(TrimSpace, TrimsUnicodeSpaceAtBothEnds) {
  struct Case {
    std::string_view input;
    std::string_view want;
  };
  // Each end is trimmed by whole valid characters, so the same bytes can differ by position. In x
  // E3 80 80 80 the last byte does not end a valid character, and trimming stops there with U+3000
  // still in place. At the front, E3 80 80 80 begins with a complete U+3000, which is removed, and
  // the stray 80 remains.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  abc  ", "abc"},
      {"a b", "a b"},
      {"\u00A0x\u00A0", "x"},            // no-break space
      {"\u3000\u3000x y\u3000", "x y"},  // ideographic space
      {"\u2028x\u2029", "x"},            // line and paragraph separators
      {"\u0085x\u0085", "x"},            // next line
      {"\u1680\u2000\u200A\u202F\u205Fx", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},          // zero width space is not white space
      {"\uFEFFx", "\uFEFFx"},                      // nor is the byte order mark
      {" \xA0x\xA0 ", "\xA0x\xA0"},                // a lone Latin-1 byte is invalid, not space
      {" \xC2", "\xC2"},                           // truncated U+00A0
      {"x \xE3\x80", "x \xE3\x80"},                // truncated U+3000
      {"x\xE3\x80\x80\x80", "x\xE3\x80\x80\x80"},  // stray continuation after U+3000
      {"\xE3\x80\x80\x80", "\x80"},
      {"\x80 ", "\x80"},
      {" \xED\xA0\x80 ", "\xED\xA0\x80"},  // encoded surrogate
      {" \xC0\xA0 ", "\xC0\xA0"},          // overlong space
      {"\x80\x80\x80\x80\x80 x", "\x80\x80\x80\x80\x80 x"},
      {"\u00E9 \u00E9", "\u00E9 \u00E9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(trimSpace(c.input)), show(c.want)) << show(c.input);
  }
}

TEST(TrimSpace, ReturnsAViewIntoTheInput) {
  std::string_view in = "\u3000abc ";
  std::string_view out = trimSpace(in);
  EXPECT_EQ(out.data(), in.data() + 3);
  EXPECT_EQ(out, "abc");
}

TEST(ToLower, MapsBySimpleLowerCase) {
  struct Case {
    std::string_view input;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {"Hello, WORLD 123 @[`{", "hello, world 123 @[`{"},
      {"\u00C0\u00C9\u00D6\u00D8\u00DE", "\u00E0\u00E9\u00F6\u00F8\u00FE"},  // Latin-1
      {"\u00D7\u00DF\u00FF", "\u00D7\u00DF\u00FF"},              // times sign, sharp s, y diaeresis
      {"\u0100\u0101\u0178", "\u0101\u0101\u00FF"},              // Latin Extended-A; Y diaeresis
      {"\u0391\u03A3\u03A9\u0386", "\u03B1\u03C3\u03C9\u03AC"},  // Greek
      {"\u03C2", "\u03C2"},                                      // final sigma stays
      {"\u0410\u042F\u0401\u0460", "\u0430\u044F\u0451\u0461"},  // Cyrillic
      {"\u212A", "k"},                                           // Kelvin sign
      {"\u023A\u023Ea", "\u2C65\u2C66a"},                        // lower case is one byte longer
      {"\u2126", "\u03C9"},                                      // Ohm sign
      {"\u0130", "i"},                                           // simple mapping, no combining dot
      {"\u1E9E", "\u00DF"},                                      // capital sharp s
      {"\u24B6", "\u24D0"},                                      // circled A
      {"\uFF21", "\uFF41"},                                      // fullwidth A
      {"\U00010400", "\U00010428"},                              // Deseret
      {"\U0001E900", "\U0001E922"},                              // Adlam
      {"\u4E2D\u6587", "\u4E2D\u6587"},                          // no case
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},             // invalid byte kept
      {"\xC3", "\xC3"},  // truncated sequence kept
      {"\xC3\x80\xC3", "\u00E0\xC3"},
      {"\xED\xA0\x80"
       "A",
       "\xED\xA0\x80"
       "a"},                                     // encoded surrogate kept
      {"\xC1\x81", "\xC1\x81"},                  // overlong 'A' is not an 'A'
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(toLower(c.input)), show(c.want)) << show(c.input);
  }
}

TEST(ToLower, GrowsAndShrinksWithTheEncoding) {
  std::string grow, growWant, shrink, shrinkWant;
  // U+023A takes two bytes and its lower case three, so 2000 bytes become 3000; the Kelvin sign
  // takes three and becomes one, so 3000 become 1000. Output space sized by the input would be too
  // small for the first.
  for (int i = 0; i < 1000; ++i) {
    grow += "\u023A";
    growWant += "\u2C65";
    shrink += "\u212A";
    shrinkWant += "k";
  }
  EXPECT_EQ(toLower(grow), growWant);
  EXPECT_EQ(toLower(grow + "Z\xFF"), growWant + "z\xFF");
  EXPECT_EQ(toLower(shrink), shrinkWant);
}

// The generated runs must reproduce the simple mapping the database gives for a sample of
// characters, including ones between the members of step-2 runs.
TEST(SimpleLower, AgreesWithKnownMappings) {
  struct Case {
    char32_t c, want;
  };
  // A run of step 2 covers every other code point: U+0139 maps to U+013A, but U+013A, lying
  // between it and the next capital U+013B, must come back unchanged. Distances vary in size and
  // direction: U+10A0 goes up by 0x1C60, U+A77D goes down by 0x8A04, and U+01C4 and U+01C5 meet at
  // U+01C6.
  const Case cases[] = {
      {U'A', U'a'},
      {U'a', U'a'},
      {U'@', U'@'},
      {U'\u0100', U'\u0101'},
      {U'\u0101', U'\u0101'},
      {U'\u0139', U'\u013A'},
      {U'\u013A', U'\u013A'},
      {U'\u0130', U'i'},
      {U'\u0131', U'\u0131'},
      {U'\u01C4', U'\u01C6'},
      {U'\u01C5', U'\u01C6'},
      {U'\u03F4', U'\u03B8'},
      {U'\u10A0', U'\u2D00'},
      {U'\u13A0', U'\uAB70'},
      {U'\u1F08', U'\u1F00'},
      {U'\u1FBC', U'\u1FB3'},
      {U'\u2C00', U'\u2C30'},
      {U'\uA77D', U'\u1D79'},
      {U'\uFF3A', U'\uFF5A'},
      {U'\uFF3B', U'\uFF3B'},
      {U'\U0001E921', U'\U0001E943'},
      {U'\U0010FFFF', U'\U0010FFFF'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(simpleLower(c.c)), static_cast<std::uint32_t>(c.want))
        << std::hex << static_cast<std::uint32_t>(c.c);
  }
}

TEST(UnicodeTables, AreSortedAndDisjoint) {
  // Sorted ranges that do not overlap are what a binary search needs; with one out of place, it
  // could miss characters the table does hold.
  for (std::size_t i = 0; i < unicode::kWhiteSpaceCount; ++i) {
    EXPECT_LE(unicode::kWhiteSpace[i].first, unicode::kWhiteSpace[i].last);
    if (i > 0) {
      EXPECT_LT(unicode::kWhiteSpace[i - 1].last, unicode::kWhiteSpace[i].first);
    }
  }
  for (std::size_t i = 0; i < unicode::kLowerRunCount; ++i) {
    const unicode::LowerRun& r = unicode::kLowerRuns[i];
    EXPECT_LE(r.first, r.last);
    EXPECT_TRUE(r.step == 1 || r.step == 2);
    // The last code point must belong to the run itself. With step 2, a run from 0x0100 may end at
    // 0x012E, a distance of 46, but not at 0x012F, a distance of 47.
    EXPECT_EQ((r.last - r.first) % r.step, 0u);
    if (i > 0) {
      EXPECT_LT(unicode::kLowerRuns[i - 1].last, r.first) << i;
    }
  }
}

TEST(ParseDigits, ReadsBareDigitsWithinSixtyFourBits) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(parseDigits("0"), std::optional<std::uint64_t>(0));
  EXPECT_EQ(parseDigits("0010"), std::optional<std::uint64_t>(10));
  EXPECT_EQ(parseDigits("18446744073709551615"), std::optional<std::uint64_t>(kMax));
  // No sign is taken, not even a plus. 18446744073709551616 is 2^64, one more than fits, and must
  // be refused and not wrap around to 0.
  const std::string_view rejected[] = {
      "", "+1", "-1", " 1", "1 ", "1a", "1.5", "18446744073709551616", "\uFF11",
      std::string_view("1\0", 2),
  };
  for (std::string_view s : rejected) {
    EXPECT_EQ(parseDigits(s), std::nullopt) << show(s);
  }
}

TEST(ParseInt64, AcceptsSignedDecimal) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string_view input;
    std::int64_t want;
  };
  // The smallest value lies one further from zero than the largest, so its digits do not fit a
  // positive int64 that is negated afterwards. Leading zeros are accepted in any number shown
  // here, so the length of the text cannot decide overflow.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"7", 7},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"12345678", 12345678},
      {"9223372036854775807", kMax},
      {"+9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775807", kMin + 1},
      {"00000000000000000000000009223372036854775807", kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseInt64(c.input), std::optional<std::int64_t>(c.want)) << c.input;
  }
}

TEST(ParseInt64, RejectsEverythingElse) {
  // One sign at most is allowed, and at least one digit must follow it. 9223372036854775808 is
  // refused bare or with a plus, although the same digits are accepted after a minus. The last
  // entry gives its length explicitly so that the zero byte is part of the text; without it the
  // view would end at the zero and read as 1.
  const std::string_view rejected[] = {
      "",
      "+",
      "-",
      "+-1",
      "-+1",
      "--1",
      "++1",
      " 1",
      "1 ",
      "1\n",
      "1a",
      "0x10",
      "1.0",
      "1e3",
      "1_000",
      "1,000",
      "9223372036854775808",
      "+9223372036854775808",
      "-9223372036854775809",
      "99999999999999999999",
      "18446744073709551616",
      "\u0661",  // Arabic-Indic digit one
      "\uFF11",  // fullwidth digit one
      std::string_view("1\0", 2),
  };
  for (std::string_view s : rejected) {
    EXPECT_EQ(parseInt64(s), std::nullopt) << show(s);
  }
}

TEST(SplitWhiteSpaceFields, SplitsOnRunsOfUnicodeSpace) {
  struct Case {
    std::string_view input;
    std::vector<std::string_view> want;
  };
  // Space at the ends or repeated inside makes no empty fields, and blank input gives an empty
  // list.
  const Case cases[] = {
      {"", {}},
      {" \t\r\n", {}},
      {"  TCP  1.2.3.4:80\t5.6.7.8:443 ", {"TCP", "1.2.3.4:80", "5.6.7.8:443"}},
      {"a\u00A0b\u3000c\u2028d\u0085e", {"a", "b", "c", "d", "e"}},
      {"a\u200Bb\uFEFFc", {"a\u200Bb\uFEFFc"}},  // not white space
      {"a\xFF b", {"a\xFF", "b"}},               // a byte that is not UTF-8 is text
      {"\xC2 x", {"\xC2", "x"}},                 // so is a lone lead byte before a space
      {"x\xE2\x80 y", {"x\xE2\x80", "y"}},       // and a cut-off U+2028
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitWhiteSpaceFields(c.input), c.want) << show(c.input);
  }
  const std::string_view line = " ab  cd";
  const std::vector<std::string_view> fields = splitWhiteSpaceFields(line);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1].data(), line.data() + 5);  // views into the input, not copies
}

TEST(LetterCase, ComparesAndChangesCase) {
  struct Case {
    std::string_view a, b;
    bool equal;       // equalsIgnoringCase: by the simple lower-case mapping
    bool equalAscii;  // equalsIgnoringAsciiCase: ASCII letters only
  };
  const Case cases[] = {
      {"Terminal64.EXE", "terminal64.exe", true, true},
      {"\u00C0B", "\u00E0b", true, false},
      {"\u0130", "i", true, false},  // dotted capital I lower-cases to i
      {"I", "\u0131", false, false},
      {"a", "b", false, false},
      {"ab", "a", false, false},
      {"\xFF", "\xFF", true, true},
      {"A\xFF", "a\xFF", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << show(c.a) << " / " << show(c.b);
    EXPECT_EQ(equalsIgnoringCase(c.b, c.a), c.equal) << show(c.a) << " / " << show(c.b);
    EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equalAscii) << show(c.a) << " / " << show(c.b);
  }
  // The characters @ [ ` { stand right beside A, Z, a and z in ASCII, so a range check that is off
  // by one would change one of them.
  EXPECT_EQ(asciiLower("Az@[`{\u00C0\xFF"), "az@[`{\u00C0\xFF");
  EXPECT_EQ(asciiUpper("az@[`{\u00E0\xFF"), "AZ@[`{\u00E0\xFF");
}

TEST(UpperCaseEquals, UpperCasesCharacterByCharacter) {
  struct Case {
    std::string_view s;
    bool want;
  };
  const Case cases[] = {
      {"ESTABLISHED", true},
      {"established", true},
      {"EsTaBlIsHeD", true},
      {"estabL\u0131\u017Fhed", true},  // dotless i and long s upper-case to I and S
      {"ESTABL\u0130SHED", false},      // dotted capital I stays what it is
      {"ESTABLISHE", false},
      {"ESTABLISHEDX", false},
      {"ESTABLISHED\xFF", false},
      {"ESTABLI\xC5SHED", false},  // not UTF-8
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upperCaseEquals(c.s, "ESTABLISHED"), c.want) << show(c.s);
  }
  EXPECT_TRUE(upperCaseEquals("", ""));
  EXPECT_FALSE(upperCaseEquals("a", ""));
}

TEST(QuoteText, EscapesWhatIsNotPlainlyPrintable) {
  struct Case {
    std::string_view input;
    std::string_view want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"203.0.113.7", R"("203.0.113.7")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"a\x01\x7f\a\b\f\v\tz", R"("a\x01\x7f\a\b\f\v\tz")"},
      {"a\nb\rc", R"("a\nb\rc")"},
      {"h\xff\xc3(", R"("h\xff\xc3(")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"héllo→日本", "\"héllo→日本\""},
      {"x\u00a0y\u200bz\u00ad", R"("x\u00a0y\u200bz\u00ad")"},
      {"x\u0085y\ufeff", R"("x\u0085y\ufeff")"},
      {"x\U000F0000\U0010FFFF\U0001F600", "\"x\\U000f0000\\U0010ffff\U0001F600\""},
      {"x\ufdd0\uffff\ufffd", "\"x\\ufdd0\\uffff\ufffd\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoteText(c.input), c.want) << show(c.input);
  }
}

}  // namespace
}  // namespace tll
