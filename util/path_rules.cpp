#include "util/path_rules.h"

#include <cstddef>
#include <utility>

namespace tll {

namespace {

bool isWinSep(char c) { return c == '\\' || c == '/'; }
bool isPosixSep(char c) { return c == '/'; }

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when path starts with prefix, letters compared without case and any separator matching
// any separator, and the prefix is followed by a separator or the end.
bool hasPrefixFold(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (isWinSep(prefix[i])) {
      if (!isWinSep(path[i])) return false;
    } else if (upperAscii(prefix[i]) != upperAscii(path[i])) {
      return false;
    }
  }
  return path.size() == prefix.size() || isWinSep(path[prefix.size()]);
}

// The length of a UNC volume "<prefix>host\share": up to the separator after the share, or the
// whole path when there is none.
std::size_t uncLength(std::string_view path, std::size_t prefixLength) {
  int separators = 0;
  for (std::size_t i = prefixLength; i < path.size(); ++i) {
    if (isWinSep(path[i]) && ++separators == 2) return i;
  }
  return path.size();
}

// The length of the volume name at the start of a Windows path: a drive letter ("C:"), a UNC
// volume ("\\host\share"), a local device path with its first element ("\\.\COM1", "\\?\C:",
// "\??\C:"), or "\\.\UNC\host\share". Zero when there is none.
std::size_t winVolumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0])) return 2;
  if (path.empty() || !isWinSep(path[0])) return 0;
  if (hasPrefixFold(path, "\\\\.\\UNC")) return uncLength(path, 8);
  if (hasPrefixFold(path, "\\\\.") || hasPrefixFold(path, "\\\\?") || hasPrefixFold(path, "\\??")) {
    if (path.size() == 3) return 3;
    std::size_t i = 4;
    while (i < path.size() && !isWinSep(path[i])) ++i;
    return i;
  }
  // "\\host\share"; without a host name ("\\", "\\\x") the path is merely rooted.
  if (path.size() >= 3 && isWinSep(path[1]) && !isWinSep(path[2])) return uncLength(path, 2);
  return 0;
}

// Go-style lexical cleaning of the part of a path after its volume name. Returns "" for an
// empty result; the caller decides what an empty path means.
std::string cleanElements(std::string_view path, bool (*isSep)(char), char sep) {
  const std::size_t n = path.size();
  const bool rooted = n > 0 && isSep(path[0]);
  std::string out;
  out.reserve(n + 1);
  std::size_t r = 0;
  std::size_t dotdot = 0;  // out[0, dotdot) holds the root and leading ".."s, never backed over
  if (rooted) {
    out.push_back(sep);
    r = dotdot = 1;
  }
  while (r < n) {
    if (isSep(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSep(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSep(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && !isSep(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(sep);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if (out.size() != (rooted ? 1u : 0u)) out.push_back(sep);
      while (r < n && !isSep(path[r])) out.push_back(path[r++]);
    }
  }
  return out;
}

std::string toBackslashes(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// Cleaning must not make a path without a volume look like one: "a\..\c:" would read as the
// drive "c:" and "\a\..\??\c:" as a device path. Such a result gets ".\" or "\." in front.
std::string guardAgainstVolume(std::string cleaned) {
  if (winVolumeLength(cleaned) == 0) return cleaned;
  std::string guarded = cleaned[0] == '\\' ? "\\." : ".\\";
  guarded += cleaned;
  return guarded;
}

template <typename Pred>
std::size_t lastIndexOf(std::string_view s, std::size_t from, Pred pred) {
  for (std::size_t i = s.size(); i > from; --i) {
    if (pred(s[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string winClean(std::string_view path) {
  const std::size_t volLength = winVolumeLength(path);
  std::string volume = toBackslashes(path.substr(0, volLength));
  std::string_view rest = path.substr(volLength);
  if (rest.empty()) {
    // A UNC or device volume stands for its root; a drive letter alone is the drive's current
    // folder, "C:.".
    if (volLength > 1 && isWinSep(path[0])) return volume;
    return volume + ".";
  }
  std::string out = cleanElements(rest, isWinSep, '\\');
  if (out.empty()) out.push_back('.');
  if (volLength == 0) out = guardAgainstVolume(std::move(out));
  return volume + out;
}

std::string winJoin(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) {
      const char last = joined.back();
      if (isWinSep(last)) {
        // Never let joining form a UNC prefix ("\\") out of elements that had none.
        while (!e.empty() && isWinSep(e.front())) e.remove_prefix(1);
        // "\" followed by "??" would read as a device path.
        if (joined.size() == 1 && e.starts_with("??") && (e.size() == 2 || isWinSep(e[2]))) {
          joined += ".\\";
        }
      } else if (last != ':') {
        joined.push_back('\\');
      }
    }
    joined += e;
  }
  if (joined.empty()) return "";
  return winClean(joined);
}

std::string winDir(std::string_view path) {
  const std::size_t volLength = winVolumeLength(path);
  const std::size_t sep = lastIndexOf(path, volLength, isWinSep);
  const std::string_view rest = sep == std::string_view::npos
                                    ? std::string_view()
                                    : path.substr(volLength, sep + 1 - volLength);
  std::string dir = cleanElements(rest, isWinSep, '\\');
  std::string volume = toBackslashes(path.substr(0, volLength));
  if (dir.empty()) {
    // No separator after the volume: a UNC or device volume is its own directory.
    if (volLength > 2) return volume;
    dir.push_back('.');
  }
  if (volLength == 0) dir = guardAgainstVolume(std::move(dir));
  return volume + dir;
}

std::string posixClean(std::string_view path) {
  std::string out = cleanElements(path, isPosixSep, '/');
  return out.empty() ? "." : out;
}

bool winIsAbs(std::string_view path) {
  std::size_t volume = winVolumeLength(path);
  if (volume == 0) return false;
  if (volume > 2 || isWinSep(path[0])) return true;  // UNC and device volumes are roots
  return path.size() > volume && isWinSep(path[volume]);
}

bool posixIsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string posixJoin(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined += e;
  }
  if (joined.empty()) return "";
  return posixClean(joined);
}

std::string posixDir(std::string_view path) {
  const std::size_t sep = lastIndexOf(path, 0, isPosixSep);
  if (sep == std::string_view::npos) return ".";
  return posixClean(path.substr(0, sep + 1));
}

}  // namespace tll
