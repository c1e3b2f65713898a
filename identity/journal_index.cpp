/*
 * Answers what a journal says from a kept state where the file's stamp allows it, and otherwise
 * reads the file, whole or from where the kept state ends, and keeps the result. The state() calls
 * that need the file note the clock, open it and hand over to stateOf, which chooses between these
 * ways; keptFor opens nothing. The list holds the entries in order of use and the map points into
 * it, so both change together with the byte total under mutex_. States are shared and constant, so
 * a caller can go on using one after its entry is dropped.
 */
#include "identity/journal_index.h"

#include <iterator>
#include <utility>

#include "identity/session_lines.h"

namespace tll {

namespace {

// A file's bytes up to the size its stamp gave: what the file holds beyond it is appended
// later and read then.
class StampedBytes final : public JournalBytes {
 public:
  StampedBytes(const ReadableFile& file, std::uint64_t size) : file_(file), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool readAt(std::uint64_t offset, char* buf, std::size_t n) override {
    // With a stamped size of 100, 20 bytes at offset 90 are refused even if the file has grown to
    // 200 meanwhile, so a state never covers more than its stamp says.
    return offset + n <= size_ && file_.readAt(offset, buf, n);
  }

 private:
  const ReadableFile& file_;
  std::uint64_t size_;
};

// What an entry costs beside its state: the path twice (list and map) and the nodes.
std::size_t entryBytes(const std::string& path, const JournalState& state) {
  constexpr std::size_t kNodes = 96;
  return state.footprint() + 2 * (sizeof(std::string) + path.capacity()) + kNodes;
}

std::shared_ptr<JournalIndex>& sharedIndexSlot() {
  static std::shared_ptr<JournalIndex> index;
  return index;
}

}  // namespace

std::shared_ptr<const JournalState> JournalIndex::state(const std::string& path,
                                                        JournalReadBuffers& buffers) {
  const std::int64_t now = fileClockNow();
  return stateOf(path, ReadableFile::open(path), now, buffers, nullptr, nullptr);
}

std::shared_ptr<const JournalState> JournalIndex::state(const OpenFolder& folder,
                                                        const std::string& path,
                                                        JournalReadBuffers& buffers,
                                                        const FileStamp* listed, bool* read) {
  if (read) *read = false;
  // Taken before the file is opened, so a write that happens during the reading does not count as
  // settled.
  const std::int64_t now = fileClockNow();
  if (!listed) {
    return stateOf(path, ReadableFile::openIn(folder, path), now, buffers, nullptr, read);
  }
  const Entry known = find(path);
  if (answersFor(known, *listed)) return known.state;
  return stateOf(path, ReadableFile::openIn(folder, path), now, buffers, &known, read);
}

std::shared_ptr<const JournalState> JournalIndex::keptFor(const std::string& path,
                                                          const FileStamp& listed) {
  Entry known = find(path);
  return answersFor(known, listed) ? std::move(known.state) : nullptr;
}

bool JournalIndex::answersFor(const Entry& known, const FileStamp& listed) {
  // The empty entry find gives for an unknown path has no state and fails here first.
  return known.state && known.stamp == listed &&
         listed.writeTime < known.takenAt - kSettledSeconds * fileClockUnitsPerSecond();
}

std::shared_ptr<const JournalState> JournalIndex::stateOf(const std::string& path,
                                                          std::optional<ReadableFile> file,
                                                          std::int64_t takenAt,
                                                          JournalReadBuffers& buffers,
                                                          const Entry* found, bool* read) {
  if (!file) {
    // A file that cannot be opened loses its entry, so its old state no longer takes up room.
    forget(path);
    return nullptr;
  }
  const std::optional<FileStamp> stamp = file->stamp();
  if (read) *read = true;
  if (!stamp) {
    StampedBytes bytes(*file, file->size());
    std::optional<JournalState> state =
        readJournalState(bytes, nullptr, journalDateFromFileName(path), buffers);
    if (!state) return nullptr;
    return std::make_shared<const JournalState>(std::move(*state));
  }

  StampedBytes bytes(*file, stamp->size);
  // The entry looked up before the file was opened, when there was one.
  const Entry known = found ? *found : find(path);
  const JournalState* before = nullptr;
  if (known.state && known.stamp.sameFile(*stamp)) {
    if (known.stamp == *stamp && keptBytesMatch(bytes, *known.state)) {
      // The entry keeps its old takenAt, so a file read soon after its last write is opened and
      // compared on each lookup.
      if (read) *read = false;
      return known.state;
    }
    // The same size at another write time is a rewrite, read whole.
    if (stamp->size > known.stamp.size) before = known.state.get();
  }
  std::optional<JournalState> state =
      readJournalState(bytes, before, journalDateFromFileName(path), buffers);
  if (!state) return nullptr;
  auto shared = std::make_shared<const JournalState>(std::move(*state));
  publish(path, *stamp, takenAt, shared);
  return shared;
}

bool JournalIndex::knows(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return byPath_.count(path) != 0;
}

JournalIndex::Usage JournalIndex::usage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Usage{entries_.size(), bytes_};
}

JournalIndex::Entry JournalIndex::find(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = byPath_.find(path);
  if (it == byPath_.end()) return Entry{};
  // Splicing moves the node without copying it, so the iterators in byPath_ stay valid.
  entries_.splice(entries_.begin(), entries_, it->second);
  const Entry& e = *it->second;
  return Entry{std::string(), e.stamp, e.takenAt, e.state, 0};
}

void JournalIndex::publish(const std::string& path, const FileStamp& stamp, std::int64_t takenAt,
                           std::shared_ptr<const JournalState> state) {
  const std::size_t bytes = entryBytes(path, *state);
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto it = byPath_.find(path); it != byPath_.end()) {
    // Another thread read the same file meanwhile: the state of more of it stays, unless the
    // file was cut shorter since (a later write time).
    const Entry& other = *it->second;
    if (other.stamp.sameFile(stamp) && other.stamp.size > stamp.size &&
        other.stamp.writeTime >= stamp.writeTime) {
      return;
    }
    // The old entry goes before the size check below, so a path whose new state is too big to keep
    // has no entry afterwards.
    eraseLocked(it->second);
  }
  // Without this check, a state larger than the whole limit would empty the index and still not
  // fit.
  if (limits_.maxFiles == 0 || bytes > limits_.maxBytes) return;
  while (!entries_.empty() &&
         (entries_.size() >= limits_.maxFiles || bytes_ + bytes > limits_.maxBytes)) {
    eraseLocked(std::prev(entries_.end()));
  }
  // The entry records the size it was charged with, so that eraseLocked takes off exactly what was
  // added.
  entries_.push_front(Entry{path, stamp, takenAt, std::move(state), bytes});
  byPath_.emplace(path, entries_.begin());
  bytes_ += bytes;
}

void JournalIndex::forget(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto it = byPath_.find(path); it != byPath_.end()) eraseLocked(it->second);
}

// The caller holds mutex_. The list node goes last, because the two lines before read from it.
void JournalIndex::eraseLocked(Entries::iterator it) {
  bytes_ -= it->bytes;
  byPath_.erase(it->path);
  entries_.erase(it);
}

JournalIndex* sharedJournalIndex() { return sharedIndexSlot().get(); }

void setSharedJournalIndex(std::shared_ptr<JournalIndex> index) {
  sharedIndexSlot() = std::move(index);
}

}  // namespace tll
