/*
 * Checks the Windows and POSIX program searches against tables of cases, with files and
 * environment supplied by each row. The probe made from the fake file system is what the search
 * sees of the disk, and its outcome is flattened to one string for comparison. Unless the
 * environment leaves the working directory out, a program there that is not the file found on PATH
 * makes the search refuse, as does a relative entry that holds the program.
 */
#include "discovery/executable_search.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace tll {
namespace {

using Outcome = ExecutableSearch::Outcome;

// A file system given as a set of program paths; `alias` maps a path to the file it really is
// (two names of one file). Paths are compared as written, case included.
struct FakeFiles {
  // Membership is by exact text, so a relative entry is listed as the search joins it:
  // bin\tool.exe for the entry bin, with no working directory put in front.
  std::set<std::string> programs;
  std::map<std::string, std::string> alias;

  // Both functions capture this, so the probe must not outlive the FakeFiles it came from; the
  // test loops use it within one expression while the case is alive.
  ExecutableProbe probe() const {
    return {
        [this](const std::string& path) { return programs.count(path) > 0; },
        [this](const std::string& a, const std::string& b) { return identity(a) == identity(b); },
    };
  }
  // One lookup, not a chain: an alias of an alias is not followed. With C:\svc\tasklist.exe mapped
  // to the System32 path, both paths give the System32 path and count as one file; without that
  // entry each path stands for itself and they differ.
  std::string identity(const std::string& path) const {
    auto it = alias.find(path);
    return it == alias.end() ? path : it->second;
  }
};

std::string describe(const ExecutableSearch& s) {
  switch (s.outcome) {
    case Outcome::found:
      return "found " + s.path;
    case Outcome::notFound:
      return "not found";
    case Outcome::refused:
      return "refused";
  }
  return "?";
}

struct Case {
  const char* what;
  std::string name;
  FakeFiles files;
  SearchEnvironment env;
  std::string expected;  // as describe() writes it
};

const char* const kSys = R"(C:\Windows\System32)";

// Takes the working directory before PATHEXT, while SearchEnvironment holds them the other way
// round; both accept the same strings, so a swap would compile. PATH is set in each result, which
// is why the unset PATH row builds its environment directly.
SearchEnvironment winEnv(std::string path, std::string cwd = R"(C:\svc)",
                         std::optional<std::string> pathExt = ".COM;.EXE;.BAT;.CMD",
                         bool noCwd = false) {
  return {std::move(path), std::move(pathExt), std::move(cwd), noCwd};
}

TEST(WindowsExecutableSearch, Rules) {
  const std::string sysTasklist = std::string(kSys) + R"(\tasklist.exe)";
  // PATHEXT is mostly given in capitals while the fake holds tool.exe and compares letter case, so
  // those rows pass only when extensions are lower-cased before joining. A name that brings its
  // own extension keeps its case, as in tool.BAT, and must still be recognised as a batch file.
  Case cases[] = {
      {"first entry that holds it",
       "tasklist",
       {{sysTasklist}, {}},
       winEnv(R"(C:\Tools;)" + std::string(kSys)),
       "found " + sysTasklist},
      {"entry with a trailing separator",
       "tasklist",
       {{sysTasklist}, {}},
       winEnv(std::string(kSys) + "\\"),
       "found " + sysTasklist},
      {"nowhere", "tasklist", {{}, {}}, winEnv(kSys), "not found"},
      {"unset PATH",
       "tasklist",
       {{sysTasklist}, {}},
       {std::nullopt, ".EXE", R"(C:\svc)", false},
       "not found"},
      {"PATHEXT order decides",
       "tool",
       {{R"(C:\t\tool.com)", R"(C:\t\tool.exe)"}, {}},
       winEnv(R"(C:\t)", R"(C:\svc)", ".EXE;.COM"),
       R"(found C:\t\tool.exe)"},
      {"PATHEXT entries without dot, empty ones skipped",
       "tool",
       {{R"(C:\t\tool.exe)"}, {}},
       winEnv(R"(C:\t)", R"(C:\svc)", ";EXE;;"),
       R"(found C:\t\tool.exe)"},
      {"an extension of our own",
       "tasklist",
       {{R"(C:\t\tasklist.tool)"}, {}},
       winEnv(R"(C:\t)", R"(C:\svc)", ".TOOL"),
       R"(found C:\t\tasklist.tool)"},
      {"unset PATHEXT tries .com .exe .bat .cmd",
       "tool",
       {{R"(C:\t\tool.exe)"}, {}},
       winEnv(R"(C:\t)", R"(C:\svc)", std::nullopt),
       R"(found C:\t\tool.exe)"},
      {"no extension without PATHEXT match",
       "tool",
       {{R"(C:\t\tool)"}, {}},
       winEnv(R"(C:\t)", R"(C:\svc)", ".EXE"),
       "not found"},
      {"a name with an extension is tried as it is",
       "tool.exe",
       {{R"(C:\t\tool.exe)"}, {}},
       winEnv(R"(C:\t)", R"(C:\svc)", ".COM"),
       R"(found C:\t\tool.exe)"},
      {"quoted entry may hold a semicolon",
       "tool",
       {{R"(C:\a;b\tool.exe)"}, {}},
       winEnv(R"("C:\a;b";C:\t)"),
       R"(found C:\a;b\tool.exe)"},
      {"empty entries are skipped",
       "tool",
       {{R"(C:\t\tool.exe)"}, {}},
       winEnv(R"(;;C:\t;)"),
       R"(found C:\t\tool.exe)"},
      {"UNC entry",
       "tool",
       {{R"(\\host\share\tool.exe)"}, {}},
       winEnv(R"(\\host\share)"),
       R"(found \\host\share\tool.exe)"},
      // The working directory never supplies the program.
      {"only in the working directory",
       "tasklist",
       {{R"(C:\svc\tasklist.exe)"}, {}},
       winEnv(kSys),
       "refused"},
      {"a different one in the working directory",
       "tasklist",
       {{R"(C:\svc\tasklist.exe)", sysTasklist}, {}},
       winEnv(kSys),
       "refused"},
      {"a different one, by another extension",
       "tasklist",
       {{R"(C:\svc\tasklist.com)", sysTasklist}, {}},
       winEnv(kSys),
       "refused"},
      {"the same file through the working directory",
       "tasklist",
       {{R"(C:\svc\tasklist.exe)", sysTasklist}, {{R"(C:\svc\tasklist.exe)", sysTasklist}}},
       winEnv(kSys),
       "found " + sysTasklist},
      {"working directory left out",
       "tasklist",
       {{R"(C:\svc\tasklist.exe)", sysTasklist}, {}},
       winEnv(kSys, R"(C:\svc)", ".EXE", true),
       "found " + sysTasklist},
      {"left out, and only there",
       "tasklist",
       {{R"(C:\svc\tasklist.exe)"}, {}},
       winEnv(kSys, R"(C:\svc)", ".EXE", true),
       "not found"},
      {"relative entry that holds it",
       "tool",
       {{R"(bin\tool.exe)", R"(C:\t\tool.exe)"}, {}},
       winEnv(R"(bin;C:\t)"),
       "refused"},
      {"relative entry without it",
       "tool",
       {{R"(C:\t\tool.exe)"}, {}},
       winEnv(R"(bin;C:\t)"),
       R"(found C:\t\tool.exe)"},
      {"drive-relative entry",
       "tool",
       {{R"(C:tools\tool.exe)"}, {}},
       winEnv(R"(C:tools)"),
       "refused"},
      {"rooted entry without a drive",
       "tool",
       {{R"(\tools\tool.exe)"}, {}},
       winEnv(R"(\tools)"),
       "refused"},
      // Batch files would be run by the command interpreter.
      {"batch file",
       "tool",
       {{R"(C:\t\tool.bat)", R"(C:\u\tool.exe)"}, {}},
       winEnv(R"(C:\t;C:\u)"),
       "refused"},
      {"command script",
       "tool",
       {{R"(C:\t\tool.cmd)"}, {}},
       winEnv(R"(C:\t)", "C:\\svc", ".CMD"),
       "refused"},
      {"batch file named in capitals",
       "tool.BAT",
       {{R"(C:\t\tool.BAT)"}, {}},
       winEnv(R"(C:\t)"),
       "refused"},
      // Names are names.
      {"name with a directory",
       R"(x\tool)",
       {{R"(C:\t\x\tool.exe)"}, {}},
       winEnv(R"(C:\t)"),
       "not found"},
      {"name with a drive", "C:tool", {{R"(C:\t\C:tool.exe)"}, {}}, winEnv(R"(C:\t)"), "not found"},
      {"empty name", "", {{R"(C:\t\.exe)"}, {}}, winEnv(R"(C:\t)"), "not found"},
  };
  // A failed EXPECT does not stop the loop, so one run reports each failing row, named by `what`.
  for (const Case& c : cases) {
    EXPECT_EQ(describe(findWindowsExecutable(c.name, c.env, c.files.probe())), c.expected)
        << c.what;
  }
}

TEST(WindowsExecutableSearch, Helpers) {
  EXPECT_EQ(windowsExecutableExtensions(std::nullopt),
            (std::vector<std::string>{".com", ".exe", ".bat", ".cmd"}));
  EXPECT_EQ(windowsExecutableExtensions(""),
            (std::vector<std::string>{".com", ".exe", ".bat", ".cmd"}));
  // Letters are lowered, the missing dot is added to com, the empty entry is dropped, and the
  // order stays as given.
  EXPECT_EQ(windowsExecutableExtensions(".EXE;com;;.Ps1"),
            (std::vector<std::string>{".exe", ".com", ".ps1"}));
  // A value that is set but holds only separators gives no extensions; the default four do not
  // step in.
  EXPECT_EQ(windowsExecutableExtensions(";"), std::vector<std::string>{});

  EXPECT_EQ(splitWindowsPathList(""), std::vector<std::string>{});
  // Quotes vanish but shield the semicolon between them, and text after the closing quote joins
  // the same entry, giving b;cd. Empty entries, the last one included, are kept here; it is the
  // search that skips them.
  EXPECT_EQ(splitWindowsPathList(R"(a;;"b;c"d;)"), (std::vector<std::string>{"a", "", "b;cd", ""}));

  for (const char* yes : {R"(C:\)", "c:/x", R"(\\host\share)", "//host/share", R"(\\?\C:\x)"}) {
    EXPECT_TRUE(isWindowsAbsolutePath(yes)) << yes;
  }
  // C:x depends on the current directory of drive C and \x on the current drive, so neither fixes
  // a place; 1: fails because a drive is a letter.
  for (const char* no : {"", "C:", "C:x", R"(\x)", "/x", "x", R"(.\x)", "1:\\x"}) {
    EXPECT_FALSE(isWindowsAbsolutePath(no)) << no;
  }
}

// In the last row, joining /usr and bin/netstat would give /usr/bin/netstat, which the fake holds,
// so "not found" shows that a name with a slash is rejected and not joined.
TEST(PosixExecutableSearch, Rules) {
  auto env = [](std::string path, std::string cwd = "/srv", bool noCwd = false) {
    return SearchEnvironment{std::move(path), std::nullopt, std::move(cwd), noCwd};
  };
  // An empty PATH entry conventionally means the working directory on POSIX, but here it is
  // skipped: "::/usr/bin" finds the copy in /usr/bin. The working directory is still checked by
  // itself, so /srv/netstat leads to a refusal even though no entry names /srv.
  Case cases[] = {
      {"first entry that holds it",
       "netstat",
       {{"/usr/bin/netstat", "/bin/netstat"}, {}},
       env("/opt/x:/usr/bin:/bin"),
       "found /usr/bin/netstat"},
      {"trailing slash",
       "netstat",
       {{"/usr/bin/netstat"}, {}},
       env("/usr/bin/"),
       "found /usr/bin/netstat"},
      {"nowhere", "netstat", {{}, {}}, env("/usr/bin"), "not found"},
      {"unset PATH",
       "netstat",
       {{"/usr/bin/netstat"}, {}},
       {std::nullopt, std::nullopt, "/", false},
       "not found"},
      {"no extensions on POSIX",
       "netstat",
       {{"/usr/bin/netstat.exe"}, {}},
       env("/usr/bin"),
       "not found"},
      {"empty entries are skipped, not the working directory",
       "netstat",
       {{"/usr/bin/netstat"}, {}},
       env("::/usr/bin"),
       "found /usr/bin/netstat"},
      {"only in the working directory",
       "netstat",
       {{"/srv/netstat"}, {}},
       env(":/usr/bin"),
       "refused"},
      {"a different one in the working directory",
       "netstat",
       {{"/srv/netstat", "/usr/bin/netstat"}, {}},
       env("/usr/bin"),
       "refused"},
      {"the same file",
       "netstat",
       {{"/srv/netstat", "/usr/bin/netstat"}, {{"/srv/netstat", "/usr/bin/netstat"}}},
       env("/usr/bin"),
       "found /usr/bin/netstat"},
      {"working directory left out",
       "netstat",
       {{"/srv/netstat", "/usr/bin/netstat"}, {}},
       env("/usr/bin", "/srv", true),
       "found /usr/bin/netstat"},
      {"working directory unknown",
       "netstat",
       {{"/usr/bin/netstat"}, {}},
       env("/usr/bin", ""),
       "found /usr/bin/netstat"},
      {"relative entry that holds it",
       "netstat",
       {{"bin/netstat", "/usr/bin/netstat"}, {}},
       env("bin:/usr/bin"),
       "refused"},
      {"dot entry",
       "netstat",
       {{"./netstat", "/usr/bin/netstat"}, {}},
       env(".:/usr/bin"),
       "refused"},
      {"name with a directory",
       "bin/netstat",
       {{"/usr/bin/netstat"}, {}},
       env("/usr"),
       "not found"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(findPosixExecutable(c.name, c.env, c.files.probe())), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tll
