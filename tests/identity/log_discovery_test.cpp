/*
 * Checks the way from a terminal process to its journal files. A process's command line,
 * executable path and profile folders give a set of candidate log folders, and the log files in
 * them are listed newest first. The tests run on real folders in a temporary directory, with
 * APPDATA and LOCALAPPDATA pointed at it, since the data folders are looked up below those two. A
 * DataFolderIndex carries what was read from disk through one lookup, so a test that changes the
 * disk needs a new index to see the change.
 */
#include "identity/log_discovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "identity/md5.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"
#include "util/system.h"
#include "util/text.h"

namespace tll {
namespace {

using testing::makeDirs;
using testing::ScopedEnv;
using testing::TempDir;
using testing::utf16;
using testing::writeFile;

// The candidate folders with a fresh index, as a lookup of its own would have.
std::set<std::string> dirsOf(const windowsProcessMeta& meta) {
  // Made anew in each call: a shared index would keep answering with folders seen under an earlier
  // environment.
  DataFolderIndex folders;
  return candidateLogDirs(meta, folders);
}

TEST(SanitizeWindowsPath, StripsWhiteSpaceThenQuotesThenCleans) {
  struct Case {
    const char* value;
    const char* path;
  };
  // Each step runs once and in this order. In '"/a"' the double quotes are not outermost when
  // their turn comes, so they survive the removal of the single ones. An empty result stays empty
  // and does not become ".", and backslashes are left alone.
  const Case cases[] = {
      {"  \"/opt/mt\"  ", "/opt/mt"},
      {"\"'/a/b'\"", "/a/b"},
      {"'\"/a\"'", "\"/a\""},  // single quotes go after double quotes
      {"\"\"", ""},
      {"\"''\"", ""},
      {"   ", ""},
      {"\" /a \"", " /a "},  // no trimming after the quotes are gone
      {"/a//b/./c/../d/", "/a/b/d"},
      {"D:\\MT", "D:\\MT"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeWindowsPath(c.value), c.path) << c.value;
}

TEST(WindowsArgPath, PrefersTheColonFormThenTheLeftmost) {
  struct Case {
    const char* commandLine;
    const char* argName;
    const char* path;
  };
  // The colon form wins even when it stands further right, as with D:\B in the third row. An empty
  // colon value is still a find: it ends the search and the later switch is not tried. For the
  // unterminated "C:\a b the value stops at the space and then loses its leading quote, which
  // leaves C:\a. The name is trimmed and compared without regard to letter case.
  const Case cases[] = {
      {R"("C:\MT\terminal64.exe" /portable /DataPath:D:\MT)", "datapath", R"(D:\MT)"},
      {R"(terminal.exe /datapath:"D:\My Data\MT4")", "datapath", R"(D:\My Data\MT4)"},
      {R"(t.exe /datapath D:\A /datapath:D:\B)", "datapath", R"(D:\B)"},
      {R"(t.exe /datapath:D:\A /datapath:D:\B)", "datapath", R"(D:\A)"},
      {R"(t.exe /datapath D:\A /datapath D:\B)", "datapath", R"(D:\A)"},
      {R"("t.exe" "/datapath:D:\x")", "datapath", R"(D:\x)"},
      {R"(t.exe /datapath:"" /datapath:D:\later)", "datapath", ""},
      {R"(t.exe /datapath: D:\x)", "datapath", ""},
      {R"(t.exe /config:x.ini /datapath D:\A)", "datapath", R"(D:\A)"},
      {R"(t.exe /config:x.ini)", "datapath", ""},
      {R"(t.exe /CONFIG:x.ini)", " Config ", "x.ini"},
      {R"(t.exe /datapath:"C:\a b)", "datapath", R"(C:\a)"},
      {"", "datapath", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowsArgPath(c.commandLine, c.argName), c.path) << c.commandLine;
  }
}

TEST(TerminalDataFolderName, IsTheDigestOfTheUpperCasePath) {
  // Both spellings must give one name, because Windows paths do not differ by letter case.
  EXPECT_EQ(terminalDataFolderName(R"(C:\Program Files\MetaTrader 5)"),
            "D0E8209F77C8CF37AD8BF550E51FF075");
  EXPECT_EQ(terminalDataFolderName(R"(c:\program files\metatrader 5)"),
            "D0E8209F77C8CF37AD8BF550E51FF075");
  EXPECT_NE(terminalDataFolderName(R"(C:\Program Files\MetaTrader 4)"),
            terminalDataFolderName(R"(C:\Program Files\MetaTrader 5)"));
}

// A user profile with two terminals installed: A's data folder is named by its digest, B's is
// found through origin.txt (written in UTF-16 with a byte-order mark, as terminals write it).
struct TwoTerminals {
  // Has to stay the first member: the paths below are built from it, and members are initialised
  // in the order of declaration.
  TempDir tmp;
  std::string installA = tmp / "Programs/MetaTrader 5 A";
  std::string installB = tmp / "Programs/MetaTrader 5 B";
  std::string roaming = tmp / "Roaming";
  std::string local = tmp / "Local";
  std::string rootRoaming = roaming + "/MetaQuotes/Terminal";
  std::string rootLocal = local + "/MetaQuotes/Terminal";
  std::string dataA = rootRoaming + "/" + terminalDataFolderName(installA);
  // Has the shape of a digest but is not the one of installB, so nothing except origin.txt ties
  // this folder to its installation.
  std::string dataB = rootRoaming + "/0123456789ABCDEF0123456789ABCDEF";
  // The lower-case name checks that a digest is recognised in either letter case.
  std::string dataALocal = rootLocal + "/" + toLower(terminalDataFolderName(installA));
  std::string common = rootRoaming + "/Common";

  TwoTerminals() {
    // dataALocal and common get no logs folder, and neither installation has one. The tests still
    // expect their "/logs" paths, because a candidate need not exist; missing folders are skipped
    // later, when files are collected.
    for (const auto& d :
         {installA, installB, dataA + "/logs", dataB + "/logs", common, dataALocal}) {
      makeDirs(d);
    }
    // Upper case and a line end, unlike installB itself, so the comparison has to ignore both.
    writeFile(dataB + "/origin.txt", utf16(toUpperAscii(installB) + "\r\n", true, true));
    // A plain file among the data folders, which must not turn up as a candidate.
    writeFile(rootRoaming + "/not-a-folder.txt", "x");
  }
  static std::string toUpperAscii(std::string s) {
    // The cast to unsigned char is needed: std::toupper is undefined for negative values other
    // than EOF, which a char above 0x7F can be.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
};

TEST(CandidateLogDirs, TakeOnlyTheDataFoldersOfTheProcesssInstallation) {
  TwoTerminals t;
  ScopedEnv appdata("APPDATA", t.roaming);
  // The blanks check that the variable is trimmed before it is used as a folder.
  ScopedEnv localAppdata("LOCALAPPDATA", "  " + t.local + "  ");

  // Four sources in one process: the folder of the executable, the /datapath switch, and the data
  // folder named by the digest under each of the two roots. B's folder and Common must stay out.
  windowsProcessMeta a{"\"" + t.installA + "/terminal64.exe\" /datapath:/srv/mt-a",
                       t.installA + "/terminal64.exe"};
  EXPECT_EQ(dirsOf(a),
            (std::set<std::string>{t.installA + "/logs", "/srv/mt-a/logs", t.dataA + "/logs",
                                   t.dataALocal + "/logs"}));

  // No command line here; quotes and blanks around the executable path must not get into the
  // folder name.
  windowsProcessMeta b{"", "  \"" + t.installB + "/terminal64.exe\" "};
  EXPECT_EQ(dirsOf(b), (std::set<std::string>{t.installB + "/logs", t.dataB + "/logs"}));

  // Without an executable path every data folder stays a candidate.
  EXPECT_EQ(dirsOf(windowsProcessMeta{}),
            (std::set<std::string>{t.dataA + "/logs", t.dataB + "/logs", t.common + "/logs",
                                   t.dataALocal + "/logs"}));
  // A switch alone does not say which installation runs, so its folder is added to the four data
  // folders, which makes five.
  windowsProcessMeta onlySwitch{"t.exe /datapath \"/srv/x y\"", ""};
  EXPECT_EQ(dirsOf(onlySwitch).count("/srv/x y/logs"), 1u);
  EXPECT_EQ(dirsOf(onlySwitch).size(), 5u);
}

TEST(CandidateLogDirs, SearchesEachRootOnItsOwn) {
  TwoTerminals t;
  {
    ScopedEnv appdata("APPDATA", std::nullopt);
    ScopedEnv localAppdata("LOCALAPPDATA", t.local);
    EXPECT_EQ(dirsOf({}), (std::set<std::string>{t.dataALocal + "/logs"}));
  }
  {
    ScopedEnv appdata("APPDATA", t.roaming);
    // A blank value counts as no folder at all, which leaves the three under Roaming: A's, B's and
    // Common.
    ScopedEnv localAppdata("LOCALAPPDATA", " ");
    EXPECT_EQ(dirsOf({}).size(), 3u);
  }
  {
    // A root that does not exist yields no candidates and no error.
    ScopedEnv appdata("APPDATA", t.tmp / "missing");
    ScopedEnv localAppdata("LOCALAPPDATA", std::nullopt);
    EXPECT_TRUE(dirsOf({}).empty());
  }
}

// A terminal of another user, or started with other profile variables: its own APPDATA and
// LOCALAPPDATA, read from its environment, are searched besides the service's, each folder once.
TEST(CandidateLogDirs, AddsTheProcesssOwnProfileFolders) {
  TwoTerminals t;
  // Points at a folder that does not exist, so whatever data folders are found come from the
  // process's own variables.
  ScopedEnv appdata("APPDATA", t.tmp / "service-profile");
  ScopedEnv localAppdata("LOCALAPPDATA", std::nullopt);
  windowsProcessMeta own{"", t.installA + "/terminal64.exe", " " + t.roaming + " ", t.local};
  EXPECT_EQ(dirsOf(own), (std::set<std::string>{t.installA + "/logs", t.dataA + "/logs",
                                                          t.dataALocal + "/logs"}));
  // Both variables name the same folder, one with a trailing slash. The paths have to be cleaned
  // first, or the set would hold each folder under two spellings.
  windowsProcessMeta unknownExe{"", "", t.roaming, t.roaming + "/"};
  EXPECT_EQ(dirsOf(unknownExe),
            (std::set<std::string>{t.dataA + "/logs", t.dataB + "/logs", t.common + "/logs"}));
}

// One lookup lists the terminal roots and reads each origin.txt once for all its processes:
// what changes on disk during the lookup is not seen by it, and is seen by the next lookup.
TEST(CandidateLogDirs, OneLookupListsAndReadsTheDataFoldersOnce) {
  TwoTerminals t;
  ScopedEnv appdata("APPDATA", t.roaming);
  ScopedEnv localAppdata("LOCALAPPDATA", std::nullopt);
  const windowsProcessMeta a{"", t.installA + "/terminal64.exe"};
  const windowsProcessMeta b{"", t.installB + "/terminal64.exe"};
  const std::string dataC = t.rootRoaming + "/Added";

  DataFolderIndex lookup;
  // Has to come before the changes on disk: this call fills the index that the next two calls are
  // answered from.
  EXPECT_EQ(candidateLogDirs(b, lookup),
            (std::set<std::string>{t.installB + "/logs", t.dataB + "/logs"}));
  std::filesystem::remove(t.dataB + "/origin.txt");
  makeDirs(dataC);
  // Names A's installation, so a lookup that saw this folder would add it to A's candidates.
  writeFile(dataC + "/origin.txt", t.installA);
  EXPECT_EQ(candidateLogDirs(b, lookup),
            (std::set<std::string>{t.installB + "/logs", t.dataB + "/logs"}));
  EXPECT_EQ(candidateLogDirs(a, lookup),
            (std::set<std::string>{t.installA + "/logs", t.dataA + "/logs"}));

  // A new index reads the disk again: B has lost the file that tied it to its data folder, and A
  // gains the added one.
  DataFolderIndex next;
  EXPECT_EQ(candidateLogDirs(b, next), (std::set<std::string>{t.installB + "/logs"}));
  EXPECT_EQ(candidateLogDirs(a, next),
            (std::set<std::string>{t.installA + "/logs", t.dataA + "/logs", dataC + "/logs"}));
}

TEST(DataFolderBelongsTo, AcceptsTheDigestOrTheOriginFile) {
  TwoTerminals t;
  EXPECT_TRUE(dataFolderBelongsTo(t.dataA, terminalDataFolderName(t.installA), t.installA));
  EXPECT_TRUE(
      dataFolderBelongsTo(t.dataALocal, toLower(terminalDataFolderName(t.installA)), t.installA));
  EXPECT_TRUE(dataFolderBelongsTo(t.dataB, "0123456789ABCDEF0123456789ABCDEF", t.installB));
  // The origin file is there but names the other installation; in the next check there is neither
  // a digest nor an origin file.
  EXPECT_FALSE(dataFolderBelongsTo(t.dataB, "0123456789ABCDEF0123456789ABCDEF", t.installA));
  EXPECT_FALSE(dataFolderBelongsTo(t.common, "Common", t.installA));
  // origin.txt in plain text with a trailing separator names the same folder.
  writeFile(t.common + "/origin.txt", t.installA + "/\n");
  EXPECT_TRUE(dataFolderBelongsTo(t.common, "Common", t.installA));
  // One larger than kMaxOriginFile names nothing, however it would read; one at the limit is
  // read.
  const std::string named = t.installA + "\r\n";
  // The blanks fill the file to exactly kMaxOriginFile bytes. They follow the path and its line
  // end and must not become part of the name. One more blank below tips it over the limit.
  writeFile(t.common + "/origin.txt", named + std::string(kMaxOriginFile - named.size(), ' '));
  EXPECT_TRUE(dataFolderBelongsTo(t.common, "Common", t.installA));
  writeFile(t.common + "/origin.txt", named + std::string(kMaxOriginFile - named.size() + 1, ' '));
  EXPECT_FALSE(dataFolderBelongsTo(t.common, "Common", t.installA));
}

TEST(CollectLogFilesFromDirs, ListsLogFilesNewestFirst) {
  TempDir tmp;
  const std::string one = tmp / "one", two = tmp / "two";
  // The last argument is the write time. The two files that must be left out for their ending get
  // the newest one, 400, so they would head the list if they slipped through.
  writeFile(one + "/a.log", "", 100);
  writeFile(one + "/B.LOG", "", 300);
  writeFile(one + "/f.Log", "", 200);
  writeFile(one + "/c.log.bak", "", 400);
  writeFile(one + "/d.txt", "", 400);
  writeFile(one + "/.log", "", 50);
  // A folder with a fitting name, which is not a log file.
  makeDirs(one + "/e.log");
  writeFile(two + "/g.log", "", 250);
  ASSERT_EQ(::symlink(one.c_str(), (tmp / "alias").c_str()), 0);

  // The padded entry is the first folder again once trimmed and must not double its files. The
  // missing and the blank ones are passed over.
  const std::set<std::string> dirs = {one, " " + one + " ", two, tmp / "missing", "  ", ""};
  // By write time: 300, 250, 200, 100, 50. The order runs across both folders, and a file named
  // just ".log" counts.
  const std::vector<std::string> all = {one + "/B.LOG", two + "/g.log", one + "/f.Log",
                                        one + "/a.log", one + "/.log"};
  // Zero and negative limits mean no limit; a limit above the number of files changes nothing.
  EXPECT_EQ(collectLogFilesFromDirs(dirs, 0), all);
  EXPECT_EQ(collectLogFilesFromDirs(dirs, -1), all);
  EXPECT_EQ(collectLogFilesFromDirs(dirs, 2), (std::vector<std::string>{all[0], all[1]}));
  EXPECT_EQ(collectLogFilesFromDirs(dirs, 120), all);

  // The same folder reached under another path is listed again, and its files appear twice.
  std::vector<std::string> twice = collectLogFilesFromDirs({one, tmp / "alias"}, 0);
  // Four files in the folder, each under two paths.
  EXPECT_EQ(twice.size(), 8u);
  EXPECT_EQ(std::count(twice.begin(), twice.end(), tmp / "alias/B.LOG"), 1);
}

TEST(CollectLogFilesFromDirs, KeepsTheNewestAndBreaksTiesByName) {
  TempDir tmp;
  // Write times rise with the names, from 1000 to 1129. Keeping 120 of 130 drops the ten oldest,
  // so the list runs from 10129 down to 10010.
  for (int i = 0; i < 130; ++i) {
    writeFile(tmp / ("logs/" + std::to_string(10000 + i) + ".log"), "", 1000 + i);
  }
  writeFile(tmp / "ties/20240101.log", "", 5);
  writeFile(tmp / "ties/20240102.log", "", 5);
  std::vector<std::string> newest = collectLogFilesFromDirs({tmp / "logs"}, kMaxLogFiles);
  ASSERT_EQ(newest.size(), 120u);
  EXPECT_EQ(newest.front(), tmp / "logs/10129.log");
  EXPECT_EQ(newest.back(), tmp / "logs/10010.log");
  // With equal write times the greater name comes first, which for names made of dates is the
  // later day.
  EXPECT_EQ(collectLogFilesFromDirs({tmp / "ties"}, 0),
            (std::vector<std::string>{tmp / "ties/20240102.log", tmp / "ties/20240101.log"}));
}

// A folder listed again while its entries stay as they were is not read again; a journal made,
// removed or renamed in it changes the folder and shows at the next look.
TEST(CollectLogFilesFromDirs, ListsAgainWhenTheFolderChanges) {
  TempDir tmp;
  const std::string logs = tmp / "logs";
  writeFile(logs + "/20260101.log", "", 10);
  writeFile(logs + "/20260102.log", "", 20);
  // Gives bare names in sorted order, so these checks concern which files are listed, not their
  // order by time.
  const auto names = [&] {
    std::vector<std::string> out;
    for (const std::string& path : collectLogFilesFromDirs({logs}, 0)) {
      out.push_back(path.substr(logs.size() + 1));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  using Names = std::vector<std::string>;
  // Long enough for the folder's last change to count as settled, so its listing is kept.
  std::this_thread::sleep_for(std::chrono::seconds(kSettledWriteSeconds) +
                              std::chrono::milliseconds(200));
  EXPECT_EQ(names(), (Names{"20260101.log", "20260102.log"}));
  // The folder has not changed since the line above, so a kept listing may answer here and has to
  // give the same names.
  EXPECT_EQ(names(), (Names{"20260101.log", "20260102.log"}));
  writeFile(logs + "/20260103.log", "", 30);
  EXPECT_EQ(names(), (Names{"20260101.log", "20260102.log", "20260103.log"}));
  // A rename leaves the number of entries at three, so a count of them would not reveal it.
  ASSERT_EQ(::rename((logs + "/20260101.log").c_str(), (logs + "/20251231.log").c_str()), 0);
  EXPECT_EQ(names(), (Names{"20251231.log", "20260102.log", "20260103.log"}));
  ASSERT_EQ(::unlink((logs + "/20260102.log").c_str()), 0);
  EXPECT_EQ(names(), (Names{"20251231.log", "20260103.log"}));
  // Setting the folder's write time back does not hide a new journal.
  struct stat st {};
  // Taken before the new journal is made, to have the old times to put back.
  ASSERT_EQ(::stat(logs.c_str(), &st), 0);
  writeFile(logs + "/20260104.log", "", 40);
  // utimensat expects the access time first and the write time second.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  // The folder's write time is now the one from before the journal was made. Its status change
  // time has still moved on, as utimensat cannot set that one.
  ASSERT_EQ(::utimensat(AT_FDCWD, logs.c_str(), times, 0), 0);
  EXPECT_EQ(names(), (Names{"20251231.log", "20260103.log", "20260104.log"}));
}

TEST(DetectLogFilesForProcess, CombinesDetailsAndDataFolders) {
  TwoTerminals t;
  ScopedEnv appdata("APPDATA", t.roaming);
  ScopedEnv localAppdata("LOCALAPPDATA", std::nullopt);
  writeFile(t.dataA + "/logs/20240101.log", "a", 100);
  // Newer than A's journal, yet it must be missing from the result: its folder belongs to the
  // other installation.
  writeFile(t.dataB + "/logs/20240102.log", "b", 200);
  writeFile(t.installA + "/logs/20240103.log", "p", 300);
  DataFolderIndex folders;
  EXPECT_EQ(detectLogFilesForProcess({"", t.installA + "/terminal64.exe"}, folders),
            (std::vector<std::string>{t.installA + "/logs/20240103.log",
                                      t.dataA + "/logs/20240101.log"}));
}

}  // namespace
}  // namespace tll
