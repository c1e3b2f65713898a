/*
 * Looks for a program by name in the PATH entries of Windows or POSIX. Each platform's function
 * checks the name, splits PATH and builds a findIn function that tries one directory;
 * searchEntries walks the entries with it and settles the outcome. The file system is reached only
 * through the probe. The Windows function then checks a found path once more for batch files.
 */
#include "discovery/executable_search.h"

#include <utility>

#include "util/text.h"

namespace tll {

namespace {

using Outcome = ExecutableSearch::Outcome;

// Finds the program in one directory, or returns nothing.
using FindInDir = std::function<std::optional<std::string>(const std::string& dir)>;
using IsAbsolute = bool (*)(std::string_view);

bool endsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return equalsIgnoringAsciiCase(s.substr(s.size() - suffix.size()), suffix);
}

bool isWindowsSeparator(char c) { return c == '\\' || c == '/'; }

bool isPosixAbsolutePath(std::string_view path) { return !path.empty() && path[0] == '/'; }

// The shared walk: the first entry that holds the program decides, unless the working directory
// holds a different program of that name.
ExecutableSearch searchEntries(const std::vector<std::string>& entries, const FindInDir& findIn,
                               IsAbsolute isAbsolute, const SearchEnvironment& env,
                               const ExecutableProbe& probe) {
  // Looked up before the walk, because a hit and a walk without one are both judged against it. An
  // empty directory is left out here and in the loop, since the join functions call back() on dir
  // and need it non-empty.
  std::optional<std::string> inWorkingDir;
  if (!env.noDefaultCurrentDirectory && !env.currentDir.empty()) {
    inWorkingDir = findIn(env.currentDir);
  }
  for (const std::string& entry : entries) {
    if (entry.empty()) continue;
    std::optional<std::string> found = findIn(entry);
    if (!found) continue;
    // The first hit ends the walk even when it is refused: with "bin;C:\tools" a program in bin
    // gives refused, and C:\tools is not tried.
    if (!isAbsolute(entry)) return {Outcome::refused, {}};
    // When PATH names the working directory itself, both paths reach one file and the hit stands.
    if (inWorkingDir && !probe.sameFile(*inWorkingDir, *found)) return {Outcome::refused, {}};
    return {Outcome::found, std::move(*found)};
  }
  if (inWorkingDir) return {Outcome::refused, {}};
  return {Outcome::notFound, {}};
}

std::string windowsJoin(const std::string& dir, std::string_view name) {
  std::string out = dir;
  char last = dir.back();
  // "C:" gets no separator: "C:tool" is relative to the drive's current folder, while "C:\tool"
  // would name its root.
  if (!isWindowsSeparator(last) && last != ':') out += '\\';
  out += name;
  return out;
}

std::string posixJoin(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (dir.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

std::vector<std::string> windowsExecutableExtensions(const std::optional<std::string>& pathExt) {
  // A value of ";" is neither unset nor empty, so it gives no extensions and findWindowsExecutable
  // tries the bare name.
  if (!pathExt || pathExt->empty()) return {".com", ".exe", ".bat", ".cmd"};
  std::vector<std::string> exts;
  std::string_view rest = *pathExt;
  while (true) {
    std::size_t semi = rest.find(';');
    std::string_view item = rest.substr(0, semi);
    if (!item.empty()) {
      std::string ext = asciiLower(item);
      if (ext[0] != '.') ext.insert(ext.begin(), '.');
      exts.push_back(std::move(ext));
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return exts;
}

std::vector<std::string> splitWindowsPathList(std::string_view path) {
  std::vector<std::string> list;
  if (path.empty()) return list;
  std::string current;
  bool quoted = false;
  for (char c : path) {
    if (c == '"') {
      quoted = !quoted;  // quotes group, and are not part of the entry
    } else if (c == ';' && !quoted) {
      list.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is cleared before the next entry.
      current.clear();
    } else {
      current += c;
    }
  }
  list.push_back(std::move(current));
  return list;
}

bool isWindowsAbsolutePath(std::string_view path) {
  if (path.size() >= 2 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1])) return true;
  bool letter = path.size() >= 3 &&
                ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  // "C:tool" fails here, as its third character is no separator.
  return letter && path[1] == ':' && isWindowsSeparator(path[2]);
}

ExecutableSearch findWindowsExecutable(std::string_view name, const SearchEnvironment& env,
                                       const ExecutableProbe& probe) {
  // The length 4 keeps the NUL in the set; without it the view would end before that character.
  if (name.empty() || name.find_first_of(std::string_view(":\\/\0", 4)) != name.npos) {
    return {Outcome::notFound, {}};
  }
  const std::vector<std::string> exts = windowsExecutableExtensions(env.pathExt);
  const bool hasExtension = name.find('.') != name.npos;
  FindInDir findIn = [&](const std::string& dir) -> std::optional<std::string> {
    std::string base = windowsJoin(dir, name);
    // With the default extensions "git" is tried first as "git.com", but "git.exe" first as it is
    // and then as "git.exe.com".
    if ((hasExtension || exts.empty()) && probe.isProgram(base)) return base;
    for (const std::string& ext : exts) {
      std::string candidate = base + ext;
      if (probe.isProgram(candidate)) return candidate;
    }
    return std::nullopt;
  };
  std::vector<std::string> entries = splitWindowsPathList(env.path.value_or(""));
  ExecutableSearch result = searchEntries(entries, findIn, isWindowsAbsolutePath, env, probe);
  // The check follows the walk, so a batch file in an early entry refuses the search even if a
  // later entry holds an .exe.
  if (result.outcome == Outcome::found &&
      (endsWithIgnoringCase(result.path, ".bat") || endsWithIgnoringCase(result.path, ".cmd"))) {
    return {Outcome::refused, {}};
  }
  return result;
}

ExecutableSearch findPosixExecutable(std::string_view name, const SearchEnvironment& env,
                                     const ExecutableProbe& probe) {
  if (name.empty() || name.find_first_of(std::string_view("/\0", 2)) != name.npos) {
    return {Outcome::notFound, {}};
  }
  FindInDir findIn = [&](const std::string& dir) -> std::optional<std::string> {
    std::string candidate = posixJoin(dir, name);
    if (probe.isProgram(candidate)) return candidate;
    return std::nullopt;
  };
  std::vector<std::string> entries;
  std::string_view rest = env.path ? std::string_view(*env.path) : std::string_view();
  // A trailing colon adds no empty entry, unlike a trailing semicolon in splitWindowsPathList;
  // searchEntries skips empty entries, so the outcome is the same.
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    entries.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return searchEntries(entries, findIn, isPosixAbsolutePath, env, probe);
}

}  // namespace tll
