// The regular expressions the hand-written journal and switch matchers stand for, compiled with
// RE2 from their exact texts, and the matches of either in one form, so that tests and fuzz
// targets compare the two. Needs RE2.
#pragma once

#include <re2/re2.h>

#include <string_view>
#include <utility>
#include <vector>

#include "identity/patterns.h"

namespace tll::testing {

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

using SwitchPairs = std::vector<std::pair<std::string_view, std::string_view>>;

// All matches of a two-group pattern, left to right without overlap, as (group 1, group 2) views
// into s. After an empty match the search moves on by one byte (the patterns have none).
inline SwitchPairs re2All(const RE2& re, std::string_view s) {
  SwitchPairs out;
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

// The hand-written matcher's matches in the same form.
inline SwitchPairs matchedPairs(const PathSwitchPattern& p, std::string_view s) {
  SwitchPairs out;
  for (const PathSwitchMatch& m : p.findAll(s)) out.emplace_back(m.name, m.value);
  return out;
}

}  // namespace tll::testing
