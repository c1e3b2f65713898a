/*
 * Checks how a terminal's active trading account, and the session around it, is read from journal
 * files, and how processes are then chosen by that account. Small helpers build journal text line
 * by line, and the tests write it into a temporary folder in several encodings. The checks climb
 * in layers: one journal, a list of journals for one process, data folders found from an
 * executable's path, and last the selection among several processes. Expected accounts, dates and
 * builds come from the fixed lines of the helpers, so a changed time or build number there shifts
 * expectations further down.
 */
#include "identity/account_identity.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "identity/log_discovery.h"
#include "tests/support/journal_oracle.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace tll {
namespace {

using testing::logEvent;
using testing::parseActiveAccountFromMT4Log;
using testing::ScopedEnv;
using testing::TempDir;
using testing::utf16;
using testing::writeFile;

// Build 3802 and the CRLF ending are both relied on below. As a plain pointer it joins directly
// with a std::string, but two of them in a row need one wrapped first.
constexpr const char* kStart = "0\t09:00:00.000\tTerminal\tMetaTrader 5 x64 build 3802 started\r\n";

// The time is one second after kStart, and the session tests expect its hour, 9, as the login
// time.
std::string loginLine(const std::string& account) {
  return "0\t09:00:01.000\tNetwork\t'" + account + "': authorized on Broker-Demo\r\n";
}

// A journal: n filler lines, each with a quoted word that is no login.
std::string filler(int n) {
  std::string out;
  // Each line is 48 characters, so filler(500) puts 24,000 characters, or 48,000 bytes in UTF-16,
  // between a login and the end of its journal.
  for (int i = 0; i < n; ++i) out += "0\t09:00:02.000\tExpert\t'EA' loaded successfully\r\n";
  return out;
}

TEST(ParseActiveAccountFromMT4Log, ReadsJournalsInEveryEncoding) {
  TempDir tmp;
  // The login has a line before it and an unfinished one after it, so neither the first nor the
  // last line of the file can pass for the answer.
  const std::string text = "header\r\n" + std::string(kStart) + loginLine("5012345") + "tail";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The two flags of utf16 are little-endian order and a leading byte-order mark; without the mark
  // the order has to be told from the bytes themselves. In the last case \xE9 followed by a
  // carriage return is not valid UTF-8, yet the login must still be found.
  const Case cases[] = {
      {"utf16le-bom.log", utf16(text, true, true)},
      {"utf16be-bom.log", utf16(text, false, true)},
      {"utf16le.log", utf16(text, true, false)},
      {"utf16be.log", utf16(text, false, false)},
      {"utf8.log", text},
      {"latin1.log", "caf\xE9\r\n" + text},
  };
  for (const auto& c : cases) {
    const std::string path = tmp / c.name;
    writeFile(path, c.bytes);
    std::optional<logEvent> ev = parseActiveAccountFromMT4Log(path);
    ASSERT_TRUE(ev.has_value()) << c.name;
    EXPECT_EQ(ev->account, "5012345") << c.name;
    // Lines are split at the line feed alone, so the carriage return stays in the evidence.
    EXPECT_EQ(ev->line, "0\t09:00:01.000\tNetwork\t'5012345': authorized on Broker-Demo\r")
        << c.name;
    // Indexes count from zero: header 0, start 1, login 2. The Latin-1 case has one more line in
    // front, which makes it 3.
    EXPECT_EQ(ev->lineIndex, std::string(c.name) == "latin1.log" ? 3 : 2) << c.name;
    EXPECT_EQ(ev->logFile, path) << c.name;
    EXPECT_EQ(ev->source, "after_last_start") << c.name;
  }
}

TEST(ParseActiveAccountFromMT4Log, ChoosesTheLastLoginAndNamesItsSource) {
  TempDir tmp;
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> account;
    std::string source;
  };
  // A login counts as after the last start when there is no start line at all, but one on the
  // start line itself is only a fallback. The zero-byte text needs its length, 17, because a plain
  // C string would end at the zero; its literal is split since \0 directly followed by 3 would be
  // read as one octal escape.
  const Case cases[] = {
      {"no start line", loginLine("1") + loginLine("2"), "2", "after_last_start"},
      {"logins only before the last start", loginLine("1") + loginLine("2") + kStart, "2",
       "latest_login_fallback"},
      {"login after the last start", kStart + loginLine("1") + kStart + loginLine("3"), "3",
       "after_last_start"},
      {"start lines only", std::string(kStart) + kStart, std::nullopt, ""},
      {"login on the last start line", "'9': login on MetaTrader 4 build 1 started\n", "9",
       "latest_login_fallback"},
      {"zero bytes are removed before matching",
       std::string("'12\0"
                   "3': login on\n",
                   17),
       "123", "after_last_start"},
  };
  for (const auto& c : cases) {
    writeFile(tmp / "j.log", c.text);
    std::optional<logEvent> ev = parseActiveAccountFromMT4Log(tmp / "j.log");
    // Compares presence first, so that past the next line both optionals hold a value and can be
    // dereferenced.
    ASSERT_EQ(ev.has_value(), c.account.has_value()) << c.what;
    if (!ev) continue;
    EXPECT_EQ(ev->account, *c.account) << c.what;
    EXPECT_EQ(ev->source, c.source) << c.what;
  }
  EXPECT_FALSE(parseActiveAccountFromMT4Log(tmp / "missing.log").has_value());
  // A folder's path gives no result, just like a missing file.
  EXPECT_FALSE(parseActiveAccountFromMT4Log(tmp.path()).has_value());
}

TEST(IdentityFromLogFiles, TakesTheNewestFileWithALogin) {
  TempDir tmp;
  const std::string today = tmp / "20240102.log", yesterday = tmp / "20240101.log",
                    older = tmp / "20231231.log", quiet = tmp / "20240103.log";
  // Yesterday's journal is long and ends logged into 111; today's is short and switched to 222.
  writeFile(yesterday, utf16(kStart + loginLine("111") + filler(500), true, true));
  writeFile(today, kStart + filler(3) + loginLine("222"));
  writeFile(older, kStart + loginLine("333"));
  writeFile(quiet, kStart + filler(2));
  const ProcessInfo process{42, "terminal64.exe", "ignored"};

  // The list runs from newest to oldest. The first journal has no login and the second does not
  // exist, so both are passed over and 222 is taken ahead of 111 and 333.
  Identity id = identityFromLogFiles(process, {quiet, tmp / "gone.log", today, yesterday, older});
  EXPECT_EQ(id.PID, 42);
  EXPECT_EQ(id.ProcessName, "terminal64.exe");
  EXPECT_EQ(id.ActiveAccount, "222");
  EXPECT_EQ(id.LogFile, today);
  EXPECT_EQ(id.EvidenceLine, "0\t09:00:01.000\tNetwork\t'222': authorized on Broker-Demo\r");
  EXPECT_EQ(id.Source, "after_last_start");

  id = identityFromLogFiles(process, {quiet, yesterday});
  EXPECT_EQ(id.ActiveAccount, "111");

  id = identityFromLogFiles(process, {quiet, tmp / "gone.log"});
  EXPECT_FALSE(id.ActiveAccount.has_value());
  // Without a login the result still names a journal that was looked at, while account, evidence
  // and source stay empty.
  EXPECT_EQ(id.LogFile, quiet);
  EXPECT_FALSE(id.EvidenceLine.has_value());
  EXPECT_FALSE(id.Source.has_value());

  id = identityFromLogFiles(process, {});
  EXPECT_FALSE(id.LogFile.has_value());
  EXPECT_FALSE(id.ActiveAccount.has_value());
}

TEST(TerminalIdentityFromLogFiles, TakesTheBuildFromThePreviousDayWhenTheSessionStartedThen) {
  TempDir tmp;
  const std::string today = tmp / "logs/20260614.log", yesterday = tmp / "logs/20260613.log",
                    elsewhere = tmp / "other/20260614.log";
  const std::string ping =
      "0\t00:10:00.000\tNetwork\t'222': ping to current access point AP 3 is 12.5 ms\r\n";
  // The terminal started yesterday and logged in again after midnight.
  writeFile(today, utf16(filler(2) + loginLine("222") + ping, true, true));
  writeFile(
      yesterday,
      utf16(kStart + loginLine("222") + filler(300) +
                "0\t23:00:00.000\tTerminal\tMetaTrader 5 x64 build 3815 started\r\n" + filler(3),
            true, true));
  writeFile(elsewhere, kStart);
  const ProcessInfo process{42, "terminal64.exe", ""};
  // The journal from the other folder stands between the two days on purpose: taking the build
  // from simply the next file would give 3802 instead of 3815.
  const std::vector<std::string> files = {today, elsewhere, yesterday};

  TerminalIdentity t = terminalIdentityFromLogFiles(process, files);
  EXPECT_EQ(t.identity.ActiveAccount, identityFromLogFiles(process, files).ActiveAccount);
  EXPECT_EQ(t.identity.EvidenceLine, identityFromLogFiles(process, files).EvidenceLine);
  // Yesterday's journal has two start lines, 3802 and then 3815, and the later one counts.
  EXPECT_EQ(t.session.terminalBuild, 3815);
  EXPECT_EQ(t.session.accessPoint, "AP 3");
  EXPECT_EQ(t.session.pingMs, 12.5);
  ASSERT_TRUE(t.session.loggedInAt.has_value());
  // Folds the date into one number, 2026 * 10000 + 6 * 100 + 14 = 20260614. The login line holds
  // only a clock time; the expected day is the one in its journal's name.
  EXPECT_EQ(t.session.loggedInAt->year * 10000 + t.session.loggedInAt->month * 100 +
                t.session.loggedInAt->day,
            20260614);
  EXPECT_EQ(t.session.loggedInAt->hour, 9);

  // No start line in either file, or no older file: the build stays unknown.
  writeFile(yesterday, filler(3));
  // The list still holds the other folder's journal with its build 3802, so an empty build also
  // shows that it is not borrowed from there.
  EXPECT_FALSE(terminalIdentityFromLogFiles(process, files).session.terminalBuild.has_value());
  EXPECT_FALSE(terminalIdentityFromLogFiles(process, {today}).session.terminalBuild.has_value());
  // Today's own start line wins over yesterday's.
  writeFile(yesterday, kStart);
  writeFile(today, "0\t09:00:00.000\tTerminal\tMetaTrader 5 x64 build 4000 started\r\n" +
                       loginLine("222"));
  EXPECT_EQ(terminalIdentityFromLogFiles(process, files).session.terminalBuild, 4000);
  // Without a login line there is no session.
  writeFile(today, filler(1));
  writeFile(yesterday, filler(1));
  t = terminalIdentityFromLogFiles(process, files);
  EXPECT_FALSE(t.identity.ActiveAccount.has_value());
  EXPECT_FALSE(t.session.terminalBuild.has_value());
  EXPECT_FALSE(t.session.loggedInAt.has_value());
}

// A login in an older journal: that journal's lines after the login make the session; a newer
// journal without a login adds nothing to it.
TEST(TerminalIdentityFromLogFiles, ReadsTheSessionOfALoginInAnOlderJournal) {
  TempDir tmp;
  const std::string today = tmp / "logs/20260614.log", yesterday = tmp / "logs/20260613.log";
  // This newer journal has a ping but no login; AP 9 and 99.5 must not show up in the session.
  writeFile(today,
            utf16(filler(2) + "0\t00:10:00.000\tNetwork\t'222': ping to current access point "
                              "AP 9 is 99.5 ms\r\n",
                  true, true));
  writeFile(
      yesterday,
      utf16("0\t08:00:00.000\tTerminal\tMetaTrader 5 x64 build 3900 started\r\n" +
                loginLine("222") + filler(50) +
                "0\t22:00:00.000\tNetwork\t'222': ping to current access point AP 7 is "
                "40 ms\r\n0\t23:00:00.000\tNetwork\t'222': disconnected from Broker-Live\r\n" +
                filler(2),
            true, true));
  const ProcessInfo process{42, "terminal64.exe", ""};
  const TerminalIdentity t = terminalIdentityFromLogFiles(process, {today, yesterday});
  EXPECT_EQ(t.identity.LogFile, yesterday);
  EXPECT_EQ(t.identity.ActiveAccount, "222");
  // The start line stands before the login and still supplies the build.
  EXPECT_EQ(t.session.terminalBuild, 3900);
  EXPECT_EQ(t.session.accessPoint, "AP 7");
  EXPECT_EQ(t.session.pingMs, 40);
  ASSERT_TRUE(t.session.loggedInAt.has_value());
  // The day comes from the older journal, 20260613, not from the newest one in the list.
  EXPECT_EQ(t.session.loggedInAt->day, 13);
  ASSERT_TRUE(t.session.disconnectedAt.has_value());
  EXPECT_EQ(t.session.disconnectedAt->hour, 23);
}

// Two terminals of one user, each logged into its own account, each with its own data folder;
// the newest journal of terminal B is in its data folder, terminal A keeps a portable "logs"
// folder beside its executable as well.
TEST(ProcessAccountIdentity, TellsTwoTerminalsOfOneUserApart) {
  TempDir tmp;
  const std::string installA = tmp / "MT5 A", installB = tmp / "MT5 B";
  const std::string root = tmp / "Roaming/MetaQuotes/Terminal";
  // Points the data folder lookup into the temporary folder, so journals of the machine running
  // the test do not take part.
  ScopedEnv appdata("APPDATA", tmp / "Roaming");
  ScopedEnv localAppdata("LOCALAPPDATA", std::nullopt);
  writeFile(installA + "/terminal64.exe", "");
  writeFile(installB + "/terminal64.exe", "");
  // Terminal A's data folder is named after its install path, while B's has an arbitrary name and
  // is tied to its install by the path in origin.txt. The last arguments order the journals by
  // age: 1000 for A's portable one, 2000 for A's data folder, 3000 for B.
  writeFile(root + "/" + terminalDataFolderName(installA) + "/logs/20240102.log",
            utf16(kStart + loginLine("1001"), true, true), 2000);
  writeFile(root + "/B-DATA/origin.txt", utf16(installB, true, true));
  writeFile(root + "/B-DATA/logs/20240102.log", kStart + loginLine("2002"), 3000);
  writeFile(installA + "/logs/20240101.log", kStart + loginLine("1000"), 1000);

  const std::map<std::int64_t, windowsProcessMeta> details = {
      {11, {"x", installA + "/terminal64.exe"}}, {12, {"x", installB + "/terminal64.exe"}}};
  // Captured by reference and shared by all the calls below, so it has to outlive the lambda.
  DataFolderIndex folders;  // one lookup's
  const auto identify = [&details, &folders](const ProcessInfo& p) {
    return processAccountIdentity(p, details.at(p.PID), folders);
  };
  const std::vector<ProcessInfo> processes = {{11, "terminal64.exe", ""},
                                              {12, "terminal64.exe", ""}};

  AccountSelection sel = selectProcessesWith(processes, "2002", true, identify);
  ASSERT_FALSE(sel.error.has_value());
  ASSERT_EQ(sel.selected.size(), 1u);
  EXPECT_EQ(sel.selected[0].PID, 12);
  // Identities are reported for both processes, including the one that was not selected.
  ASSERT_EQ(sel.identities.size(), 2u);
  EXPECT_EQ(sel.identities[0].ActiveAccount, "1001");
  EXPECT_EQ(sel.identities[1].ActiveAccount, "2002");
  EXPECT_EQ(sel.identities[1].LogFile, root + "/B-DATA/logs/20240102.log");

  sel = selectProcessesWith(processes, "1001", true, identify);
  ASSERT_EQ(sel.selected.size(), 1u);
  EXPECT_EQ(sel.selected[0].PID, 11);

  // A process the system says nothing about reads every data folder: the newest journal wins.
  EXPECT_EQ(processAccountIdentity({13, "terminal64.exe", ""}, {}, folders).ActiveAccount, "2002");
  const TerminalIdentity withSession =
      processIdentityWithSession({12, "terminal64.exe", ""}, details.at(12), folders);
  EXPECT_EQ(withSession.identity.ActiveAccount, "2002");
  EXPECT_EQ(withSession.session.terminalBuild, 3802);
}

Identity identityWith(std::int64_t pid, std::optional<std::string> account) {
  Identity id;
  id.PID = pid;
  id.ProcessName = "terminal.exe";
  id.ActiveAccount = std::move(account);
  return id;
}

TEST(SelectProcessesWith, SelectsOrExplains) {
  const std::vector<ProcessInfo> processes = {
      {1, "terminal.exe", ""}, {2, "terminal.exe", ""}, {3, "terminal.exe", ""}};
  auto source = [](std::map<std::int64_t, std::optional<std::string>> accounts) {
    // The map is captured by copy because the parameter is gone once source returns. A process id
    // missing from the map would throw from at().
    return [accounts](const ProcessInfo& p) { return identityWith(p.PID, accounts.at(p.PID)); };
  };
  struct Case {
    const char* what;
    std::map<std::int64_t, std::optional<std::string>> accounts;
    std::string requested;
    bool strict;
    std::vector<std::int64_t> selected;
    std::string reason;
    std::optional<std::vector<std::string>> active;
  };
  // An empty reason means no error is expected. With at least one account read, a failed strict
  // request is account_not_active and lists the accounts once each in byte order, so "100"
  // precedes "99"; with none read it is account_unverified and the list is absent, not empty.
  // Requested text is compared untrimmed.
  const Case cases[] = {
      {"two of three match", {{1, "5"}, {2, "6"}, {3, "5"}}, "5", true, {1, 3}, "", {}},
      {"not strict keeps all",
       {{1, "7"}, {2, std::nullopt}, {3, "8"}},
       "5",
       false,
       {1, 2, 3},
       "",
       {}},
      {"other accounts active",
       {{1, "99"}, {2, "100"}, {3, "99"}},
       "5",
       true,
       {},
       "account_not_active",
       std::vector<std::string>{"100", "99"}},
      {"no account read",
       {{1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt}},
       "5",
       true,
       {},
       "account_unverified",
       std::nullopt},
      {"a leading space never matches",
       {{1, "5"}, {2, std::nullopt}, {3, std::nullopt}},
       " 5",
       true,
       {},
       "account_not_active",
       std::vector<std::string>{"5"}},
  };
  for (const auto& c : cases) {
    AccountSelection sel =
        selectProcessesWith(processes, c.requested, c.strict, source(c.accounts));
    std::vector<std::int64_t> pids;
    for (const auto& p : sel.selected) pids.push_back(p.PID);
    EXPECT_EQ(pids, c.selected) << c.what;
    ASSERT_EQ(sel.identities.size(), 3u) << c.what;
    // Identities keep the order of the processes, whose ids run from 1 to 3.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sel.identities[i].PID, i + 1) << c.what;
    ASSERT_EQ(sel.error.has_value(), !c.reason.empty()) << c.what;
    if (!sel.error) continue;
    EXPECT_EQ(sel.error->Reason, c.reason) << c.what;
    EXPECT_EQ(sel.error->ActiveAccounts, c.active) << c.what;
  }
  // With no processes the lookup is not called, so the empty map does no harm, and the outcome
  // equals that of no account read.
  AccountSelection none = selectProcessesWith({}, "5", true, source({}));
  ASSERT_TRUE(none.error.has_value());
  EXPECT_EQ(none.error->Reason, "account_unverified");
  EXPECT_TRUE(none.identities.empty());
}

TEST(UniqueStrings, KeepsEachTextOnceInByteOrder) {
  // The order is by unsigned byte, not by number or language: "100" comes before "5", and the
  // two-byte letter starting with 0xC3 comes after "z", 0x7A. The empty text is kept and sorts
  // first.
  EXPECT_EQ(uniqueStrings({"99", "100", "99", "5", "50", "", "\xC3\xA9", "z"}),
            (std::vector<std::string>{"", "100", "5", "50", "99", "z", "\xC3\xA9"}));
  EXPECT_TRUE(uniqueStrings({}).empty());
}

}  // namespace
}  // namespace tll
