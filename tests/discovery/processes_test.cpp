/*
 * Tests how running processes are chosen by name hint, argument hint and PID. The matching rule is
 * checked alone first, then through processesFromTable on CSV text, processesFromRows on
 * ready-made rows, and findProcesses, which gets its text from a fake tasklist. Results come out
 * by ascending PID with one entry per PID. Rows that cannot be read are left out, and the first
 * row's field count binds those after it.
 */
#include "discovery/processes.h"

#include <gtest/gtest.h>

#include <chrono>

#include <string>
#include <vector>

#include "tests/support/fake_tools.h"

namespace tll {
namespace {

constexpr std::chrono::milliseconds kToolTime = std::chrono::seconds(30);

// Hints are in lower case throughout this table; a padded or mixed-case hint is tested through
// Selection below. The .exe ending switches the rule: myterminal.exe fails for terminal.exe but
// matches the substring terminal. The argument hint is looked for in args alone, so /portable
// present only in the command does not count.
TEST(ProcessMatchesHint, Rules) {
  struct Case {
    std::string command, args, hint, argHint;
    bool matches;
  } cases[] = {
      {"terminal64.exe", "terminal64.exe", "", "", false},
      // A hint ending in .exe names the image exactly, or a path ending in it.
      {"terminal64.exe", "terminal64.exe", "terminal64.exe", "", true},
      {"Terminal64.EXE", "Terminal64.EXE", "terminal64.exe", "", true},
      {"  terminal64.exe\t", "", "terminal64.exe", "", true},
      {"terminal64.exe", "terminal64.exe", "terminal.exe", "", false},
      {"myterminal.exe", "myterminal.exe", "terminal.exe", "", false},
      {R"(C:\MT5\terminal64.exe)", "", "terminal64.exe", "", true},
      {"/opt/mt5/terminal64.exe", "", "terminal64.exe", "", true},
      {R"(C:\MT5\xterminal64.exe)", "", "terminal64.exe", "", false},
      {"terminal64.exe.bak", "", "terminal64.exe", "", false},
      // ... or any word of the arguments, quotes stripped from its ends.
      {"my terminal.exe", "my terminal.exe", "terminal.exe", "", true},
      {"x", R"(start "C:\MT4\terminal.exe" /portable)", "terminal.exe", "", true},
      {"x", R"(run '"'terminal.exe"'")", "terminal.exe", "", true},
      {"x", R"(run "terminal.exe-x")", "terminal.exe", "", false},
      {"x", "run terminal.exe", "terminal.exe", "", true},
      {"x", "run\u00a0terminal.exe", "terminal.exe", "", true},  // no-break space separates
      {"x", "", "terminal.exe", "", false},
      {"x", "\"\"", "terminal.exe", "", false},
      // Any other hint is a substring of the name or the arguments.
      {"terminal.exe", "terminal.exe", "terminal", "", true},
      {"terminal64.exe", "terminal64.exe", "terminal", "", true},
      {"myterminal.exe", "myterminal.exe", "terminal", "", true},
      {"MyTerminal.EXE", "", "terminal", "", true},
      {"x", "runs TERMINAL here", "terminal", "", true},
      {"notepad.exe", "notepad.exe", "terminal", "", false},
      {"terminal.exe", "terminal.exe", "exe", "", true},
      // The argument hint must occur in the lower-cased arguments.
      {"terminal64.exe", "terminal64.exe", "terminal", "64", true},
      {"terminal.exe", "terminal.exe", "terminal", "64", false},
      {"terminal.exe", "terminal.exe", "terminal", "/portable", false},
      {"terminal.exe", "terminal.exe /Portable", "terminal.exe", "/portable", true},
      {"terminal.exe /portable", "terminal.exe", "terminal.exe", "/portable", false},
      // Lower-casing is Unicode's.
      {"ТЕРМИНАЛ.exe", "", "терминал", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(processMatchesHint(c.command, c.args, c.hint, c.argHint), c.matches)
        << "command [" << c.command << "] args [" << c.args << "] hint [" << c.hint << "] argHint ["
        << c.argHint << "]";
  }
}

// A process listing as the tool prints it, one row per image and PID.
std::string listing(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string out;
  for (const auto& [image, pid] : rows) {
    // Nothing is escaped, so an image must not contain a quote. The comma in the last column sits
    // inside quotes and must not split it: each row has five fields.
    out += "\"" + image + "\",\"" + pid + "\",\"Console\",\"1\",\"120,456 K\"\r\n";
  }
  return out;
}

std::string describe(const std::vector<ProcessInfo>& found) {
  std::string out;
  for (const ProcessInfo& p : found) {
    out += (out.empty() ? "" : " ") + std::to_string(p.PID) + ":" + p.Name;
    // Args is shown only when it differs from Name, so an expected string without "(args" also
    // asserts that the two are equal.
    if (p.Args != p.Name) out += "(args " + p.Args + ")";
  }
  return out;
}

TEST(ProcessesFromTable, Selection) {
  // The PIDs are unsorted, and the expected order is numeric: sorted as text, 4312 would come
  // before 77 and 900.
  const std::string table = listing({{"System Idle Process", "0"},
                                     {"terminal.exe", "900"},
                                     {"terminal64.exe", "12"},
                                     {"myterminal.exe", "4312"},
                                     {"my terminal.exe", "77"},
                                     {"Terminal64.EXE", "13"}});
  // With no command line in the table, Args is the image name: " 64 " is trimmed and found in
  // terminal64.exe, while /portable is found nowhere. This also lets "my terminal.exe" match
  // terminal.exe by its second word. A PID narrows the hint's matches and does not replace them,
  // so 900 with terminal64.exe gives nothing.
  struct Case {
    std::string hint, argHint;
    std::optional<std::int64_t> pid;
    std::string expected;
  } cases[] = {
      {"", "", std::nullopt, ""},
      {" \t ", "", std::nullopt, ""},
      {" Terminal64.EXE ", "", std::nullopt, "12:terminal64.exe 13:Terminal64.EXE"},
      {"terminal.exe", "", std::nullopt, "77:my terminal.exe 900:terminal.exe"},
      {"terminal", "", std::nullopt,
       "12:terminal64.exe 13:Terminal64.EXE 77:my terminal.exe 900:terminal.exe "
       "4312:myterminal.exe"},
      {"terminal", " 64 ", std::nullopt, "12:terminal64.exe 13:Terminal64.EXE"},
      {"terminal", "/portable", std::nullopt, ""},
      {"terminal", "", 900, "900:terminal.exe"},
      {"terminal64.exe", "", 900, ""},
      {"terminal", "", 5, ""},
      {"notepad.exe", "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(processesFromTable(table, c.hint, c.argHint, c.pid)), c.expected)
        << "hint [" << c.hint << "] argHint [" << c.argHint << "]";
  }
}

// The last matching row wins, not the last row: for PID 12, terminal64.exe replaces terminal.exe,
// but notepad.exe fails the hint and so replaces nothing.
TEST(ProcessesFromTable, AscendingPIDsAndLastRowWins) {
  EXPECT_EQ(
      describe(processesFromTable(
          listing({{"terminal.exe", "900"}, {"terminal.exe", "12"}, {"terminal.exe", "4312"}}),
          "terminal.exe", "", std::nullopt)),
      "12:terminal.exe 900:terminal.exe 4312:terminal.exe");
  EXPECT_EQ(describe(processesFromTable(
                listing({{"terminal.exe", "12"}, {"terminal64.exe", "12"}, {"notepad.exe", "12"}}),
                "terminal", "", std::nullopt)),
            "12:terminal64.exe");
}

// After a one-field first row, the five-field row is refused, and the short row has no PID, so
// nothing is left. A first row whose first field has a quoting fault fixes no count, and the next
// row is read normally. PIDs are signed decimals: " +12 " gives 12 and 0812 gives 812, while 0x1F
// is no decimal and 99999999999999999999 does not fit in 64 bits.
TEST(ProcessesFromTable, SkipsRowsItCannotRead) {
  struct Case {
    const char* what;
    std::string table;
    std::string expected;
  } cases[] = {
      {"empty output", "", ""},
      {"tool message", "INFO: No tasks are running which match the specified criteria.\r\n", ""},
      {"PID not a decimal integer",
       listing({{"terminal.exe", "12"},
                {"terminal.exe", "0x1F"},
                {"terminal.exe", "1 2"},
                {"terminal.exe", ""},
                {"terminal.exe", "99999999999999999999"},
                {"terminal.exe", "900"}}),
       "12:terminal.exe 900:terminal.exe"},
      {"signs and spaces around the PID",
       listing({{" terminal.exe ", " +12 "}, {"terminal.exe", "-3"}}),
       "-3:terminal.exe 12:terminal.exe"},
      {"PID with leading zeros", listing({{"terminal.exe", "0812"}}), "812:terminal.exe"},
      {"row with one field, then five", "\"terminal.exe\"\r\n" + listing({{"terminal.exe", "12"}}),
       ""},
      {"five fields, then four and six",
       listing({{"terminal.exe", "12"}}) +
           "\"terminal.exe\",\"13\",\"Console\",\"1\"\r\n"
           "\"terminal.exe\",\"14\",\"Console\",\"1\",\"1 K\",\"x\"\r\n" +
           listing({{"terminal.exe", "15"}}),
       "12:terminal.exe 15:terminal.exe"},
      {"quoting fault",
       "\"terminal.exe\"x,\"13\",\"a\",\"b\",\"c\"\r\n" + listing({{"terminal.exe", "12"}}),
       "12:terminal.exe"},
      {"unquoted fields", "terminal.exe,12,Console,1,5 K\n", "12:terminal.exe"},
      {"without a final line end", "\"terminal.exe\",\"12\",\"Console\",\"1\",\"5 K\"",
       "12:terminal.exe"},
      {"name with a line break in quotes",
       "\"my\r\nterminal.exe\",\"12\",\"a\",\"b\",\"c\"\n" + listing({{"terminal.exe", "13"}}),
       "12:my\nterminal.exe 13:terminal.exe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(processesFromTable(c.table, "terminal", "", std::nullopt)), c.expected)
        << c.what;
  }
}

// The listing tool is run with the fixed arguments, once per call, and never for a blank hint.
// The native route's list goes through the same selection as the listing tool's rows.
TEST(ProcessesFromRows, SelectsLikeTheTable) {
  // The repeated 4312 row must collapse into one result, and the spaces around Terminal.EXE must
  // go while its capitals stay.
  const std::vector<ProcessRow> rows = {{4312, "terminal64.exe"}, {900, " Terminal.EXE "},
                                        {77, "other.exe"},        {4312, "terminal64.exe"},
                                        {12, "terminal64.exe"}};
  // Two columns are enough: the first row sets the field count, and the selection needs only image
  // and PID.
  const std::string table =
      "\"terminal64.exe\",\"4312\"\r\n\" Terminal.EXE \",\"900\"\r\n\"other.exe\",\"77\"\r\n"
      "\"terminal64.exe\",\"4312\"\r\n\"terminal64.exe\",\"12\"\r\n";
  for (std::optional<std::int64_t> pid : {std::optional<std::int64_t>(), std::optional<std::int64_t>(12)}) {
    for (const char* hint : {"terminal64.exe", "terminal.exe", "TERMINAL", " ", "other"}) {
      std::vector<std::int64_t> fromRows, fromTable;
      for (const auto& p : processesFromRows(rows, hint, "", pid)) fromRows.push_back(p.PID);
      for (const auto& p : processesFromTable(table, hint, "", pid)) fromTable.push_back(p.PID);
      EXPECT_EQ(fromRows, fromTable) << hint;
    }
  }
  const auto found = processesFromRows(rows, "terminal", "", std::nullopt);
  // ASSERT stops the test here, since with fewer than two results the indexing below would run
  // past the end. Of the five rows other.exe is dropped and the double merged, leaving 12, 900 and
  // 4312.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].PID, 12);
  EXPECT_EQ(found[1].Name, "Terminal.EXE");
}

TEST(FindProcesses, RunsTheListingTool) {
  testing::FakeTools tools({"tasklist"});
  tools.output("tasklist", listing({{"terminal.exe", "900"}, {"terminal64.exe", "12"}}), 1);

  EXPECT_EQ(describe(findProcesses("  ", "", std::nullopt, kToolTime)), "");
  // A blank hint must return before the tool is started, not merely filter everything out.
  EXPECT_TRUE(tools.calls("tasklist").empty());

  EXPECT_EQ(describe(findProcesses("terminal64.exe", "", std::nullopt, kToolTime)),
            "12:terminal64.exe");
  EXPECT_EQ(describe(findProcesses("terminal", "", 900, kToolTime)), "900:terminal.exe");
  const std::vector<std::string> listingArgs = {"/FO", "CSV", "/NH"};
  // Two runs for three calls: the blank hint adds none. The call with PID 900 uses the same
  // arguments, so the PID is applied to the listing afterwards and not passed to the tool.
  EXPECT_EQ(tools.calls("tasklist"),
            (std::vector<std::vector<std::string>>{listingArgs, listingArgs}));
}

// An absent tool gives an empty list, which by itself looks the same as no match.
TEST(FindProcesses, MissingToolGivesNothing) {
  testing::FakeTools none({});
  EXPECT_EQ(describe(findProcesses("terminal", "", std::nullopt, kToolTime)), "");
}

}  // namespace
}  // namespace tll
