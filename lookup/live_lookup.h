// The lookup: from an account number to an HTTP status and a result document, on the mapped
// path (the accounts file names the process) or the autodiscovery path (the usual terminal image
// names, or the caller's process name).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "discovery/machine.h"
#include "records/accounts.h"
#include "records/records.h"
#include "util/json_out.h"

namespace tll {

struct LookupResult {
  int status = 200;  // 200 for every lookup outcome, 500 for an unusable accounts entry
  JsonOut document;
};

// The lookup over one view of the machine (discovery/route.h opens a real one for each lookup;
// tests pass the test kit's fake) with the accounts file as read for this lookup. Processes are
// identified from their journals, through one data-folder index made for this lookup. The
// selection of processes by account and the narrowing of connections by an entry are the
// flow's own. `account` is used as given (the intake trims it); `autodiscover` has no effect on
// the result.
LookupResult liveLookup(MachineView& machine, const AppConfig& config, const std::string& account,
                        bool autodiscover, std::string_view processNameOverride,
                        bool strictAccountMatch, std::string_view platformChoice);

// "mt4", "mt5" or "auto" (for any other text, the empty text included).
std::string normalizePlatform(std::string_view platform);
std::vector<std::string> processHintsForPlatform(std::string_view platform);
std::string accountUnverifiedMessageForPlatform(std::string_view platform);
// True when the entry narrows connections by port (a readable port) or by host (any element).
bool hasFilterConstraints(const AccountEntry& entry);

}  // namespace tll
