// Helpers shared by the fuzz targets: a check that ends the run with a message the fuzzer keeps
// beside the input, the regular expressions the hand-written matchers stand for, and a few
// small readers of the fuzz input.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The pieces of s between separators (all of them, empty ones included).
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

inline std::vector<std::string_view> splitAll(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// The four fixed patterns of the identity code, exactly as the system defines them.
inline constexpr const char* kStartPattern =
    R"((?i)MetaTrader\s+(4|5)(\s+x64)?\s+build\s+\d+\s+started)";
inline constexpr const char* kLoginPattern =
    R"((?i)'(?P<account>\d+)':\s+(login on|login datacenter on|authorized on))";
inline constexpr const char* kColonPattern = R"re((?i)/(datapath|config):("[^"]+"|\S+))re";
inline constexpr const char* kSpacePattern = R"re((?i)/(datapath|config)\s+("[^"]+"|\S+))re";

inline const RE2& startRe() {
  static const RE2 re(kStartPattern);
  return re;
}
inline const RE2& loginRe() {
  static const RE2 re(kLoginPattern);
  return re;
}
inline const RE2& colonRe() {
  static const RE2 re(kColonPattern);
  return re;
}
inline const RE2& spaceRe() {
  static const RE2 re(kSpacePattern);
  return re;
}

inline re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

// All matches of a two-group pattern, left to right without overlap, as (group 1, group 2) views
// into s. After an empty match the search moves on by one byte (the patterns have none).
inline std::vector<std::pair<std::string_view, std::string_view>> re2All(const RE2& re,
                                                                         std::string_view s) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  re2::StringPiece groups[3];
  std::size_t pos = 0;
  while (pos <= s.size() && re.Match(piece(s), pos, s.size(), RE2::UNANCHORED, groups, 3)) {
    out.emplace_back(std::string_view(groups[1].data(), groups[1].size()),
                     std::string_view(groups[2].data(), groups[2].size()));
    std::size_t end = static_cast<std::size_t>(groups[0].data() + groups[0].size() - s.data());
    pos = end > pos ? end : pos + 1;
  }
  return out;
}

}  // namespace tll::fuzz
