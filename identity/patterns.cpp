#include "identity/patterns.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "util/byte_search.h"

namespace tll {

namespace {

// A cursor over one text. With kLineBounded set, a line feed is the end of the line rather
// than white space, so that a match found in a whole text never crosses a line.
template <bool kLineBounded>
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool isSpaceAt(std::size_t i) const {
    if (i >= text_.size()) return false;
    char c = text_[i];
    if (kLineBounded && c == '\n') return false;
    return isPatternSpace(c);
  }
  // The position after a run of white space starting at i (i itself when there is none).
  std::size_t skipSpace(std::size_t i) const {
    while (isSpaceAt(i)) ++i;
    return i;
  }
  std::size_t skipDigits(std::size_t i) const {
    while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
    return i;
  }
  bool charAt(std::size_t i, char c) const { return i < text_.size() && text_[i] == c; }
  // Whether `word` (lower case letters, digits and spaces) stands at i in any letter case.
  bool wordAt(std::size_t i, std::string_view word) const {
    if (text_.size() - std::min(i, text_.size()) < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      char c = text_[i + k];
      char w = word[k];
      bool letter = w >= 'a' && w <= 'z';
      if (letter ? (c | 0x20) != w : c != w) return false;
    }
    return true;
  }
  // Matches one "s" in any case, U+017F included; returns the position after it or npos.
  std::size_t letterSAt(std::size_t i) const {
    if (i < text_.size() && (text_[i] | 0x20) == 's') return i + 1;
    if (i + 1 < text_.size() && text_[i] == '\xC5' && text_[i + 1] == '\xBF') return i + 2;
    return std::string_view::npos;
  }
  std::size_t size() const { return text_.size(); }

 private:
  std::string_view text_;
};

constexpr std::string_view kMetaTrader = "metatrader";

// The rest of the start pattern after "MetaTrader" at i:
// \s+(4|5)(\s+x64)?\s+build\s+\d+\s+started. On success sets the build digits' span.
template <bool kLineBounded>
bool startMatchesAt(const Cursor<kLineBounded>& t, std::size_t i, std::size_t* buildBegin,
                    std::size_t* buildEnd) {
  std::size_t j = i + kMetaTrader.size();
  std::size_t k = t.skipSpace(j);
  if (k == j || !(t.charAt(k, '4') || t.charAt(k, '5'))) return false;
  j = k + 1;
  k = t.skipSpace(j);
  if (k == j) return false;
  // "x" cannot start "build", so taking the optional group whenever it is there is the only
  // way to match.
  if (t.wordAt(k, "x64")) {
    j = k + 3;
    k = t.skipSpace(j);
    if (k == j) return false;
  }
  if (!t.wordAt(k, "build")) return false;
  j = k + 5;
  k = t.skipSpace(j);
  if (k == j) return false;
  j = t.skipDigits(k);
  if (j == k) return false;
  *buildBegin = k;
  *buildEnd = j;
  k = t.skipSpace(j);
  if (k == j) return false;
  std::size_t s = t.letterSAt(k);
  return s != std::string_view::npos && t.wordAt(s, "tarted");
}

// Whether "MetaTrader" in any case stands at i (ASCII letters only: none of its letters has a
// non-ASCII case partner).
bool metaTraderAt(std::string_view text, std::size_t i) {
  return Cursor<false>(text).wordAt(i, kMetaTrader);
}

// The leftmost start match at or after `from`: its first position and its build digits.
struct StartMatch {
  std::size_t at = std::string_view::npos;
  std::size_t buildBegin = 0;
  std::size_t buildEnd = 0;
};

template <bool kLineBounded>
StartMatch startMatchFrom(std::string_view text, std::size_t from) {
  Cursor<kLineBounded> t(text);
  StartMatch m;
  const auto matchesAt = [&](std::size_t at) {
    if (!startMatchesAt(t, at, &m.buildBegin, &m.buildEnd)) return false;
    m.at = at;
    return true;
  };
  const std::size_t n = text.size();
  if (n < kMetaTrader.size()) return m;
  const std::size_t last = n - kMetaTrader.size();  // last position where the word fits
  std::size_t i = from;
  // 64 positions at a time: keep those where "m" and, three bytes on, "a" stand in any case,
  // and check them fully. The pair is rare in journal text, so the loop seldom leaves its
  // straight path.
  while (i + 64 + 3 <= n) {
    const char* p = text.data() + i;
    std::uint64_t mask =
        (Bytes64(p).equalIgnoringCase('m') & Bytes64(p + 3).equalIgnoringCase('a')).bits();
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
      mask &= mask - 1;
      if (at <= last && metaTraderAt(text, at) && matchesAt(at)) return m;
    }
    i += 64;
  }
  for (; i <= last; ++i) {
    if ((text[i] | 0x20) == 'm' && metaTraderAt(text, i) && matchesAt(i)) return m;
  }
  return m;
}

// The rest of the login pattern after the quote at i; on success sets the digits' span.
template <bool kLineBounded>
bool loginMatchesAt(const Cursor<kLineBounded>& t, std::size_t i, std::size_t* digitsEnd) {
  if (!t.charAt(i, '\'')) return false;
  std::size_t d = t.skipDigits(i + 1);
  if (d == i + 1 || !t.charAt(d, '\'') || !t.charAt(d + 1, ':')) return false;
  std::size_t s = t.skipSpace(d + 2);
  if (s == d + 2) return false;
  bool ok =
      t.wordAt(s, "login on") || t.wordAt(s, "login datacenter on") || t.wordAt(s, "authorized on");
  if (ok) *digitsEnd = d;
  return ok;
}

// The value of a path switch at i, the first alternative first: a double quote, one or more
// other characters and a double quote; else a run of one or more non-space characters.
// Returns its length, 0 when neither applies.
std::size_t switchValueAt(std::string_view text, std::size_t i) {
  if (i >= text.size()) return 0;
  if (text[i] == '"' && i + 1 < text.size()) {
    std::size_t close = text.find('"', i + 1);
    if (close != std::string_view::npos && close > i + 1) return close + 1 - i;
  }
  std::size_t j = i;
  while (j < text.size() && !isPatternSpace(text[j])) ++j;
  return j - i;
}

}  // namespace

bool TerminalStartPattern::matches(std::string_view line) const {
  return startMatchFrom<false>(line, 0).at != std::string_view::npos;
}

bool TerminalStartPattern::matchesInLinesFrom(std::string_view text, std::size_t from) const {
  return startMatchFrom<true>(text, from).at != std::string_view::npos;
}

std::size_t TerminalStartPattern::findInLinesFrom(std::string_view text, std::size_t from) const {
  return startMatchFrom<true>(text, from).at;
}

std::optional<std::string_view> TerminalStartPattern::build(std::string_view line) const {
  const StartMatch m = startMatchFrom<false>(line, 0);
  if (m.at == std::string_view::npos) return std::nullopt;
  return line.substr(m.buildBegin, m.buildEnd - m.buildBegin);
}

std::optional<LoginMatch> TerminalLoginPattern::find(std::string_view line) const {
  Cursor<false> t(line);
  std::size_t i = 0;
  while (i < line.size()) {
    const void* q = std::memchr(line.data() + i, '\'', line.size() - i);
    if (q == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(q) - line.data());
    std::size_t digitsEnd = 0;
    if (loginMatchesAt(t, i, &digitsEnd)) {
      // The end of the whole match: the ending words, after the white space.
      std::size_t s = t.skipSpace(digitsEnd + 2);
      std::size_t words = t.wordAt(s, "login on") ? 8 : t.wordAt(s, "authorized on") ? 13 : 19;
      return LoginMatch{i, s + words, line.substr(i + 1, digitsEnd - i - 1)};
    }
    ++i;
  }
  return std::nullopt;
}

bool TerminalLoginPattern::matchesAtInLine(std::string_view text, std::size_t i) const {
  std::size_t digitsEnd = 0;
  return loginMatchesAt(Cursor<true>(text), i, &digitsEnd);
}

std::vector<PathSwitchMatch> PathSwitchPattern::findAll(std::string_view text) const {
  std::vector<PathSwitchMatch> out;
  Cursor<false> t(text);
  std::size_t i = 0;
  while ((i = text.find('/', i)) != std::string_view::npos) {
    std::size_t nameLen = t.wordAt(i + 1, "datapath") ? 8 : t.wordAt(i + 1, "config") ? 6 : 0;
    std::size_t v = i + 1 + nameLen;
    if (nameLen != 0) {
      if (form_ == Form::colon) {
        v = t.charAt(v, ':') ? v + 1 : std::string_view::npos;
      } else {
        std::size_t s = t.skipSpace(v);
        v = s > v ? s : std::string_view::npos;
      }
    }
    std::size_t valueLen = nameLen != 0 && v != std::string_view::npos ? switchValueAt(text, v) : 0;
    if (valueLen == 0) {
      ++i;
      continue;
    }
    out.push_back(PathSwitchMatch{text.substr(i + 1, nameLen), text.substr(v, valueLen)});
    i = v + valueLen;
  }
  return out;
}

}  // namespace tll
