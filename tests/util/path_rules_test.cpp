/*
 * Runs tables of paths through the Windows and POSIX rules, which work on text alone, so both can
 * be tested on either system. Cleaning is the base: the expected results of joining and of taking
 * a folder are themselves in clean form. The Windows tables add what POSIX lacks, namely two
 * separators and volume names that must be neither lost nor created by accident.
 */
#include "util/path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tll {
namespace {

// One input and its expected result, used for the clean and the folder tables alike. The views
// point at string literals, so they stay valid.
struct CleanCase {
  std::string_view input;
  std::string_view want;
};

// Both slashes separate and come out as backslashes. A ".." removes the element before it; with
// none left it is kept in a relative path but dropped at a root: abc\def\..\..\.. gives "..",
// while \foo\..\..\bar gives \bar. An empty result is written as a dot. Names such as "..." and
// "..abc" are ordinary elements.
TEST(WinClean, CleansLexically) {
  const CleanCase cases[] = {
      // Relative paths.
      {"", "."},
      {".", "."},
      {"abc", "abc"},
      {"abc\\def", "abc\\def"},
      {"abc/def", "abc\\def"},
      {"a/b\\c", "a\\b\\c"},
      {"abc\\", "abc"},
      {"abc\\\\def", "abc\\def"},
      {"abc//\\def//", "abc\\def"},
      {".\\abc", "abc"},
      {"abc\\.\\def\\.", "abc\\def"},
      {"abc\\def\\..", "abc"},
      {"abc\\def\\..\\..", "."},
      {"abc\\def\\..\\..\\..", ".."},
      {"..", ".."},
      {"..\\..\\abc", "..\\..\\abc"},
      {"abc\\..\\..\\def", "..\\def"},
      {"...", "..."},
      {"..abc\\.def", "..abc\\.def"},
      // Rooted without a drive.
      {"\\", "\\"},
      {"/", "\\"},
      {"\\\\", "\\"},  // "\\" without a host is no UNC volume
      {"\\\\\\x", "\\x"},
      {"\\foo", "\\foo"},
      {"/foo/", "\\foo"},
      {"\\..", "\\"},
      {"\\..\\..\\foo", "\\foo"},
      {"\\foo\\..\\..\\bar", "\\bar"},
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(winClean(c.input), c.want) << c.input;
  }
}

TEST(WinClean, KeepsVolumeNames) {
  const CleanCase cases[] = {
      // Drive letters, as written.
      {"C:", "C:."},  // the current folder of drive C
      {"c:", "c:."},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"C:\\\\", "C:\\"},
      {"C:\\..", "C:\\"},
      {"C:\\a\\..\\..\\b", "C:\\b"},
      {"C:foo", "C:foo"},  // relative to the current folder of drive C
      {"C:foo\\..", "C:."},
      {"C:..\\foo", "C:..\\foo"},
      {"C:\\Program Files\\Terminal\\.\\terminal.exe", "C:\\Program Files\\Terminal\\terminal.exe"},
      {"C:/Users/x/AppData/Roaming/", "C:\\Users\\x\\AppData\\Roaming"},
      // UNC volumes.
      {"\\\\server\\share", "\\\\server\\share"},
      {"//server/share", "\\\\server\\share"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"\\\\server\\share\\x\\..\\..", "\\\\server\\share\\"},
      {"\\\\server\\share\\\\x\\.\\y\\", "\\\\server\\share\\x\\y"},
      {"//server/share/a/b/../c", "\\\\server\\share\\a\\c"},
      {"\\\\Server\\Share\\..", "\\\\Server\\Share\\"},
      // Device paths keep their first element.
      {"\\\\?\\C:\\", "\\\\?\\C:\\"},
      {"\\\\?\\C:\\a\\..\\..", "\\\\?\\C:\\"},
      {"\\\\.\\COM1", "\\\\.\\COM1"},
      {"\\\\.\\UNC\\host\\share\\a\\..", "\\\\.\\UNC\\host\\share\\"},
      // Cleaning never turns an element into a volume.
      {"a\\..\\c:", ".\\c:"},
      {"a\\..\\c:\\x", ".\\c:\\x"},
      {"\\a\\..\\??\\c:", "\\.\\??\\c:"},
      {"1:\\x", "1:\\x"},  // not a drive letter, not a volume
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(winClean(c.input), c.want) << c.input;
  }
}

TEST(WinClean, IsIdempotent) {
  const std::string_view inputs[] = {"",          "C:",          "C:foo\\..",   "..\\a",
                                     "\\\\h\\s",  "//h/s/x/../", "a\\..\\c:",   "\\a\\..\\??\\c:",
                                     "\\\\?\\C:", "C:\\..\\..",  "x/./y/../z//"};
  for (std::string_view in : inputs) {
    const std::string once = winClean(in);
    // The guarded results are the hard ones: a second pass over .\c: meets a dot it would normally
    // drop, and has to keep it or the path would turn into drive c.
    EXPECT_EQ(winClean(once), once) << in;
  }
}

// Empty elements are skipped, and with nothing left the result is empty, not the dot that cleaning
// an empty path gives. The rest is joined and cleaned, so {"a", "..\\..", "b"} becomes ..\b. A
// leading backslash on a later element does not restart the path, except that after a bare drive
// it makes the path rooted: C: and \foo give C:\foo, but C: and foo give C:foo.
TEST(WinJoin, JoinsWithOneBackslash) {
  struct Case {
    // The list does not own its elements. The array behind it lives as long as cases because cases
    // is initialised in place with braces; copying these into a container that outlives cases
    // would leave the lists dangling.
    std::initializer_list<std::string_view> elements;
    std::string_view want;
  };
  const Case cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"", ""}, ""},
      {{"a"}, "a"},
      {{"a", "b"}, "a\\b"},
      {{"a", "", "b"}, "a\\b"},
      {{"", "a", "b", ""}, "a\\b"},
      {{"a\\", "b"}, "a\\b"},
      {{"a/", "/b/"}, "a\\b"},
      {{"a", "..", "b"}, "b"},
      {{"a", "..\\..", "b"}, "..\\b"},
      {{"C:", "foo"}, "C:foo"},  // no separator after a bare drive
      {{"C:", "\\foo"}, "C:\\foo"},
      {{"C:", "", "foo"}, "C:foo"},
      {{"C:\\", "foo"}, "C:\\foo"},
      {{"C:\\Program Files\\Terminal", "logs"}, "C:\\Program Files\\Terminal\\logs"},
      {{"C:\\Users\\x\\AppData\\Roaming", "MetaQuotes", "Terminal"},
       "C:\\Users\\x\\AppData\\Roaming\\MetaQuotes\\Terminal"},
      {{"D:/data/", "logs"}, "D:\\data\\logs"},
      {{"\\\\server\\share", "x"}, "\\\\server\\share\\x"},
      {{"//server/share", "x", "logs"}, "\\\\server\\share\\x\\logs"},
      {{"\\", "foo"}, "\\foo"},
      // Joining never forms a UNC or device prefix out of plain elements.
      {{"\\", "\\host\\share"}, "\\host\\share"},
      {{"/", "//host/share"}, "\\host\\share"},
      {{"\\", "??", "c:"}, "\\.\\??\\c:"},
      {{"a", "..", "c:"}, ".\\c:"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets make empty elements visible in a failure: {"a", "", "b"} is shown as [a][][b].
    for (std::string_view e : c.elements) shown += "[" + std::string(e) + "]";
    EXPECT_EQ(winJoin(c.elements), c.want) << shown;
  }
}

TEST(WinDir, TakesEverythingBeforeTheLastSeparator) {
  const CleanCase cases[] = {
      {"", "."},
      {".", "."},
      {"foo", "."},
      {"foo\\", "foo"},
      {"foo\\bar", "foo"},
      {"foo/bar", "foo"},
      {"a\\b\\c\\terminal.exe", "a\\b\\c"},
      {"a\\\\b\\\\c", "a\\b"},
      {"..\\x", ".."},
      {"\\", "\\"},
      {"\\foo", "\\"},
      {"/foo/bar", "\\foo"},
      {"C:", "C:."},
      {"C:foo", "C:."},
      {"C:\\", "C:\\"},
      {"C:\\foo", "C:\\"},
      {"C:\\foo\\", "C:\\foo"},
      {"C:/Program Files/Terminal/terminal64.exe", "C:\\Program Files\\Terminal"},
      {"C:\\a\\..\\b\\c", "C:\\b"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"//server/share", "\\\\server\\share"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"\\\\server\\share\\x", "\\\\server\\share\\"},
      {"\\\\server\\share\\x\\y", "\\\\server\\share\\x"},
      {"\\\\?\\C:\\Terminal\\terminal.exe", "\\\\?\\C:\\Terminal"},
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(winDir(c.input), c.want) << c.input;
  }
}

TEST(WinIsAbs, NeedsAVolumeAndARoot) {
  // A UNC share counts as rooted even without a separator after it, unlike a bare drive.
  for (const char* abs : {"C:\\", "c:/x", "C:\\Program Files\\a.json", "\\\\host\\share",
                          "\\\\host\\share\\x", "\\\\?\\C:\\x", "\\\\.\\UNC\\h\\s\\x"}) {
    EXPECT_TRUE(winIsAbs(abs)) << abs;
  }
  // C:a.json still depends on the current folder of drive C, and \a.json on the current drive, so
  // neither is absolute.
  for (const char* rel : {"", "a.json", "C:", "C:a.json", "\\a.json", "/a", ".\\a", "..\\a"}) {
    EXPECT_FALSE(winIsAbs(rel)) << rel;
  }
  EXPECT_TRUE(posixIsAbs("/etc/x"));
  EXPECT_FALSE(posixIsAbs("etc/x"));
  EXPECT_FALSE(posixIsAbs(""));
}

// Without volumes only the slash matters: C: is a plain element, and in a\b/../c the ".." removes
// a\b as a whole. Repeated slashes at the front shrink to one.
TEST(PosixClean, CleansLexically) {
  const CleanCase cases[] = {
      {"", "."},
      {".", "."},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a//b///c", "a/b/c"},
      {"./abc", "abc"},
      {"abc/./def/.", "abc/def"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"abc/def/../../..", ".."},
      {"../../abc", "../../abc"},
      {"abc/../../def", "../def"},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../abc", "/abc"},
      {"/abc/..", "/"},
      {"/abc/def/../ghi/", "/abc/ghi"},
      {"a\\b/../c", "c"},  // a backslash is an ordinary character
      {"C:/x", "C:/x"},
      {"...", "..."},
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(posixClean(c.input), c.want) << c.input;
  }
}

// As on Windows, empty elements vanish and an empty join stays empty. C: gets a separator here,
// because it is only a name.
TEST(PosixJoin, JoinsWithOneSlash) {
  struct Case {
    std::initializer_list<std::string_view> elements;
    std::string_view want;
  };
  const Case cases[] = {
      {{}, ""},
      {{"", ""}, ""},
      {{"a"}, "a"},
      {{"a", "b"}, "a/b"},
      {{"a", "", "b"}, "a/b"},
      {{"a/", "/b/"}, "a/b"},
      {{"", "/a"}, "/a"},
      {{"/", "a"}, "/a"},
      {{"/tmp/x", "MetaQuotes", "Terminal"}, "/tmp/x/MetaQuotes/Terminal"},
      {{"a", "../.."}, ".."},
      {{"C:", "foo"}, "C:/foo"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (std::string_view e : c.elements) shown += "[" + std::string(e) + "]";
    EXPECT_EQ(posixJoin(c.elements), c.want) << shown;
  }
}

// Cutting comes before cleaning: x/../y/z is cut to x/../y/ and then becomes y. A backslash does
// not separate, so a\b lies in the current folder.
TEST(PosixDir, TakesEverythingBeforeTheLastSlash) {
  const CleanCase cases[] = {
      {"", "."},         {"foo", "."},         {"/", "/"},         {"/foo", "/"},
      {"/foo/", "/foo"}, {"/foo/bar", "/foo"}, {"a//b//c", "a/b"}, {"../x", ".."},
      {"x/../y/z", "y"}, {"a\\b", "."},
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(posixDir(c.input), c.want) << c.input;
  }
}

}  // namespace
}  // namespace tll
