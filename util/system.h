// Thin access to the operating system in UTF-8: environment, working directory, whole-file
// reads, reads at an offset, and directory listings. OS errors stop here and come back as absent
// values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/byte_buffer.h"

namespace tll {

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> getEnv(const std::string& name);

// Every environment variable of the process, by name. Windows names ignore letter case, so
// there they are upper-cased ("PROGRAMDATA").
std::map<std::string, std::string> environmentVariables();

// The program's arguments after its own name, in UTF-8. On Windows they are read from the
// system as UTF-16 (argv holds them in the code page, where other letters turn into "?").
std::vector<std::string> programArguments(int argc, char** argv);

// The process's working directory, or nothing when it cannot be determined.
std::optional<std::string> currentDirectory();

// The whole content of a regular file of at most `limit` bytes, or nothing when it cannot be
// read (missing, a directory, no permission) or is larger than `limit`. A file whose size is
// over the limit is refused before any of it is read, and one that grows past the limit while
// it is read is refused once it has, so memory never holds much more than `limit` bytes. Every
// caller names its limit with a constant of its own and the reason for it.
std::optional<std::string> readWholeFile(const std::string& path, std::size_t limit);
// The same into `content`, replacing what it held and reusing its storage; false, with
// `content` in no particular state, when the file cannot be read or is larger than `limit`.
bool readWholeFile(const std::string& path, std::size_t limit, ByteBuffer& content);

// What tells one file's content from another's without reading it: the file itself (volume and
// file index on Windows, device and inode on POSIX), and its size and last-write time as the
// open handle gives them (a folder listing can lag behind a file that is held open for writing).
// Write times are in the system's own units (nanoseconds on POSIX, 100 ns on Windows).
struct FileStamp {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t writeTime = 0;

  bool sameFile(const FileStamp& other) const {
    return volume == other.volume && index == other.index;
  }
  bool operator==(const FileStamp&) const = default;
};

// The system's clock in the units and from the origin of FileStamp::writeTime, and how many of
// those units make a second.
std::int64_t fileClockNow();
std::int64_t fileClockUnitsPerSecond();

// How old a write time must have been when a file or folder was read for its stamp alone to tell
// that it is unchanged since: a later write sets a later write time even where the file system's
// clock ticks coarsely (FAT keeps write times to 2 s).
inline constexpr std::int64_t kSettledWriteSeconds = 3;

// A folder held open, so that the many files in it open without its path being walked again for
// each (POSIX: a descriptor, and the files open relative to it); on Windows only its path is
// kept.
class OpenFolder {
 public:
  // The folder at `path`, or nothing when it cannot be opened as a folder.
  static std::optional<OpenFolder> open(const std::string& path);
  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  const std::string& path() const { return path_; }

 private:
  friend class ReadableFile;
  OpenFolder(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_;  // POSIX: the descriptor; unused on Windows
  std::string path_;
};

// A regular file open for reading at any offset, closed when the object goes. Its size is the
// one it had when it was opened.
class ReadableFile {
 public:
  // The file at `path`, or nothing when it is missing, not a regular file or not readable.
  static std::optional<ReadableFile> open(const std::string& path);
  // The same for `path` when it names an entry of `folder` (the folder's path, a separator, the
  // entry's name): on POSIX opened by its name relative to the folder, without walking the
  // folder's path again. Any other path is opened as open() does.
  static std::optional<ReadableFile> openIn(const OpenFolder& folder, const std::string& path);
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  std::uint64_t size() const { return size_; }
  // Reads exactly n bytes at `offset` into buf; false when it cannot (an error, or the file
  // ends first).
  bool readAt(std::uint64_t offset, char* buf, std::size_t n) const;
  // The file's stamp through its handle (on POSIX as it was when the file was opened, from the
  // same status call); nothing when the system cannot tell it.
  std::optional<FileStamp> stamp() const;

 private:
  // POSIX: the file of an open descriptor, which it then owns; nothing, with the descriptor
  // closed, when it is not a regular file.
  static std::optional<ReadableFile> adopt(int fd);
  ReadableFile(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}
  std::intptr_t handle_;
  std::uint64_t size_;
  FileStamp opened_{};  // POSIX: the stamp at open
};

struct DirEntry {
  std::string name;  // the entry's name as listed, without "." and ".."
  bool isDir = false;
};
// The entries of a directory, or nothing when it cannot be listed.
std::optional<std::vector<DirEntry>> listDirectory(const std::string& path);

// Appends `text` to the file at `path`, creating it when missing; false when it cannot.
bool appendToFile(const std::string& path, std::string_view text);
// Makes the file at `path` hold exactly `text` (created when missing, else truncated) and flushes
// it to the disk; false when it cannot. With replaceFile after it, a file changes whole or not at
// all.
bool writeWholeFile(const std::string& path, std::string_view text);
// The size of a regular file in bytes, or nothing.
std::optional<std::uint64_t> fileSize(const std::string& path);
// Renames `from` to `to`, replacing `to` when it exists; false when it cannot.
bool replaceFile(const std::string& from, const std::string& to);
// Creates the folder and any missing folders above it; true when it exists afterwards.
bool makeDirectories(const std::string& path);

// A file's modification time in whole seconds since 1970-01-01 00:00 UTC, or nothing.
std::optional<std::int64_t> modTimeUnix(const std::string& path);
// modTimeUnix of each named entry of the directory `dir`, in the order given: for the many
// files of one folder, which are then looked up from the folder rather than from the root.
std::vector<std::optional<std::int64_t>> modTimesUnixIn(const std::string& dir,
                                                        const std::vector<std::string>& names);

// What a folder listing tells of one of its files without opening it: modTimeUnix, and on POSIX
// the file's stamp as the folder gives it (device, inode, size, nanosecond write time). Windows
// gives no stamp here: its listing can lag behind a file held open for writing.
struct ListedFile {
  std::int64_t modUnix = 0;
  std::optional<FileStamp> stamp;
};
// ListedFile of each named entry of the directory `dir`, in the order given, as modTimesUnixIn
// looks them up; nothing for an entry whose time cannot be read.
std::vector<std::optional<ListedFile>> listedFilesIn(const std::string& dir,
                                                     const std::vector<std::string>& names);

// The files of the folder at `path` whose names `keep` accepts (folders, links to folders
// included, are left out), each with what listedFilesIn tells of it, from one open of the folder.
// `folder` is the folder's own stamp (POSIX: device, inode and, as its write time, its change time
// to the nanosecond, which any entry made, removed or renamed sets; size 0; Windows gives none).
// When `earlier` (may be empty) gives the names of an earlier listing for that stamp, they are
// taken instead of reading the folder again. Nothing when the folder cannot be opened or read.
struct FolderFiles {
  std::optional<FileStamp> folder;
  std::vector<std::string> names;
  std::vector<std::optional<ListedFile>> files;  // by position in names
};
std::optional<FolderFiles> listFolderFiles(
    const std::string& path, const std::function<bool(std::string_view)>& keep,
    const std::function<std::optional<std::vector<std::string>>(const FileStamp&)>& earlier);

}  // namespace tll
