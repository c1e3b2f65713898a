// Which account each terminal process is logged into, read from its journal logs, and the
// selection of the processes logged into a requested account.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identity/journal_session.h"
#include "identity/log_discovery.h"
#include "records/records.h"

namespace tll {

class JournalIndex;

// The identity of one process from its newest log files (detectLogFilesForProcess with the
// details the system gives for it, and the terminal roots and data folders from `folders`,
// which the processes of one lookup share).
Identity processAccountIdentity(const ProcessInfo& process, const windowsProcessMeta& meta,
                                DataFolderIndex& folders);

// A terminal's identity and what its journal says about the session it belongs to.
struct TerminalIdentity {
  Identity identity;
  JournalSession session;
};

// processAccountIdentity, and the session facts of the login line it chose (journal_session.h).
// Reads more of the journal than the identity alone needs: back to the session's start line.
TerminalIdentity processIdentityWithSession(const ProcessInfo& process,
                                            const windowsProcessMeta& meta,
                                            DataFolderIndex& folders);

// The identity of one process from the given log files, newest first: the login line of the
// first file that has one, each file read from its end in pieces (identity/journal_reader.h).
// It gives the account of the file's last login line, the file, the line, and `Source`
// "after_last_start" when no start line lies on that line or after it, else
// "latest_login_fallback". A terminal starts a new journal every day, so the newest file with a
// login line tells the current account, however long the older files are. Without a login
// line, LogFile names the first file (when there is one) and the other optional fields stay
// absent.
// Journals are read through the shared journal index (identity/journal_index.h) when it is on.
Identity identityFromLogFiles(const ProcessInfo& process, const std::vector<std::string>& logFiles);
// The same through `index`, or fresh reads when it is null.
Identity identityFromLogFiles(const ProcessInfo& process, const std::vector<std::string>& logFiles,
                              JournalIndex* index);

// identityFromLogFiles, and the session of the chosen login line (findJournalSession of
// identity/journal_reader.h, dates from the file's name). When that file holds no start line
// before the login line, terminal_build is the last start line's of the next file of the list
// in the same folder (the previous day's journal), read from its end; else it stays absent.
TerminalIdentity terminalIdentityFromLogFiles(const ProcessInfo& process,
                                              const std::vector<std::string>& logFiles);
TerminalIdentity terminalIdentityFromLogFiles(const ProcessInfo& process,
                                              const std::vector<std::string>& logFiles,
                                              JournalIndex* index);

// The processes logged into `requestedAccount` (compared byte for byte), with the identity of
// each process taken from `identify`. Every process is identified, and `identities` holds one
// Identity per process in input order, whatever the outcome. Not strict: all processes are
// selected, and there is no error. Strict: the matching processes in input order; when none
// matches, no process and an error, "account_not_active" with the other active accounts (each
// once, in byte order) when some were read, otherwise "account_unverified".
AccountSelection selectProcessesWith(const std::vector<ProcessInfo>& processes,
                                     std::string_view requestedAccount, bool strictAccountMatch,
                                     const std::function<Identity(const ProcessInfo&)>& identify);

// Each text once, sorted by bytes.
std::vector<std::string> uniqueStrings(const std::vector<std::string>& in);

}  // namespace tll
