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

// The chosen login line of one log file, or nothing (unreadable file, no login line).
std::optional<logEvent> parseActiveAccountFromMT4Log(const std::string& logPath);

// The identity of one process from its newest log files (detectMT4LogFilesForPID).
Identity processAccountIdentity(const ProcessInfo& process);

// The identity of one process from the given log files, newest first: the event of the first
// file that has one. A terminal starts a new journal every day, so the newest file with a
// login line tells the current account, however long the older files are. Without an event,
// LogFile names the first file (when there is one) and the other optional fields stay absent.
Identity identityFromLogFiles(const ProcessInfo& process, const std::vector<std::string>& logFiles);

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
