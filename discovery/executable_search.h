// Where the command runner finds a tool: the PATH search of each platform, as pure functions
// over a file-system probe, so that the Windows rules are tested on every platform. The
// working directory supplies the program only as a folder that PATH names by an absolute path;
// a relative PATH entry never does.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tll {

struct ExecutableSearch {
  enum class Outcome {
    found,     // start `path`
    notFound,  // no program of that name anywhere
    refused,   // a program exists but must not be started (working directory, relative entry)
  };
  Outcome outcome = Outcome::notFound;
  std::string path;  // set when found
};

// What the search asks of the file system.
struct ExecutableProbe {
  // True for a file that could be started: it exists and is no directory (on POSIX, also
  // executable).
  std::function<bool(const std::string& path)> isProgram;
  // True when both paths name the same file (the same file reached by two names counts).
  std::function<bool(const std::string& a, const std::string& b)> sameFile;
};

struct SearchEnvironment {
  std::optional<std::string> path;         // PATH
  std::optional<std::string> pathExt;      // PATHEXT (Windows only)
  std::string currentDir;                  // the working directory; empty when unknown
  bool noDefaultCurrentDirectory = false;  // NoDefaultCurrentDirectoryInExePath is set
};

// The Windows search. PATH entries are split at ";" (a ";" inside double quotes does not split;
// the quotes are removed) and empty entries are skipped. In each entry the name is tried as it is
// when it has an extension, then with each PATHEXT extension in turn (".COM;.EXE;.BAT;.CMD" when
// PATHEXT is unset or empty); the first hit is the candidate. Refused when:
//   - the candidate comes from a relative entry;
//   - the working directory (unless noDefaultCurrentDirectory) holds a program of that name that
//     is not the same file as the candidate, or holds one while PATH holds none;
//   - the candidate is a batch file (.bat, .cmd), which Windows would start through the command
//     interpreter, where the arguments would be read as shell syntax.
// A name that is empty or holds a directory part is not found.
ExecutableSearch findWindowsExecutable(std::string_view name, const SearchEnvironment& env,
                                       const ExecutableProbe& probe);

// The POSIX search: PATH entries split at ":", empty entries (the working directory, to a
// shell) skipped, the name tried as it is. The same refusals as on Windows for a relative entry
// and for a different program in the working directory; PATHEXT plays no part.
ExecutableSearch findPosixExecutable(std::string_view name, const SearchEnvironment& env,
                                     const ExecutableProbe& probe);

// The extensions the Windows search tries, lower-cased, each with its leading dot.
std::vector<std::string> windowsExecutableExtensions(const std::optional<std::string>& pathExt);

// PATH split by the Windows rules above, empty entries included.
std::vector<std::string> splitWindowsPathList(std::string_view path);

// True for "C:\..." or "C:/..." and for paths that begin with two separators (UNC, devices).
bool isWindowsAbsolutePath(std::string_view path);

}  // namespace tll
