#include "identity/account_identity.h"

#include <algorithm>
#include <set>
#include <utility>

#include "identity/journal_scan.h"
#include "identity/log_decoding.h"
#include "identity/log_discovery.h"
#include "util/system.h"

namespace tll {

namespace {

constexpr std::string_view kAfterLastStart = "after_last_start";
constexpr std::string_view kLatestLoginFallback = "latest_login_fallback";

// Storage for the bytes and the text of one journal file. A lookup reads many large files in
// a row, and memory that is new to the process costs a page fault per page when first written,
// so each thread keeps its storage from file to file and from lookup to lookup. What a thread
// keeps is bounded: storage grown past kKeptRoom for an unusually large journal is given back
// once the process's journals are read, and a thread's storage goes when the thread ends.
struct JournalBuffers {
  static constexpr std::size_t kKeptRoom = 32 << 20;
  ByteBuffer raw;
  ByteBuffer text;

  void trim() {
    if (raw.capacity() > kKeptRoom) raw.release();
    if (text.capacity() > kKeptRoom) text.release();
  }
};

JournalBuffers& threadJournalBuffers() {
  thread_local JournalBuffers buffers;
  return buffers;
}

std::optional<logEvent> readJournalLogin(const std::string& logPath, JournalBuffers& buffers) {
  if (!readWholeFile(logPath, buffers.raw)) return std::nullopt;
  const std::string_view text = decodeJournalText(buffers.raw, buffers.text);
  std::optional<JournalLogin> login = findActiveLogin(text);
  if (!login) return std::nullopt;
  logEvent ev;
  ev.account = std::string(login->account);
  ev.line = std::string(login->line);
  ev.lineIndex = login->lineIndex;
  ev.logFile = logPath;
  ev.source = std::string(login->afterLastStart ? kAfterLastStart : kLatestLoginFallback);
  return ev;
}

}  // namespace

std::optional<logEvent> parseActiveAccountFromMT4Log(const std::string& logPath) {
  JournalBuffers buffers;
  return readJournalLogin(logPath, buffers);
}

Identity identityFromLogFiles(const ProcessInfo& process,
                              const std::vector<std::string>& logFiles) {
  Identity id;
  id.PID = process.PID;
  id.ProcessName = process.Name;
  std::optional<logEvent> ev;
  {
    JournalBuffers& buffers = threadJournalBuffers();
    // Trimmed on every way out, an allocation failure for a huge file included.
    struct Trim {
      JournalBuffers& buffers;
      ~Trim() { buffers.trim(); }
    } trim{buffers};
    for (const std::string& path : logFiles) {
      ev = readJournalLogin(path, buffers);
      if (ev) break;
    }
  }
  if (!ev) {
    if (!logFiles.empty()) id.LogFile = logFiles.front();
    return id;
  }
  id.ActiveAccount = std::move(ev->account);
  id.LogFile = std::move(ev->logFile);
  id.EvidenceLine = std::move(ev->line);
  id.Source = std::move(ev->source);
  return id;
}

Identity processAccountIdentity(const ProcessInfo& process, const windowsProcessMeta& meta) {
  return identityFromLogFiles(process, detectLogFilesForProcess(meta));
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
