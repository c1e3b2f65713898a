// Finds the journal log files of a running terminal process: derives candidate log folders from
// its command line and executable path (which discovery reads from the system) and from the
// user's terminal data folders, and lists the newest log files. Nothing fails: a tool, folder or
// file that cannot be used only makes the result shorter. Nothing is kept beyond one lookup: the
// terminal roots' data folders and their origin.txt, which every process of a lookup asks
// about, are listed and read once for that lookup (DataFolderIndex).
//
// Paths are joined and cleaned with the rules of the platform the program runs on (Windows
// rules in the product; POSIX rules on Linux, where the tests lay out real folders).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"
#include "util/system.h"

namespace tll {

// One log file found while listing log directories.
struct logCandidate {
  std::string path;
  std::int64_t modUnix = 0;
  std::optional<FileStamp> stamp;  // as the listing gave it (POSIX)
};

// At most this many log files are read per process: the newest ones, which hold the current
// session, while a terminal keeps one journal file per day for as long as it is installed.
inline constexpr int kMaxLogFiles = 120;

// origin.txt holds one path: a Windows path is at most 32,767 UTF-16 units, which with a
// byte-order mark is 64 KiB. A larger origin.txt is not read and names nothing. It lies in the
// user's own profile, where any user can write it, and the service reads it for every lookup.
inline constexpr std::size_t kMaxOriginFile = 64 << 10;

// A path as a switch or the query gives it: trimmed of white space, then of leading and
// trailing double quotes, then of single quotes, and cleaned. Empty when nothing remains.
std::string sanitizeWindowsPath(std::string_view value);

// The sanitised value of the path switch `argName` ("datapath") on a command line, or empty.
// The colon form (winPathArgRe) anywhere wins over the space form (winPathArgReAlt); within a
// form the leftmost switch of that name wins, even when its value sanitises to empty.
std::string windowsArgPath(std::string_view commandLine, std::string_view argName);

// The name a terminal gives the data folder of an installation folder: the MD5 digest, in
// upper-case hexadecimal, of the UTF-16LE form of the folder's path in upper case. Upper-casing
// here covers the letters a to z only.
std::string terminalDataFolderName(std::string_view installDir);

// Whether the data folder `dataFolder` (whose name is `folderName`) belongs to the terminal
// installed in `installDir`: its name is the installation folder's digest, or its origin.txt,
// read like a journal and trimmed, names the installation folder; letter case is ignored.
bool dataFolderBelongsTo(const std::string& dataFolder, std::string_view folderName,
                         std::string_view installDir);

// What one lookup learns about the terminal roots, for all the processes it identifies: the
// data folders of each root, listed once, and what each data folder's origin.txt names, read
// once and only when asked for. Belongs to one lookup and one thread; made afresh for each.
class DataFolderIndex {
 public:
  // The names of the folders inside the terminal root `base`; nothing when it cannot be listed.
  const std::optional<std::vector<std::string>>& dataFolders(const std::string& base);
  // The installation folder that `dataFolder`'s origin.txt names, read like a journal, trimmed
  // and cleaned; empty when the file cannot be read or is blank.
  const std::string& origin(const std::string& dataFolder);

 private:
  std::map<std::string, std::optional<std::vector<std::string>>> dataFoldersByRoot_;
  std::map<std::string, std::string> originByDataFolder_;
};

// The folders where the process's journals may be: the "logs" folder beside the executable,
// the "logs" folder of the "datapath" switch, and the "logs" folders of the data folders under
// the terminal roots (MetaQuotes\Terminal under APPDATA and under LOCALAPPDATA: the service's
// own, then the process's own as its details give them, each folder once). When the
// executable path is known, only the data folders that belong to its installation count;
// when it is not, every data folder does.
// The terminal roots and data folders come from `folders`.
std::set<std::string> candidateLogDirs(const windowsProcessMeta& meta, DataFolderIndex& folders);

// The ".log" files (suffix in any letter case) directly inside the given folders, newest
// first (equal times: path in descending order), each path once; capped at `limit` when
// `limit` > 0. Folders that cannot be listed and files whose time cannot be read are skipped.
// With `stamps`, it is given each file's stamp as the listing read it (ListedFile), in the same
// order.
std::vector<std::string> collectLogFilesFromDirs(
    const std::set<std::string>& dirs, int limit,
    std::vector<std::optional<FileStamp>>* stamps = nullptr);

// The log files of the process with these details, newest first, at most kMaxLogFiles; empty
// when none are found. The terminal roots and data folders come from `folders`.
std::vector<std::string> detectLogFilesForProcess(
    const windowsProcessMeta& meta, DataFolderIndex& folders,
    std::vector<std::optional<FileStamp>>* stamps = nullptr);

}  // namespace tll
