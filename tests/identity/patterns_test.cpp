/*
 * Holds the hand-written matchers for start lines, login lines and path switches to the regular
 * expressions they stand for, with RE2 as the judge. Tables of chosen lines cover the known edges,
 * and generated lines look for disagreements nobody thought of. Both sides are brought to the same
 * result type first, so a test compares whole results, captured text included. The matchers'
 * line-bound forms have no counterpart here and are checked by hand-computed offsets.
 */
#include "identity/patterns.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/patterns_reference.h"

namespace tll {
namespace {

using testing::kColonPattern;
using testing::kLoginPattern;
using testing::kSpacePattern;
using testing::kStartPattern;
using testing::matchedPairs;
using testing::re2All;

bool re2Start(std::string_view line) {
  // PartialMatch looks for the pattern anywhere in the line, which is what matches() is compared
  // with.
  return RE2::PartialMatch(testing::piece(line), testing::startRe());
}

std::optional<std::string> re2Login(std::string_view line) {
  // Filled from the first group of the pattern, the digits between the quotes.
  std::string account;
  if (!RE2::PartialMatch(testing::piece(line), testing::loginRe(), &account)) return std::nullopt;
  return account;
}

std::optional<std::string> ourLogin(std::string_view line) {
  std::optional<LoginMatch> m = terminalLoginRe.find(line);
  if (!m) return std::nullopt;
  // Copied into a string so that the result has the same type as that of re2Login and the two
  // compare directly.
  return std::string(m->account);
}

TEST(Patterns, RegularExpressionsCompile) {
  // Both arrays list the expressions in the same order; the loop pairs them by index. Comparing
  // pattern() as well catches an expression that compiles but was built from another text.
  const RE2* compiled[] = {&testing::startRe(), &testing::loginRe(), &testing::colonRe(),
                           &testing::spaceRe()};
  const char* patterns[] = {kStartPattern, kLoginPattern, kColonPattern, kSpacePattern};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(compiled[i]->ok()) << patterns[i];
    EXPECT_EQ(compiled[i]->pattern(), patterns[i]);
  }
}

TEST(TerminalStartRe, MatchesHandPickedLines) {
  struct Case {
    const char* line;
    bool match;
  };
  // The word after "build" must be digits with white space on both sides, so "1started" fails.
  // White space here excludes the vertical tab and the no-break space. In "xxMetaTraderMetaTrader
  // 4" the first word leads nowhere and the search has to start over at the second.
  const Case cases[] = {
      {"0\t10:00:00.000\tTerminal\tMetaTrader 4 build 1380 started (MetaQuotes Ltd.)", true},
      {"MetaTrader 5 x64 build 3802 started for MetaQuotes Ltd.", true},
      {"METATRADER\t5\tX64\tBUILD\t1\tSTARTED", true},
      {"metatrader 4  build 12  started", true},
      {"MetaTrader 5 x64build 3802 started", false},
      {"MetaTrader 5 x32 build 3802 started", false},
      {"MetaTrader 6 build 3802 started", false},
      {"MetaTrader4 build 1 started", false},
      {"MetaTrader 4 build started", false},
      {"MetaTrader 4 build 1 stopped", false},
      {"MetaTrader 4 build 1started", false},
      {"MetaTrader\v4 build 1 started", false},
      {"MetaTrader\xC2\xA0"
       "4 build 1 started",
       false},
      {"MetaTrader 4 build \xD9\xA1 started", false},  // ARABIC-INDIC DIGIT ONE is no digit
      {"MetaTrader 4 build 1 \xC5\xBFtarted", true},   // U+017F folds to s
      {"xxMetaTraderMetaTrader 4 build 1 startedxx", true},
      {"MetaTrader 5\r\nbuild 1 started", true},  // a line feed is white space within a text
      {"", false},
  };
  for (const auto& c : cases) {
    // RE2 is asked first: if it disagrees, the table is wrong about the pattern; if just the
    // second check fails, the matcher is.
    EXPECT_EQ(re2Start(c.line), c.match) << "RE2 disagrees with the table: " << c.line;
    EXPECT_EQ(terminalStartRe.matches(c.line), c.match) << c.line;
  }
}

TEST(TerminalLoginRe, MatchesHandPickedLines) {
  struct Case {
    const char* line;
    std::optional<std::string> account;
  };
  // White space after the colon is free in amount, but inside the phrase one plain space is
  // required. The leftmost complete match decides: in "'1': x '2': login on" the account 1 is
  // followed by something else, so 2 is returned, while in the next row 1 already matches.
  const Case cases[] = {
      {"0\t10:00:01.000\tNetwork\t'12345': login on Demo through Server #1", "12345"},
      {"'7':  login on X", "7"},
      {"'7':\t\f\rauthorized on X", "7"},
      {"'007': LOGIN DATACENTER ON x", "007"},
      {"'7': login  on X", std::nullopt},
      {"'7' : login on X", std::nullopt},
      {"'': login on X", std::nullopt},
      {"'7a': login on X", std::nullopt},
      {"'7':login on X", std::nullopt},
      {"'7':\vlogin on X", std::nullopt},
      {"'7': login\ton X", std::nullopt},
      {"'7': login datacenter  on", std::nullopt},
      {"''12': login on", "12"},
      {"'1': x '2': login on '3': authorized on", "2"},
      {"'1': login on '2': login on", "1"},
      {"'5': authorized on\r", "5"},
      {"'5':\nlogin on", "5"},  // a line feed is white space within a text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(re2Login(c.line), c.account) << "RE2 disagrees with the table: " << c.line;
    EXPECT_EQ(ourLogin(c.line), c.account) << c.line;
  }
}

TEST(TerminalLoginRe, MatchesAtInLineStopsAtLineFeeds) {
  // The first login spans the line feed at offset 4; the second starts with the quote at offset
  // 14.
  std::string text = "'5':\nlogin on\n'6': login on";
  // find() accepts this login, as the table above shows, but a match bound to its line may not
  // cross the line feed.
  EXPECT_FALSE(terminalLoginRe.matchesAtInLine(text, 0));
  EXPECT_TRUE(terminalLoginRe.matchesAtInLine(text, 14));
  // Offset 15 is the digit after the quote: the match has to begin exactly at the offset, not
  // somewhere behind it. The end of the text is a permitted offset and matches nothing.
  EXPECT_FALSE(terminalLoginRe.matchesAtInLine(text, 15));
  EXPECT_FALSE(terminalLoginRe.matchesAtInLine(text, text.size()));
  EXPECT_FALSE(terminalStartRe.matchesInLinesFrom("MetaTrader 5\nbuild 1 started", 0));
  EXPECT_TRUE(terminalStartRe.matchesInLinesFrom("x\nMetaTrader 5 build 1 started", 2));
  // Offset 3 is already past the M, and no other start follows in the text.
  EXPECT_FALSE(terminalStartRe.matchesInLinesFrom("x\nMetaTrader 5 build 1 started", 3));
}

TEST(WinPathArgRe, FindsSwitchesLikeTheRegularExpressions) {
  // Chosen for the places where a value may end: closing quotes, a missing closing quote, text
  // right after a quote, another slash, and a line feed inside quotes. Names that only begin like
  // a switch, such as /datapathx, are among them too.
  const char* lines[] = {
      R"("C:\MT\terminal64.exe" /portable /datapath:D:\MT)",
      R"(terminal.exe /DataPath:"D:\My Data\MT4" /config:x.ini)",
      R"(t.exe /datapath D:\A /datapath:D:\B)",
      R"(t.exe "/datapath:D:\My Data")",
      R"(t.exe /datapath:"" /datapath:D:\later)",
      R"(t.exe /datapath: D:\x)",
      R"(t.exe /datapath:"unterminated value)",
      R"(t.exe /datapath:"a"b /CONFIG	"q r")",
      R"(t.exe //datapath:x/config:y)",
      R"(t.exe /datapathx:y /configure:z /data:q)",
      "t.exe /datapath\r\n\f \"x\ny\"",
      "t.exe /datapath:\xC2\xA0x /datapath\xC2\xA0y",
      "",
  };
  for (const char* line : lines) {
    // Each line goes to both matchers, the one for the colon form and the one for the form with
    // white space, and the whole list of name and value pairs must agree in order.
    EXPECT_EQ(matchedPairs(winPathArgRe, line), re2All(testing::colonRe(), line)) << line;
    EXPECT_EQ(matchedPairs(winPathArgReAlt, line), re2All(testing::spaceRe(), line)) << line;
  }
  auto all = matchedPairs(winPathArgRe, R"(t.exe /DataPath:"D:\My Data\MT4" /config:x.ini)");
  ASSERT_EQ(all.size(), 2u);
  // The name keeps the letter case of the command line and the value keeps its quotes; removing
  // them is not the matcher's work.
  EXPECT_EQ(all[0],
            std::make_pair(std::string_view("DataPath"), std::string_view(R"("D:\My Data\MT4")")));
  EXPECT_EQ(all[1], std::make_pair(std::string_view("config"), std::string_view("x.ini")));
}

// Lines made of random pieces of the patterns' vocabulary: the literal words in several letter
// cases, digits, quotes, colons, slashes, every white-space character of the patterns and a
// few that are not (vertical tab, no-break space, ideographic space), and letters that fold.
std::string randomLine(std::mt19937& rng, const std::vector<std::string>& words) {
  // The blank, the single quote and the colon are listed twice, which doubles their chance of
  // being drawn; they join the parts of every pattern's matches.
  static const std::vector<std::string> common = {" ",        " ",
                                                  "  ",       "\t",
                                                  "\n",       "\f",
                                                  "\r",       "\v",
                                                  "\xC2\xA0", "\xE3\x80\x80",
                                                  "'",        "'",
                                                  "\"",       ":",
                                                  ":",        "/",
                                                  "0",        "7",
                                                  "42",       "123456789",
                                                  "x",        "Z",
                                                  "\xC5\xBF", "\xE2\x84\xAA",
                                                  "\xC3\xA9", "-"};
  std::string line;
  int parts = std::uniform_int_distribution<int>(1, 14)(rng);
  for (int i = 0; i < parts; ++i) {
    // About one piece in three is filler and two are words of the pattern under test, so that full
    // matches come up by chance often enough.
    const auto& pool = rng() % 3 == 0 ? common : words;
    // A copy, since the letters are changed below and the pools must stay as they are.
    std::string piece = pool[rng() % pool.size()];
    // Random letter case for the words.
    for (char& c : piece) {
      // Flipping bit 0x20 switches the case of an ASCII letter, M (0x4D) to m (0x6D). The bytes of
      // the multi-byte characters are no letters in the default "C" locale and stay whole.
      if (std::isalpha(static_cast<unsigned char>(c)) && rng() % 3 == 0) c ^= 0x20;
    }
    line += piece;
  }
  return line;
}

TEST(Patterns, AgreeWithRe2OnGeneratedLines) {
  // Besides fragments, the list has two complete start lines, because assembling one from single
  // words would be rare.
  const std::vector<std::string> startWords = {"MetaTrader",
                                               "MetaTrader ",
                                               "metatrader\t",
                                               "4",
                                               "5",
                                               " 4 ",
                                               " 5",
                                               "x64",
                                               " x64 ",
                                               "build",
                                               " build ",
                                               "started",
                                               "\xC5\xBFtarted",
                                               "1380",
                                               "MetaTrader 5 x64 build 3802 started",
                                               "MetaTrader 4 build 1 started"};
  const std::vector<std::string> loginWords = {"'",
                                               "'1':",
                                               "'12345': ",
                                               "login",
                                               "login on",
                                               "login datacenter on",
                                               "authorized on",
                                               " on",
                                               "datacenter",
                                               "authorized",
                                               "'99':\t",
                                               "':",
                                               "login  on"};
  const std::vector<std::string> switchWords = {
      "/datapath", "/DATAPATH:",    "/config",   "/Config ",    "datapath:",   ":\"",  "\"", "\"\"",
      "D:\\MT",    "C:\\My Data\\", "/portable", " /datapath:", " /datapath ", "x.ini"};
  // One generator with a fixed seed feeds the three kinds of lines in turn, so adding or removing
  // a draw changes the lines that follow.
  std::mt19937 rng(4242);
  int startMatches = 0, loginMatches = 0, switchMatches = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string line = randomLine(rng, startWords);
    bool expected = re2Start(line);
    // A bool adds 0 or 1, so this counts the lines that RE2 accepts.
    startMatches += expected;
    ASSERT_EQ(terminalStartRe.matches(line), expected) << line;

    line = randomLine(rng, loginWords);
    std::optional<std::string> account = re2Login(line);
    loginMatches += account.has_value();
    ASSERT_EQ(ourLogin(line), account) << line;

    line = randomLine(rng, switchWords);
    auto colon = re2All(testing::colonRe(), line);
    // Counts lines with the colon form alone; the form with white space is compared below but not
    // counted.
    switchMatches += !colon.empty();
    ASSERT_EQ(matchedPairs(winPathArgRe, line), colon) << line;
    ASSERT_EQ(matchedPairs(winPathArgReAlt, line), re2All(testing::spaceRe(), line)) << line;
  }
  // The generator must produce matches as well as near misses to be worth anything.
  EXPECT_GT(startMatches, 100);
  EXPECT_GT(loginMatches, 100);
  EXPECT_GT(switchMatches, 100);
}

}  // namespace
}  // namespace tll
