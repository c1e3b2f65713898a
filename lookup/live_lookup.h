// The lookup: from an account number to the outcome record, on the mapped path (the accounts
// file names the process) or the autodiscovery path (the usual terminal image names, or the
// caller's process name). The record says what was found or why nothing was, with the facts
// behind it; the service writes its HTTP status and result document (service/lookup_response.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/machine.h"
#include "records/accounts.h"
#include "records/records.h"

namespace tll {

// What one lookup found.
struct LookupOutcome {
  enum class Kind {
    connected,                // `connections` are the account's terminal's established ones
    filterMismatch,           // mapped: connections found, none of them admitted by the entry
    processNotRunning,        // no process matched the entry or the names searched
    accountNotActive,         // the processes' journals show other accounts only
    accountUnverified,        // no process's journal showed an account
    noEstablishedConnection,  // the account's terminal runs but holds no connection
    missingProcessName,       // the accounts entry names no process: it cannot be used
    invalidPid,               // the accounts entry's pid is not a whole number
  };

  Kind kind = Kind::processNotRunning;
  std::string account;          // as asked
  std::string platform;         // normalizePlatform of the caller's choice
  bool autodiscovered = false;  // the account is not in the accounts file
  // On the mapped path, the entry's process filters as the lookup applied them (trimmed): what
  // was searched for, also when nothing matched.
  std::string processName;
  std::string processArgContains;
  std::optional<std::int64_t> pid;
  // connected: the connections in process order, then the table's order (on the mapped path,
  // those the entry admits); filterMismatch: every connection of the processes, unfiltered.
  std::vector<ProcessConn> connections;
  // accountNotActive: the accounts the processes are logged into, each once in byte order.
  std::optional<std::vector<std::string>> activeAccounts;
  // accountNotActive and accountUnverified: what was read of every process found, in order.
  std::vector<Identity> identities;
};

// The lookup over one view of the machine (discovery/route.h opens a real one for each lookup;
// tests pass the test kit's fake) with the accounts file as read for this lookup. Processes are
// identified from their journals, through one data-folder index made for this lookup. The
// selection of processes by account and the narrowing of connections by an entry are the
// flow's own. `account` is used as given (the intake trims it); `autodiscover` has no effect on
// the result.
LookupOutcome liveLookup(MachineView& machine, const AppConfig& config, const std::string& account,
                         bool autodiscover, std::string_view processNameOverride,
                         bool strictAccountMatch, std::string_view platformChoice);

// "mt4", "mt5" or "auto" (for any other text, the empty text included).
std::string normalizePlatform(std::string_view platform);
std::vector<std::string> processHintsForPlatform(std::string_view platform);
// True when the entry narrows connections by port (a readable port) or by host (any element).
bool hasFilterConstraints(const AccountEntry& entry);

}  // namespace tll
