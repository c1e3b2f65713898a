// Helpers shared by the fuzz targets: a check that ends the run with a message the fuzzer keeps
// beside the input and a few small readers of the fuzz input. The regular expressions the
// hand-written matchers stand for and the text splitting come from the test kit
// (tests/support/), shared with the unit tests.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/patterns_reference.h"
#include "tests/support/text.h"
#include "util/text.h"

namespace tll::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

// Ends the run (the fuzzer saves the input) when cond does not hold.
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::tll::fuzz::fail(#cond, __FILE__, __LINE__))

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// True when s is UTF-8 in the strict sense (no surrogates, no overlong forms).
inline bool strictUtf8(std::string_view s) {
  while (!s.empty()) {
    auto c = decodeUtf8(s);
    if (!c) return false;
    s.remove_prefix(c->size);
  }
  return true;
}

// The text any bytes must read as where invalid UTF-8 becomes U+FFFD, byte by byte.
inline std::string withReplacements(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    auto c = decodeUtf8(s);
    if (c) {
      out.append(s.substr(0, c->size));
      s.remove_prefix(c->size);
    } else {
      out += "\xEF\xBF\xBD";
      s.remove_prefix(1);
    }
  }
  return out;
}

using testing::colonRe;
using testing::loginRe;
using testing::matchedPairs;
using testing::piece;
using testing::re2All;
using testing::spaceRe;
using testing::splitAll;
using testing::startRe;

}  // namespace tll::fuzz
