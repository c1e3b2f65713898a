// The journal index's states of one terminal's journals, taken newest first until the login is
// found. From a journal the index has never seen (the first look at a terminal after a start),
// or once one had to be read, the journals after it are read ahead on a second thread while the
// caller reads too, so that a first lookup has two cores to decode and scan with. What a journal
// says does not depend on the others, so the states, and the answer, are what reading them one by
// one gives.
//
// At most one thread per core beyond the first reads ahead in the whole process, so lookups that
// run at once never crowd the cores or multiply the read buffers; when none is free, or the
// machine has one core, the caller reads alone. The reading ahead stops when the caller is done:
// it costs at most the journal it is reading then.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "identity/journal_index.h"
#include "util/system.h"

namespace tll {

class JournalReadAhead {
 public:
  // `files` and `listed` (the listing's stamps, by position; may be null) must outlive this.
  JournalReadAhead(JournalIndex& index, const std::vector<std::string>& files,
                   const std::vector<std::optional<FileStamp>>* listed);
  ~JournalReadAhead();
  JournalReadAhead(const JournalReadAhead&) = delete;
  JournalReadAhead& operator=(const JournalReadAhead&) = delete;

  // The state of files[i] (as JournalIndex::state gives it); `i` must not be smaller than the
  // last one asked for. `buffers` are the calling thread's.
  std::shared_ptr<const JournalState> at(std::size_t i, JournalReadBuffers& buffers);

  // Whether a second thread read ahead (for tests).
  bool readAhead() const { return helper_.joinable(); }

  // Threads that may read ahead at once in the process (cores minus one); tests may change it.
  static void setAheadLimit(unsigned limit);
  static unsigned aheadLimit();

 private:
  enum class Slot { open, taken, done, failed };
  struct File {
    Slot slot = Slot::open;
    std::shared_ptr<const JournalState> state;
    std::exception_ptr error;
  };

  // Reads files[i] on the calling thread; `lock` is released while it reads. True when the
  // file's bytes were read (the index did not answer from what it kept).
  bool read(std::size_t i, JournalReadBuffers& buffers, std::unique_lock<std::mutex>& lock);
  std::shared_ptr<const JournalState> stateOf(std::size_t i, JournalReadBuffers& buffers,
                                              bool& bytesRead);
  void startHelper();
  void helperLoop();

  JournalIndex& index_;
  const std::vector<std::string>& files_;
  const std::vector<std::optional<FileStamp>>* listed_;
  // The folders of the files, each opened once when a file in it is first opened, and which one
  // each file is in (npos: opened by its whole path).
  struct Folder {
    std::string path;
    bool tried = false;
    std::unique_ptr<OpenFolder> open;
  };
  const OpenFolder* folderFor(std::size_t i);
  std::vector<Folder> folders_;
  std::vector<std::size_t> folderOf_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<File> slots_;
  std::size_t next_ = 0;  // files before it are taken
  bool stop_ = false;
  bool firstAsked_ = false;
  bool helperTried_ = false;
  std::thread helper_;
};

}  // namespace tll
