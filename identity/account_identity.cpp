#include "identity/account_identity.h"

#include <algorithm>
#include <set>
#include <utility>

#include "identity/journal_index.h"
#include "identity/journal_read_ahead.h"
#include "identity/journal_reader.h"
#include "identity/journal_state.h"
#include "identity/log_discovery.h"
#include "util/system.h"

namespace tll {

namespace {

constexpr std::string_view kAfterLastStart = "after_last_start";
constexpr std::string_view kLatestLoginFallback = "latest_login_fallback";

// Storage for reading journals. A lookup reads many files in a row, and memory that is new to
// the process costs a page fault per page when first written, so each thread keeps its storage
// from file to file and from lookup to lookup. The journal reader's storage is a few pieces
// unless a journal holds a very long line; past kKeptRoom it is given back once the process's
// journals are read, and a thread's storage goes when the thread ends.
struct JournalBuffers {
  static constexpr std::size_t kKeptRoom = 1 << 20;
  JournalReadBuffers pieces;

  void trim() {
    if (pieces.piece.capacity() > kKeptRoom) pieces.piece.release();
    if (pieces.text.capacity() > kKeptRoom) pieces.text.release();
    if (pieces.carry.capacity() > kKeptRoom) pieces.carry.release();
  }
};

JournalBuffers& threadJournalBuffers() {
  thread_local JournalBuffers buffers;
  return buffers;
}

// The folder part of a path, '/' or '\\' between folders.
std::string_view folderOf(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The journal reads of one identification: through the index when there is one (its journals
// read ahead on a second core when they have to be read), else fresh.
struct JournalReads {
  JournalReads(JournalIndex* index, JournalReadBuffers& buffers,
               const std::vector<std::string>& files,
               const std::vector<std::optional<FileStamp>>* listed)
      : buffers(buffers) {
    if (index) ahead.emplace(*index, files, listed);
  }

  JournalReadBuffers& buffers;
  std::optional<JournalReadAhead> ahead;

  std::optional<JournalFinding> login(const std::string& path, std::size_t at) {
    if (!ahead) return findJournalLogin(path, buffers);
    const std::shared_ptr<const JournalState> found = ahead->at(at, buffers);
    return found ? loginOf(*found) : std::nullopt;
  }
  std::optional<JournalFinding> session(const std::string& path, std::size_t at) {
    if (!ahead) return findJournalSession(path, buffers);
    const std::shared_ptr<const JournalState> found = ahead->at(at, buffers);
    return found ? sessionOf(*found) : std::nullopt;
  }
  std::optional<StartLineFacts> lastStartLine(const std::string& path, std::size_t at) {
    if (!ahead) return findLastStartLine(path, buffers);
    const std::shared_ptr<const JournalState> found = ahead->at(at, buffers);
    return found ? lastStartLineOf(*found) : std::nullopt;
  }
};

std::string sourceOf(bool afterLastStart) {
  return std::string(afterLastStart ? kAfterLastStart : kLatestLoginFallback);
}

// identityFromLogFiles, and the session of the chosen login line when `withSession` is set:
// when the login's file holds no start line before the login line, the terminal build comes
// from the last start line of the next-older file of the list in the same folder.
TerminalIdentity identifyFromLogFiles(
    const ProcessInfo& process, const std::vector<std::string>& logFiles, bool withSession,
    JournalIndex* index, const std::vector<std::optional<FileStamp>>* listed = nullptr) {
  TerminalIdentity result;
  Identity& id = result.identity;
  id.PID = process.PID;
  id.ProcessName = process.Name;
  std::optional<JournalFinding> found;
  std::size_t foundAt = 0;
  {
    JournalBuffers& buffers = threadJournalBuffers();
    // Trimmed on every way out, an allocation failure for a huge file included.
    struct Trim {
      JournalBuffers& buffers;
      ~Trim() { buffers.trim(); }
    } trim{buffers};
    JournalReads reads(index, buffers.pieces, logFiles, listed);
    // The session's lines are looked for while the newest journal, where the login usually is,
    // is swept; an older journal that holds the login is swept again for them, so that the
    // journals without a login cost no more than the login's search.
    for (; foundAt < logFiles.size(); ++foundAt) {
      const std::string& path = logFiles[foundAt];
      found =
          withSession && foundAt == 0 ? reads.session(path, foundAt) : reads.login(path, foundAt);
      if (found) break;
    }
    if (found && withSession && foundAt > 0) {
      if (std::optional<JournalFinding> again = reads.session(logFiles[foundAt], foundAt)) {
        found = std::move(again);
      }
    }
    if (found && withSession && !found->startLineFound) {
      const std::string_view folder = folderOf(logFiles[foundAt]);
      for (std::size_t i = foundAt + 1; i < logFiles.size(); ++i) {
        if (folderOf(logFiles[i]) != folder) continue;
        if (std::optional<StartLineFacts> start = reads.lastStartLine(logFiles[i], i)) {
          found->session.terminalBuild = start->build;
        }
        break;
      }
    }
  }
  if (!found) {
    if (!logFiles.empty()) id.LogFile = logFiles.front();
    return result;
  }
  id.ActiveAccount = std::move(found->account);
  id.LogFile = logFiles[foundAt];
  id.EvidenceLine = std::move(found->line);
  id.Source = sourceOf(found->afterLastStart);
  result.session = std::move(found->session);
  return result;
}

}  // namespace

Identity identityFromLogFiles(const ProcessInfo& process, const std::vector<std::string>& logFiles,
                              JournalIndex* index) {
  return identifyFromLogFiles(process, logFiles, false, index).identity;
}

Identity identityFromLogFiles(const ProcessInfo& process,
                              const std::vector<std::string>& logFiles) {
  return identityFromLogFiles(process, logFiles, sharedJournalIndex());
}

TerminalIdentity terminalIdentityFromLogFiles(const ProcessInfo& process,
                                              const std::vector<std::string>& logFiles,
                                              JournalIndex* index) {
  return identifyFromLogFiles(process, logFiles, true, index);
}

TerminalIdentity terminalIdentityFromLogFiles(const ProcessInfo& process,
                                              const std::vector<std::string>& logFiles) {
  return terminalIdentityFromLogFiles(process, logFiles, sharedJournalIndex());
}

Identity processAccountIdentity(const ProcessInfo& process, const windowsProcessMeta& meta,
                                DataFolderIndex& folders) {
  std::vector<std::optional<FileStamp>> listed;
  const std::vector<std::string> logFiles = detectLogFilesForProcess(meta, folders, &listed);
  return identifyFromLogFiles(process, logFiles, false, sharedJournalIndex(), &listed).identity;
}

TerminalIdentity processIdentityWithSession(const ProcessInfo& process,
                                            const windowsProcessMeta& meta,
                                            DataFolderIndex& folders) {
  std::vector<std::optional<FileStamp>> listed;
  const std::vector<std::string> logFiles = detectLogFilesForProcess(meta, folders, &listed);
  return identifyFromLogFiles(process, logFiles, true, sharedJournalIndex(), &listed);
}

AccountSelection selectProcessesWith(const std::vector<ProcessInfo>& processes,
                                     std::string_view requestedAccount, bool strictAccountMatch,
                                     const std::function<Identity(const ProcessInfo&)>& identify) {
  AccountSelection result;
  std::vector<ProcessInfo> matched;
  std::vector<std::string> activeAccounts;
  for (const ProcessInfo& process : processes) {
    Identity id = identify(process);
    if (id.ActiveAccount) {
      if (*id.ActiveAccount == requestedAccount) {
        matched.push_back(process);
      } else {
        activeAccounts.push_back(*id.ActiveAccount);
      }
    }
    result.identities.push_back(std::move(id));
  }
  if (!strictAccountMatch) {
    result.selected = processes;
    return result;
  }
  if (!matched.empty()) {
    result.selected = std::move(matched);
    return result;
  }
  AccountError error;
  if (!activeAccounts.empty()) {
    error.Reason = "account_not_active";
    error.ActiveAccounts = uniqueStrings(activeAccounts);
  } else {
    error.Reason = "account_unverified";
  }
  result.error = std::move(error);
  return result;
}

std::vector<std::string> uniqueStrings(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& s : in) {
    if (seen.insert(s).second) out.push_back(s);
  }
  // std::string compares as unsigned bytes (char_traits<char>::lt), so "100" sorts before "99".
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tll
