// Which account each terminal process is logged into, read from its journal logs, and the
// selection of the processes logged into a requested account.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lookup/records.h"

namespace tll {

// The chosen login line of one log file: the file is read whole, decoded (decodeJournalText),
// split at line feeds only (a carriage return stays at the end of its line), and its last line
// holding a login match is the event, with `source` "after_last_start" when no start line lies
// on it or after it, else "latest_login_fallback". Nothing for an unreadable file or a file
// without login lines.
std::optional<logEvent> parseActiveAccountFromMT4Log(const std::string& logPath);

// The identity of one process from its newest log files (detectMT4LogFilesForPID).
Identity processAccountIdentity(const ProcessInfo& process);

// The identity of one process from the given log files, newest first: the event of the first
// file that has one. A terminal starts a new journal every day, so the newest file with a
// login line tells the current account, however long the older files are. Without an event,
// LogFile names the first file (when there is one) and the other optional fields stay absent.
Identity identityFromLogFiles(const ProcessInfo& process, const std::vector<std::string>& logFiles);

// The processes logged into `requestedAccount` (compared byte for byte). Every process's logs
// are read, and `identities` holds one Identity per process in input order, whatever the
// outcome. Not strict: all processes are selected, and there is no error. Strict: the matching
// processes in input order; when none matches, no process and an error, "account_not_active"
// with the other active accounts (each once, in byte order) when some were read, otherwise
// "account_unverified".
struct AccountSelection {
  std::vector<ProcessInfo> selected;
  std::vector<Identity> identities;   // one per given process, in the given order
  std::optional<AccountError> error;  // when set, `selected` is empty
};
AccountSelection selectProcessesForAccount(const std::vector<ProcessInfo>& processes,
                                           std::string_view requestedAccount,
                                           bool strictAccountMatch);

// selectProcessesForAccount with the identity of each process taken from `identify` instead of
// processAccountIdentity.
AccountSelection selectProcessesWith(const std::vector<ProcessInfo>& processes,
                                     std::string_view requestedAccount, bool strictAccountMatch,
                                     const std::function<Identity(const ProcessInfo&)>& identify);

// Each text once, sorted by bytes.
std::vector<std::string> uniqueStrings(const std::vector<std::string>& in);

}  // namespace tll
