// The path switch on a terminal's command line: the hand-written matchers against RE2 compiled
// from the exact pattern texts, and windowsArgPath and sanitizeWindowsPath over the matches. The
// command line reaches the matchers from the JSON reader, so always as valid UTF-8: the input is
// compared as it is when it is valid and with each invalid byte replaced by U+FFFD otherwise.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "identity/log_discovery.h"
#include "identity/patterns.h"
#include "tests/fuzz/fuzz_support.h"
#include "util/native_path.h"
#include "util/text.h"

namespace tll {
namespace {

// The switch's value as the two regular expressions give it: the colon form first, the leftmost
// switch of that name within a form.
std::string expectedArgPath(std::string_view line, std::string_view argName) {
  const std::string wanted = toLower(argName);
  for (const RE2* re : {&fuzz::colonRe(), &fuzz::spaceRe()}) {
    for (const auto& [name, value] : fuzz::re2All(*re, line)) {
      if (toLower(name) == wanted) return sanitizeWindowsPath(value);
    }
  }
  return {};
}

void checkLine(std::string_view line) {
  const auto colon = fuzz::matchedPairs(winPathArgRe, line);
  const auto space = fuzz::matchedPairs(winPathArgReAlt, line);
  FUZZ_CHECK(colon == fuzz::re2All(fuzz::colonRe(), line));
  FUZZ_CHECK(space == fuzz::re2All(fuzz::spaceRe(), line));
  for (const char* name : {"datapath", "config", " DataPath "}) {
    FUZZ_CHECK(windowsArgPath(line, name) == expectedArgPath(line, trimSpace(name)));
  }
  for (const auto& found : {colon, space}) {
    for (const auto& [name, value] : found) {
      const std::string path = sanitizeWindowsPath(value);
      if (!path.empty()) FUZZ_CHECK(nativeClean(path) == path);
    }
  }
}

}  // namespace
}  // namespace tll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tll;
  const std::string_view text = fuzz::asText(data, size);
  if (fuzz::strictUtf8(text)) {
    checkLine(text);
  } else {
    checkLine(fuzz::withReplacements(text));
    // Invalid bytes must not trouble the matchers, whatever they make of them.
    winPathArgRe.findAll(text);
    winPathArgReAlt.findAll(text);
    windowsArgPath(text, "datapath");
  }
  const std::string path = sanitizeWindowsPath(text);
  if (!path.empty()) FUZZ_CHECK(nativeClean(path) == path);
  return 0;
}
