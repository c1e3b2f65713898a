#include "identity/log_discovery.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "identity/log_decoding.h"
#include "identity/md5.h"
#include "identity/patterns.h"
#include "records/records.h"
#include "util/native_path.h"
#include "util/system.h"
#include "util/text.h"

namespace tll {

namespace {

std::string stripAll(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return std::string(s);
}

// The environment variable's value trimmed, or empty text when it is unset.
std::string trimmedEnv(const char* name) {
  std::optional<std::string> value = getEnv(name);
  return value ? std::string(trimSpace(*value)) : std::string();
}

}  // namespace

std::string sanitizeWindowsPath(std::string_view value) {
  std::string s = stripAll(trimSpace(value), '"');
  s = stripAll(s, '\'');
  if (s.empty()) return {};
  return nativeClean(s);
}

std::string windowsArgPath(std::string_view commandLine, std::string_view argName) {
  const std::string wanted = toLower(trimSpace(argName));
  for (const PathSwitchPattern* pattern : {&winPathArgRe, &winPathArgReAlt}) {
    for (const PathSwitchMatch& m : pattern->findAll(commandLine)) {
      if (toLower(trimSpace(m.name)) == wanted) return sanitizeWindowsPath(m.value);
    }
  }
  return {};
}

std::string terminalDataFolderName(std::string_view installDir) {
  return md5HexUpper(encodeUTF16(asciiUpper(installDir), true));
}

namespace {

// What origin.txt in dataFolder names, trimmed and cleaned; empty when unreadable, larger than
// kMaxOriginFile or blank.
std::string readOrigin(const std::string& dataFolder) {
  ByteBuffer raw;
  ByteBuffer text;
  if (!readWholeFile(nativeJoin({dataFolder, "origin.txt"}), kMaxOriginFile, raw)) return {};
  const std::string_view named = trimSpace(decodeJournalText(raw, text));
  return named.empty() ? std::string() : nativeClean(named);
}

// dataFolderBelongsTo with the installation folder's digest worked out by the caller, once for
// all the data folders it checks. origin.txt is read only when the name does not tell.
bool belongsTo(const std::string& dataFolder, std::string_view folderName,
               std::string_view installDir, std::string_view installDigest,
               DataFolderIndex& folders) {
  if (equalsIgnoringCase(folderName, installDigest)) return true;
  const std::string& origin = folders.origin(dataFolder);
  return !origin.empty() && equalsIgnoringCase(origin, installDir);
}

}  // namespace

const std::optional<std::vector<std::string>>& DataFolderIndex::dataFolders(
    const std::string& base) {
  auto found = dataFoldersByRoot_.find(base);
  if (found != dataFoldersByRoot_.end()) return found->second;
  std::optional<std::vector<std::string>> names;
  if (std::optional<std::vector<DirEntry>> entries = listDirectory(base)) {
    names.emplace();
    for (DirEntry& entry : *entries) {
      if (entry.isDir) names->push_back(std::move(entry.name));
    }
  }
  return dataFoldersByRoot_.emplace(base, std::move(names)).first->second;
}

const std::string& DataFolderIndex::origin(const std::string& dataFolder) {
  auto found = originByDataFolder_.find(dataFolder);
  if (found != originByDataFolder_.end()) return found->second;
  return originByDataFolder_.emplace(dataFolder, readOrigin(dataFolder)).first->second;
}

bool dataFolderBelongsTo(const std::string& dataFolder, std::string_view folderName,
                         std::string_view installDir) {
  DataFolderIndex folders;
  return belongsTo(dataFolder, folderName, installDir, terminalDataFolderName(installDir), folders);
}

std::set<std::string> candidateLogDirs(const windowsProcessMeta& meta, DataFolderIndex& folders) {
  std::set<std::string> dirs;
  const std::string exePath = sanitizeWindowsPath(meta.ExecutablePath);
  const std::string installDir = exePath.empty() ? std::string() : nativeDir(exePath);
  const std::string installDigest = installDir.empty() ? "" : terminalDataFolderName(installDir);
  if (!exePath.empty()) dirs.insert(nativeJoin({installDir, "logs"}));

  const std::string dataPath = windowsArgPath(trimSpace(meta.CommandLine), "datapath");
  if (!dataPath.empty()) dirs.insert(nativeJoin({dataPath, "logs"}));

  // The service's own profile folders, then the process's own where the route read them (a
  // terminal of another user, or started with other profile variables).
  std::vector<std::string> profiles;
  for (const std::string& value :
       {trimmedEnv("APPDATA"), trimmedEnv("LOCALAPPDATA"), std::string(trimSpace(meta.AppData)),
        std::string(trimSpace(meta.LocalAppData))}) {
    if (value.empty()) continue;
    const std::string cleaned = nativeClean(value);
    bool known = false;
    for (const std::string& p : profiles) known = known || equalsIgnoringCase(p, cleaned);
    if (!known) profiles.push_back(cleaned);
  }
  for (const std::string& profile : profiles) {
    const std::string base = nativeJoin({profile, "MetaQuotes", "Terminal"});
    const std::optional<std::vector<std::string>>& names = folders.dataFolders(base);
    if (!names) continue;
    for (const std::string& name : *names) {
      const std::string dataFolder = nativeJoin({base, name});
      // Two terminals under one user each have their own data folder; without an executable
      // path there is no telling which is whose, so every one stays a candidate.
      if (!installDir.empty() && !belongsTo(dataFolder, name, installDir, installDigest, folders)) {
        continue;
      }
      dirs.insert(nativeJoin({dataFolder, "logs"}));
    }
  }
  return dirs;
}

namespace {

// Folder listings kept between looks, so that a folder of journals is not read again while its
// entries stay as they were: a folder whose stamp is the one of an earlier listing, its change
// time then at least kSettledWriteSeconds old, holds the same entries (making, removing or
// renaming an entry sets a later change time, which no one can set back). At most kKeptListings
// folders, the least recently listed going first; about 4 KiB a folder of 120 journals.
constexpr std::size_t kKeptListings = 1024;

struct KeptListing {
  FileStamp stamp;
  std::int64_t takenAt = 0;
  std::vector<std::string> names;
  std::uint64_t used = 0;
};

std::mutex keptListingsMutex;
std::unordered_map<std::string, KeptListing> keptListings;
std::uint64_t listingsMade = 0;

bool isLogName(std::string_view name) {
  return name.size() >= 4 && equalsIgnoringCase(name.substr(name.size() - 4), ".log");
}

// The ".log" files of the folder (listFolderFiles), its names taken from the kept listing when
// the folder's stamp allows.
std::optional<FolderFiles> listLogFolder(const std::string& folder) {
  const std::int64_t now = fileClockNow();
  const std::int64_t settled = kSettledWriteSeconds * fileClockUnitsPerSecond();
  bool fromKept = false;
  std::optional<FolderFiles> listed = listFolderFiles(
      folder, isLogName, [&](const FileStamp& stamp) -> std::optional<std::vector<std::string>> {
        std::lock_guard<std::mutex> lock(keptListingsMutex);
        const auto it = keptListings.find(folder);
        if (it == keptListings.end() || !(it->second.stamp == stamp) ||
            stamp.writeTime >= it->second.takenAt - settled) {
          return std::nullopt;
        }
        it->second.used = ++listingsMade;
        fromKept = true;
        return it->second.names;
      });
  if (!listed || !listed->folder || fromKept) return listed;
  std::lock_guard<std::mutex> lock(keptListingsMutex);
  if (keptListings.size() >= kKeptListings && keptListings.count(folder) == 0) {
    auto oldest = keptListings.begin();
    for (auto it = keptListings.begin(); it != keptListings.end(); ++it) {
      if (it->second.used < oldest->second.used) oldest = it;
    }
    keptListings.erase(oldest);
  }
  keptListings[folder] = KeptListing{*listed->folder, now, listed->names, ++listingsMade};
  return listed;
}

}  // namespace

std::vector<std::string> collectLogFilesFromDirs(const std::set<std::string>& dirs, int limit,
                                                 std::vector<std::optional<FileStamp>>* stamps) {
  std::vector<logCandidate> found;
  // Each folder's paths start alike: its cleaned path and a separator, made once.
  std::vector<std::string> prefixes;
  for (const std::string& dir : dirs) {
    const std::string_view trimmed = trimSpace(dir);
    if (trimmed.empty()) continue;
    const std::string folder(trimmed);
    std::string prefix = nativeJoin({folder, "x"});
    prefix.pop_back();
    // Two spellings of one folder: its files once.
    if (std::find(prefixes.begin(), prefixes.end(), prefix) != prefixes.end()) continue;
    prefixes.push_back(prefix);
    std::optional<FolderFiles> listed = listLogFolder(folder);
    if (!listed) continue;
    for (std::size_t i = 0; i < listed->names.size(); ++i) {
      std::optional<ListedFile>& file = listed->files[i];
      if (!file) continue;
      found.push_back(
          logCandidate{prefix + listed->names[i], file->modUnix, std::move(file->stamp)});
    }
  }
  // Journal files are named by date, so among equal times the greater name is the newer file.
  std::sort(found.begin(), found.end(), [](const logCandidate& a, const logCandidate& b) {
    return a.modUnix != b.modUnix ? a.modUnix > b.modUnix : a.path > b.path;
  });
  if (limit > 0 && found.size() > static_cast<std::size_t>(limit)) found.resize(limit);
  std::vector<std::string> paths;
  paths.reserve(found.size());
  if (stamps) {
    stamps->clear();
    stamps->reserve(found.size());
  }
  for (logCandidate& c : found) {
    paths.push_back(std::move(c.path));
    if (stamps) stamps->push_back(c.stamp);
  }
  return paths;
}

std::vector<std::string> detectLogFilesForProcess(const windowsProcessMeta& meta,
                                                  DataFolderIndex& folders,
                                                  std::vector<std::optional<FileStamp>>* stamps) {
  return collectLogFilesFromDirs(candidateLogDirs(meta, folders), kMaxLogFiles, stamps);
}

}  // namespace tll
