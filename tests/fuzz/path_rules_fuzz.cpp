// The lexical path rules, Windows and POSIX, fed any bytes: the input's lines are the elements
// of a join, the first line the path to clean and take the directory of. Checks the properties
// the rules promise rather than their exact output: cleaning is idempotent, a directory and a
// join are clean, and no path turns into a volume (a drive, a UNC share or a device) it did not
// start with.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "util/path_rules.h"

namespace tll {
namespace {

bool isWinSep(char c) { return c == '\\' || c == '/'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The three kinds of volume that a path's first characters can make it.
bool startsWithDrive(std::string_view p) { return p.size() >= 2 && isLetter(p[0]) && p[1] == ':'; }
bool startsWithTwoSeparators(std::string_view p) {
  return p.size() >= 2 && isWinSep(p[0]) && isWinSep(p[1]);
}
bool startsWithNtPrefix(std::string_view p) {  // "\??" as an element of its own
  return p.size() >= 3 && isWinSep(p[0]) && p[1] == '?' && p[2] == '?' &&
         (p.size() == 3 || isWinSep(p[3]));
}

// What a cleaned or joined path may start with, given what its source started with.
void checkNoNewVolume(std::string_view source, std::string_view result) {
  if (startsWithDrive(result)) {
    FUZZ_CHECK(startsWithDrive(source) && (source[0] | 0x20) == (result[0] | 0x20));
  }
  if (startsWithTwoSeparators(result)) FUZZ_CHECK(startsWithTwoSeparators(source));
  if (startsWithNtPrefix(result)) FUZZ_CHECK(startsWithNtPrefix(source));
}

void checkWinClean(std::string_view p) {
  const std::string c = winClean(p);
  FUZZ_CHECK(!c.empty());
  FUZZ_CHECK(c.find('/') == std::string::npos);
  FUZZ_CHECK(c.size() <= p.size() + 3);
  FUZZ_CHECK(winClean(c) == c);
  checkNoNewVolume(p, c);

  const std::string d = winDir(p);
  FUZZ_CHECK(!d.empty() && d.find('/') == std::string::npos);
  FUZZ_CHECK(winClean(d) == d);
  checkNoNewVolume(p, d);
}

void checkPosixClean(std::string_view p) {
  const std::string c = posixClean(p);
  FUZZ_CHECK(!c.empty());
  FUZZ_CHECK(posixClean(c) == c);
  FUZZ_CHECK(c.find("//") == std::string::npos);
  FUZZ_CHECK(c == "/" || c.back() != '/');
  FUZZ_CHECK((c[0] == '/') == (!p.empty() && p[0] == '/'));
  // "." only alone; ".." only at the start of a relative path.
  std::vector<std::string_view> elements = fuzz::splitAll(c, '/');
  bool leading = c[0] != '/';
  for (std::string_view e : elements) {
    if (e == ".") FUZZ_CHECK(c == ".");
    if (e == "..") FUZZ_CHECK(leading);
    if (!e.empty() && e != "..") leading = false;
  }
  const std::string d = posixDir(p);
  FUZZ_CHECK(posixClean(d) == d);
}

void checkJoins(const std::vector<std::string_view>& parts) {
  // Joining one to four elements, the ones given first.
  for (std::size_t n = 1; n <= parts.size() && n <= 4; ++n) {
    std::string_view e[4] = {};
    for (std::size_t i = 0; i < n; ++i) e[i] = parts[i];
    const std::string w = winJoin({e[0], e[1], e[2], e[3]});
    const std::string x = posixJoin({e[0], e[1], e[2], e[3]});
    std::string_view first;
    for (std::size_t i = 0; i < n && first.empty(); ++i) first = e[i];
    if (first.empty()) {
      FUZZ_CHECK(w.empty() && x.empty());
      continue;
    }
    FUZZ_CHECK(winClean(w) == w);
    FUZZ_CHECK(posixClean(x) == x);
    checkNoNewVolume(first, w);
    if (n == 1) {
      FUZZ_CHECK(w == winClean(e[0]));
      FUZZ_CHECK(x == posixClean(e[0]));
    }
  }
}

}  // namespace
}  // namespace tll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tll;
  const std::string_view text = fuzz::asText(data, size);
  const std::vector<std::string_view> lines = fuzz::splitAll(text, '\n');
  checkWinClean(lines[0]);
  checkPosixClean(lines[0]);
  checkJoins(lines);
  return 0;
}
