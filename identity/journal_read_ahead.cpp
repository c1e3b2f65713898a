/*
 * Reads a list of journals through the index on the asking thread and, when files have to be read,
 * on one helper thread that works down the list ahead of it. A caller asks at() for a position; a
 * slot goes from open to taken and then to done or failed, and next_ is the position to be taken
 * next. mutex_ guards the slots and next_ and is released while a file is read, and changed_ wakes
 * a caller whose file the helper holds. The helpers of all objects share one process-wide limit.
 */
#include "identity/journal_read_ahead.h"

#include <atomic>
#include <string_view>
#include <utility>

namespace tll {

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

std::atomic<unsigned>& aheadThreads() {
  // One core is left for the asking thread: 8 cores allow 7 helpers, while one core, or a count
  // the system cannot tell (0), allows none.
  static std::atomic<unsigned> limit{
      std::thread::hardware_concurrency() > 1 ? std::thread::hardware_concurrency() - 1 : 0};
  return limit;
}

std::atomic<unsigned> aheadRunning{0};

bool takeAheadThread() {
  unsigned running = aheadRunning.load();
  do {
    if (running >= aheadThreads().load()) return false;
  } while (!aheadRunning.compare_exchange_weak(running, running + 1));
  return true;
}

void giveBackAheadThread() { aheadRunning.fetch_sub(1); }

// The folder part of a path, '/' or '\\' between folders.
std::string_view folderPart(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

void JournalReadAhead::setAheadLimit(unsigned limit) { aheadThreads().store(limit); }

unsigned JournalReadAhead::aheadLimit() { return aheadThreads().load(); }

JournalReadAhead::JournalReadAhead(JournalIndex& index, const std::vector<std::string>& files,
                                   const std::vector<std::optional<FileStamp>>* listed)
    : index_(index),
      files_(files),
      listed_(listed),
      folderOf_(files.size(), npos),
      slots_(files.size()) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string_view dir = folderPart(files[i]);
    if (dir.empty()) continue;
    std::size_t k = 0;
    while (k < folders_.size() && folders_[k].path != dir) ++k;
    // Folders are added only here, so the indexes in folderOf_ and references into folders_ hold
    // once reading starts.
    if (k == folders_.size()) folders_.push_back(Folder{std::string(dir), false, nullptr});
    folderOf_[i] = k;
  }
}

JournalReadAhead::~JournalReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  if (helper_.joinable()) {
    // The lock is released before the join, because the helper needs it to store its last file and
    // see stop_.
    helper_.join();
    giveBackAheadThread();
  }
}

std::shared_ptr<const JournalState> JournalReadAhead::at(std::size_t i,
                                                         JournalReadBuffers& buffers) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Files passed over are not read.
  if (next_ < i) next_ = i;
  for (;;) {
    File& file = slots_[i];
    if (file.slot == Slot::done) return file.state;
    if (file.slot == Slot::failed) std::rethrow_exception(file.error);
    if (file.slot == Slot::open) {
      next_ = i + 1;
      file.slot = Slot::taken;
      // When the first journal asked for is one the index has never seen (a terminal's first
      // look after a start), the journals are read whole: the reading ahead starts with it.
      if (!firstAsked_) {
        firstAsked_ = true;
        if (next_ < files_.size() && !index_.knows(files_[i])) startHelper();
      }
      const bool bytesRead = read(i, buffers, lock);
      if (bytesRead && !helperTried_ && next_ < files_.size()) startHelper();
      // The next round finds the slot done or failed and answers from there, so asking again for
      // the same file does not read it twice.
      continue;
    }
    // The other thread reads files[i]: read the next file meanwhile, or wait for it.
    if (next_ < files_.size()) {
      const std::size_t j = next_++;
      slots_[j].slot = Slot::taken;
      read(j, buffers, lock);
      continue;
    }
    // Waiting releases the lock, which the other thread needs to store its result; the loop then
    // looks at the slot again.
    changed_.wait(lock);
  }
}

bool JournalReadAhead::read(std::size_t i, JournalReadBuffers& buffers,
                            std::unique_lock<std::mutex>& lock) {
  // The caller holds the lock and gets it back on return. It must be free meanwhile, also because
  // folderFor locks the same mutex.
  lock.unlock();
  bool bytesRead = false;
  std::shared_ptr<const JournalState> state;
  std::exception_ptr error;
  try {
    state = stateOf(i, buffers, bytesRead);
  } catch (...) {
    // Raised where the file is asked for, as reading it there would have.
    error = std::current_exception();
  }
  lock.lock();
  File& file = slots_[i];
  file.state = std::move(state);
  file.error = error;
  file.slot = error ? Slot::failed : Slot::done;
  changed_.notify_all();
  return bytesRead;
}

std::shared_ptr<const JournalState> JournalReadAhead::stateOf(std::size_t i,
                                                              JournalReadBuffers& buffers,
                                                              bool& bytesRead) {
  const FileStamp* stamp = nullptr;
  if (listed_ && i < listed_->size() && (*listed_)[i]) stamp = &*(*listed_)[i];
  if (stamp) {
    if (std::shared_ptr<const JournalState> kept = index_.keptFor(files_[i], *stamp)) return kept;
  }
  if (const OpenFolder* folder = folderFor(i)) {
    return index_.state(*folder, files_[i], buffers, stamp, &bytesRead);
  }
  bytesRead = true;
  return index_.state(files_[i], buffers);
}

const OpenFolder* JournalReadAhead::folderFor(std::size_t i) {
  if (folderOf_[i] == npos) return nullptr;
  // Opening under the lock makes the two threads share one handle, and tried keeps a folder that
  // failed from being opened again.
  std::lock_guard<std::mutex> lock(mutex_);
  Folder& folder = folders_[folderOf_[i]];
  if (!folder.tried) {
    folder.tried = true;
    if (std::optional<OpenFolder> opened = OpenFolder::open(folder.path)) {
      folder.open = std::make_unique<OpenFolder>(std::move(*opened));
    }
  }
  return folder.open.get();
}

void JournalReadAhead::startHelper() {
  // Set even when no thread is to be had, so at() does not try again after each file.
  helperTried_ = true;
  if (!takeAheadThread()) return;
  try {
    helper_ = std::thread([this] { helperLoop(); });
  } catch (...) {
    // No thread to be had: the caller reads alone.
    giveBackAheadThread();
  }
}

void JournalReadAhead::helperLoop() {
  JournalReadBuffers buffers;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_ && next_ < files_.size()) {
    const std::size_t j = next_++;
    slots_[j].slot = Slot::taken;
    read(j, buffers, lock);
  }
}

}  // namespace tll
