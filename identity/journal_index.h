// The journal index: what each journal file said (journal_state.h), kept per path with the
// file's stamp (util/system.h FileStamp), so that a journal is read once and afterwards only
// what was appended to it. A file whose stamp and kept bytes are as they were is not read
// again; one that grew, still holds the kept bytes before its old end and still starts as it
// did is read from its last line end on; anything else (another file under the name, a
// shorter file, another write time at the same size, other kept bytes) is read again whole.
// Every answer is what a fresh read of the file gives, with one exception: a file rewritten in
// place with its identity, size and write time unchanged (a write time set back on purpose, or
// one the file system's clock did not move) is taken as unchanged, unless its kept bytes differ
// and it was written within kSettledSeconds of its reading.
//
// Bounded: at most maxFiles states and maxBytes bytes of them, the least recently used going
// first. Shared by the threads of the service: the lock is held only to find and to publish a
// state, never while a file is read, so two threads reading one file both read it and the
// state that covers more of the file stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "identity/journal_reader.h"
#include "identity/journal_state.h"
#include "util/system.h"

namespace tll {

// Defaults that fit a machine of 100 terminals with 120 journals each: 12,000 states of about
// a kilobyte (a login line of a few hundred bytes, the session's texts, the kept bytes).
inline constexpr std::size_t kDefaultJournalIndexFiles = 16384;
inline constexpr std::size_t kDefaultJournalIndexBytes = 32 << 20;

struct JournalIndexLimits {
  std::size_t maxFiles = kDefaultJournalIndexFiles;
  std::size_t maxBytes = kDefaultJournalIndexBytes;
};

class JournalIndex {
 public:
  explicit JournalIndex(JournalIndexLimits limits) : limits_(limits) {}
  JournalIndex(const JournalIndex&) = delete;
  JournalIndex& operator=(const JournalIndex&) = delete;

  // The state of the file at `path` as it is now; null when it cannot be opened as a regular
  // file or a read fails. A file whose stamp the system cannot tell is read whole and not kept.
  std::shared_ptr<const JournalState> state(const std::string& path, JournalReadBuffers& buffers);
  // The same for a file of `folder`, which the caller holds open for the many journals of one
  // folder (ReadableFile::openIn). With `listed`, the file's stamp as its folder's listing gave it
  // (POSIX: device, inode, size, nanosecond write time), a kept state is answered without
  // opening the file when the stamp is the kept one and its write time was at least
  // kSettledSeconds old when the state was read: a later write to the file, which sets a later
  // write time even on a file system whose clock ticks coarsely, changes the stamp. So the kept
  // bytes are compared only for files written within those seconds of their reading, and a file
  // rewritten in place whose write time was then set back to the old one is taken as unchanged.
  // `read`, when given, is set when the file's bytes had to be read.
  std::shared_ptr<const JournalState> state(const OpenFolder& folder, const std::string& path,
                                            JournalReadBuffers& buffers,
                                            const FileStamp* listed = nullptr,
                                            bool* read = nullptr);

  // The kept state of `path` when `listed` answers for it as above (no file is opened), else null.
  std::shared_ptr<const JournalState> keptFor(const std::string& path, const FileStamp& listed);

  // Whether a state of `path` is kept, whatever it says of the file now.
  bool knows(const std::string& path) const;

  // How old a file's write time must have been when it was read for its listed stamp alone to
  // answer for it (FAT keeps write times to 2 s).
  static constexpr std::int64_t kSettledSeconds = kSettledWriteSeconds;

  struct Usage {
    std::size_t files = 0;
    std::size_t bytes = 0;
  };
  Usage usage() const;

 private:
  struct Entry {
    std::string path;
    FileStamp stamp;
    std::int64_t takenAt = 0;  // fileClockNow() before the file was opened for the state
    std::shared_ptr<const JournalState> state;
    std::size_t bytes = 0;
  };
  using Entries = std::list<Entry>;  // most recently used first

  std::shared_ptr<const JournalState> stateOf(const std::string& path,
                                              std::optional<ReadableFile> file,
                                              std::int64_t takenAt, JournalReadBuffers& buffers,
                                              const Entry* known, bool* read);
  // Whether the listed stamp alone answers with the kept entry (see state()).
  static bool answersFor(const Entry& known, const FileStamp& listed);
  // The entry for `path`, marked as used; an empty entry when there is none.
  Entry find(const std::string& path);
  void publish(const std::string& path, const FileStamp& stamp, std::int64_t takenAt,
               std::shared_ptr<const JournalState> state);
  void forget(const std::string& path);
  void eraseLocked(Entries::iterator it);

  const JournalIndexLimits limits_;
  mutable std::mutex mutex_;
  Entries entries_;
  std::unordered_map<std::string, Entries::iterator> byPath_;
  std::size_t bytes_ = 0;
};

// The index the service's lookups, passes and watcher share, or null when it is off (every
// journal read afresh). Off until set.
JournalIndex* sharedJournalIndex();
// Makes `index` the shared one (null: off); before the service serves, never while journals are
// read.
void setSharedJournalIndex(std::shared_ptr<JournalIndex> index);

}  // namespace tll
