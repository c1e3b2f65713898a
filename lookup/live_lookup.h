// The lookup: from an account number to an HTTP status and a result document, on the mapped
// path (the accounts file names the process) or the autodiscovery path (the usual terminal image
// names, or the caller's process name).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identity/account_identity.h"
#include "lookup/accounts.h"
#include "lookup/records.h"
#include "util/json_out.h"

namespace tll {

// What the lookup asks of the machine. systemLookupSources() gives the real ones; tests pass
// canned records.
struct LookupSources {
  std::function<AppConfig()> loadConfig;
  std::function<std::vector<ProcessInfo>(std::string_view processHint,
                                         std::string_view processArgContains,
                                         std::optional<std::int64_t> expectedPID)>
      findProcesses;
  std::function<AccountSelection(const std::vector<ProcessInfo>& processes,
                                 std::string_view requestedAccount, bool strictAccountMatch)>
      selectProcessesForAccount;
  std::function<std::vector<ProcessConn>(const std::vector<ProcessInfo>& processes,
                                         const AccountEntry* accountEntry)>
      collectProcessConnections;
};
LookupSources systemLookupSources(std::string accountsFile);

struct LookupResult {
  int status = 200;  // 200 for every lookup outcome, 500 for an unusable accounts entry
  JsonOut document;
};

// `account` is used as given (the intake trims it); `autodiscover` has no effect on the result.
LookupResult liveLookup(const LookupSources& sources, const std::string& account, bool autodiscover,
                        std::string_view processNameOverride, bool strictAccountMatch,
                        std::string_view platformChoice);

// "mt4", "mt5" or "auto" (for any other text, the empty text included).
std::string normalizePlatform(std::string_view platform);
std::vector<std::string> processHintsForPlatform(std::string_view platform);
std::string accountUnverifiedMessageForPlatform(std::string_view platform);
// True when the entry narrows connections by port (a readable port) or by host (any element).
bool hasFilterConstraints(const AccountEntry& entry);

}  // namespace tll
