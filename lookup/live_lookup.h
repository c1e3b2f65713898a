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

#include "records/accounts.h"
#include "records/records.h"
#include "util/json_out.h"

namespace tll {

// What one lookup asks of the machine: the accounts file, the processes that match a hint, the
// identity of a process and its established connections. systemLookupSources()
// (lookup/system_sources.h) gives the real ones; tests pass canned records. The selection of
// processes by account and the narrowing of connections by an entry are the flow's own.
struct LookupSources {
  std::function<AppConfig()> loadConfig;
  std::function<std::vector<ProcessInfo>(std::string_view processHint,
                                         std::string_view processArgContains,
                                         std::optional<std::int64_t> expectedPID)>
      findProcesses;
  std::function<Identity(const ProcessInfo& process)> identify;
  std::function<std::vector<TCPConn>(std::int64_t pid)> connectionsOf;
};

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
