// Which account each terminal process is logged into, read from its journal logs, and the
// selection of the processes logged into a requested account.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lookup/records.h"

namespace tll {

// The chosen login line of one log file, or nothing (unreadable file, no login line).
std::optional<logEvent> parseActiveAccountFromMT4Log(const std::string& logPath);

// The identity of one process from its newest log files.
Identity processAccountIdentity(const ProcessInfo& process);

struct AccountSelection {
  std::vector<ProcessInfo> selected;
  std::vector<Identity> identities;  // one per given process, in the given order
  std::optional<AccountError> error;  // when set, `selected` is empty
};
AccountSelection selectProcessesForAccount(const std::vector<ProcessInfo>& processes,
                                           std::string_view requestedAccount,
                                           bool strictAccountMatch);

// Each text once, sorted by bytes.
std::vector<std::string> uniqueStrings(const std::vector<std::string>& in);

}  // namespace tll
