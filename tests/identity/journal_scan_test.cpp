/*
 * Checks the choice of the active login line in a decoded journal text: the last line that matches
 * as a login, with its account, its line number and whether it stands after the last start line.
 * The same choice is made a second way, by splitting the text and matching line by line with RE2,
 * and the two are compared on hand-written and random texts. The hand-written cases also state
 * their answers, which ties the reference itself to known results.
 */
#include "identity/journal_scan.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/journal_oracle.h"
#include "tests/support/patterns_reference.h"
#include "tests/support/text.h"

namespace tll {
namespace {

using testing::findActiveLogin;
using testing::WholeFileLogin;

struct Expected {
  std::string account;
  std::string line;
  std::int64_t lineIndex;
  bool afterLastStart;
};

// The choice made the plain way: split at line feeds, match every line with RE2, remember the
// last start line and the last login line.
std::optional<Expected> reference(std::string_view text) {
  const std::vector<std::string_view> lines = testing::splitAll(text, '\n');
  std::int64_t lastStart = -1;
  std::optional<Expected> latest;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    re2::StringPiece line = testing::piece(lines[i]);
    if (RE2::PartialMatch(line, testing::startRe())) lastStart = static_cast<std::int64_t>(i);
    std::string account;
    if (RE2::PartialMatch(line, testing::loginRe(), &account)) {
      latest = Expected{account, std::string(lines[i]), static_cast<std::int64_t>(i), false};
    }
  }
  // Decided after the loop, because a start line may still follow the last login. The comparison
  // is strict: with both on one line the indexes are equal and the flag is false.
  if (latest) latest->afterLastStart = lastStart < latest->lineIndex;
  return latest;
}

void expectSameChoice(std::string_view text) {
  std::optional<Expected> want = reference(text);
  std::optional<WholeFileLogin> got = findActiveLogin(text);
  // Leaves this helper before an empty result could be dereferenced, but the caller goes on.
  ASSERT_EQ(got.has_value(), want.has_value()) << text;
  if (!want) return;
  EXPECT_EQ(got->account, want->account) << text;
  EXPECT_EQ(got->line, want->line) << text;
  EXPECT_EQ(got->lineIndex, want->lineIndex) << text;
  EXPECT_EQ(got->afterLastStart, want->afterLastStart) << text;
}

TEST(FindActiveLogin, ChoosesTheLastLoginLine) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<Expected> want;
  };
  const std::string start = "MetaTrader 4 build 1380 started";
  const Case cases[] = {
      {"empty text", "", std::nullopt},
      {"no start line", "a\n'11': login on A\nb\n'22': login on B\nc",
       Expected{"22", "'22': login on B", 3, true}},
      {"logins only before the last start", "'11': login on A\n" + start + "\n'x'",
       Expected{"11", "'11': login on A", 0, false}},
      {"start lines, no login", start + "\n" + start, std::nullopt},
      {"login after the last start", start + "\n'1': login on\n" + start + "\n'2': authorized on",
       Expected{"2", "'2': authorized on", 3, true}},
      {"CR LF line ends keep the CR", start + "\r\n'5': login on X\r\n",
       Expected{"5", "'5': login on X\r", 1, true}},
      {"login on the last start line itself", "'7': login on " + start + "\nz",
       Expected{"7", "'7': login on " + start, 0, false}},
      {"leftmost match of the line", "'3': authorized on '4': login on",
       Expected{"3", "'3': authorized on '4': login on", 0, true}},
      {"match does not cross a line feed", "'5':\nlogin on\n", std::nullopt},
      {"start does not cross a line feed", "'5': login on\nMetaTrader 4\nbuild 1 started",
       Expected{"5", "'5': login on", 0, true}},
      {"two spaces before login", "'8':  login on", Expected{"8", "'8':  login on", 0, true}},
      {"two spaces inside login on", "'8': login  on", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<WholeFileLogin> got = findActiveLogin(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->account, c.want->account) << c.what;
      EXPECT_EQ(got->line, c.want->line) << c.what;
      EXPECT_EQ(got->lineIndex, c.want->lineIndex) << c.what;
      EXPECT_EQ(got->afterLastStart, c.want->afterLastStart) << c.what;
    }
    // Ties the reference to the stated answer, which the random test below depends on.
    expectSameChoice(c.text);
  }
}

TEST(FindActiveLogin, AgreesWithLineByLineMatchingOnGeneratedJournals) {
  // Variants stand beside the usual phrases: a doubled space, other letter case, an empty pair of
  // quotes, and an account parted from its login phrase by a line feed. The plain line feed is
  // listed twice, which makes line ends more frequent.
  const std::vector<std::string> pieces = {"\n",
                                           "\r\n",
                                           "\n",
                                           "0\t10:00:00.000\tNetwork\t",
                                           "'",
                                           "'12345678': ",
                                           "login on",
                                           "authorized on Demo",
                                           "login datacenter on",
                                           "login  on",
                                           ":",
                                           "  ",
                                           "\t",
                                           "MetaTrader 4 build 1380 started",
                                           "MetaTrader 5 x64 build 3802 started",
                                           "metatrader",
                                           " build 1 ",
                                           "started",
                                           "'99':\nlogin on",
                                           std::string(40, 'x'),
                                           "order #1 buy 0.10 EURUSD",
                                           "'5':",
                                           " ",
                                           "\f",
                                           "LOGIN ON",
                                           "Authorized On",
                                           "''",
                                           "x7",
                                           "7",
                                           "\r",
                                           "':"};
  std::mt19937 rng(77);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    int parts = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int k = 0; k < parts; ++k) text += pieces[rng() % pieces.size()];
    expectSameChoice(text);
    // A fatal failure only leaves expectSameChoice, so it is asked for here; otherwise one mistake
    // could print thousands of texts.
    if (HasFatalFailure()) return;
  }
}

TEST(FindActiveLogin, CountsLinesAcrossLongTexts) {
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    // The other lines contain quotes too, so they have to be rejected and still be counted. One
    // line is added per pass, which makes i the line index.
    text += i == 1234 ? "'42': login on Server\n" : "0\t10:00:00.000\tExpert\tsomething 'quoted'\n";
  }
  text += "MetaTrader 5 x64 build 3802 started\n";
  std::optional<WholeFileLogin> got = findActiveLogin(text);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->lineIndex, 1234);
  EXPECT_EQ(got->account, "42");
  EXPECT_FALSE(got->afterLastStart);
}

}  // namespace
}  // namespace tll
