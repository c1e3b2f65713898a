/*
 * Answers one account lookup by passing an outcome record through a chain of steps, each of which
 * either ends it with a kind or hands it on. An account in the accounts file goes through
 * mappedLookup, any other through autodiscoveryLookup; they differ only in how processes are
 * found. Both then meet in outcomeFor, which selects processes by account and collects their
 * connections. A Lookup carries the machine view, the request and the data-folder index shared by
 * all identifications.
 */
#include "lookup/live_lookup.h"

#include <set>
#include <utility>

#include "discovery/connections.h"
#include "identity/account_identity.h"
#include "identity/log_discovery.h"
#include "lookup/machine_steps.h"
#include "util/text.h"

namespace tll {
namespace {

using Kind = LookupOutcome::Kind;

// One lookup: the machine it asks, what it was asked, and the data-folder index that every
// process it identifies shares.
struct Lookup {
  // The references are borrowed from liveLookup's caller, so a Lookup must not outlive that call.
  MachineView& machine;
  const std::string& account;
  bool strict;
  std::string platform;
  DataFolderIndex folders{};

  Identity identify(const ProcessInfo& process) {
    return processAccountIdentity(process, machine.processDetails(process.PID), folders);
  }
};

// Takes the outcome by value and returns it, so every exit sets the kind while keeping the fields
// filled so far.
LookupOutcome finished(LookupOutcome outcome, Kind kind) {
  outcome.kind = kind;
  return outcome;
}

// The steps both paths take with the processes they found: the selection by account, their
// connections (narrowed by the entry, and when that leaves none, the unfiltered ones as a
// filter mismatch), and the outcome. `entry` is null on autodiscovery.
LookupOutcome outcomeFor(Lookup& lk, LookupOutcome outcome,
                         const std::vector<ProcessInfo>& processes, const AccountEntry* entry) {
  AccountSelection sel = selectProcessesWith(
      processes, lk.account, lk.strict, [&lk](const ProcessInfo& p) { return lk.identify(p); });
  if (sel.error) {
    // These moves empty parts of `sel`, which is safe only because this branch returns; `Reason`
    // is read afterwards but was not moved.
    outcome.activeAccounts = std::move(sel.error->ActiveAccounts);
    outcome.identities = std::move(sel.identities);
    // Any reason other than the exact text "account_not_active" is reported as accountUnverified.
    return finished(std::move(outcome), sel.error->Reason == "account_not_active"
                                            ? Kind::accountNotActive
                                            : Kind::accountUnverified);
  }

  outcome.connections = collectProcessConnections(sel.selected, entry, lk.machine);
  if (!outcome.connections.empty()) return finished(std::move(outcome), Kind::connected);
  // The second, unfiltered collection tells a terminal with no connections from one whose
  // connections the entry excludes. If the entry admits only port 443 and the process holds just
  // port 444, the first list is empty, the second has one element, and the kind is filterMismatch.
  if (entry && hasFilterConstraints(*entry)) {
    outcome.connections = collectProcessConnections(sel.selected, nullptr, lk.machine);
    if (!outcome.connections.empty()) return finished(std::move(outcome), Kind::filterMismatch);
  }
  return finished(std::move(outcome), Kind::noEstablishedConnection);
}

// The platform choice and the caller's process name play no part here; the entry alone names the
// process. Each filter is stored in the outcome before the search, so an early exit still shows
// what had been read from the entry.
LookupOutcome mappedLookup(Lookup& lk, LookupOutcome outcome, const AccountEntry& entry) {
  outcome.processName = std::string(trimSpace(entry.ProcessName));
  if (outcome.processName.empty()) return finished(std::move(outcome), Kind::missingProcessName);
  IntResult pid = anyToInt(entry.PID);
  if (!pid.ok()) return finished(std::move(outcome), Kind::invalidPid);
  outcome.pid = *pid;
  outcome.processArgContains = std::string(trimSpace(entry.ProcessArgContains));

  std::vector<ProcessInfo> processes =
      lk.machine.findProcesses(outcome.processName, outcome.processArgContains, outcome.pid);
  if (processes.empty()) return finished(std::move(outcome), Kind::processNotRunning);
  return outcomeFor(lk, std::move(outcome), processes, &entry);
}

LookupOutcome autodiscoveryLookup(Lookup& lk, LookupOutcome outcome,
                                  std::string_view processNameOverride) {
  outcome.autodiscovered = true;
  std::vector<std::string> defaultHints = processHintsForPlatform(lk.platform);
  std::string override(trimSpace(processNameOverride));
  std::vector<std::string> hints =
      override.empty() ? defaultHints : std::vector<std::string>{override};

  // `taken` is still empty if the second search runs, since a first search that matched nothing
  // inserted no PID. The fallback therefore loses no process.
  std::set<std::int64_t> taken;
  std::vector<ProcessInfo> matched = processesByNames(lk.machine, hints, taken);
  // An override that finds nothing falls back to the platform's usual names; without an override
  // those names were already searched.
  if (matched.empty() && !override.empty()) {
    matched = processesByNames(lk.machine, defaultHints, taken);
  }
  if (matched.empty()) return finished(std::move(outcome), Kind::processNotRunning);
  return outcomeFor(lk, std::move(outcome), matched, nullptr);
}

}  // namespace

std::string normalizePlatform(std::string_view platform) {
  // " MT5 " becomes "mt5", while "mt6" or blank text becomes "auto".
  std::string p = toLower(trimSpace(platform));
  if (p == "mt4" || p == "mt5" || p == "auto") return p;
  return "auto";
}

// terminals.cpp depends on these lists: it takes the front name of "mt4" and "mt5" as that
// platform's image, and treats the first two names of "auto" as groups of their own. Changing
// their order or number changes that pass too.
std::vector<std::string> processHintsForPlatform(std::string_view platform) {
  std::string p = normalizePlatform(platform);
  if (p == "mt4") return {"terminal.exe"};
  if (p == "mt5") return {"terminal64.exe"};
  return {"terminal64.exe", "terminal.exe"};
}

bool hasFilterConstraints(const AccountEntry& entry) {
  // A port list with no readable number does not count as a filter, so the hosts then decide.
  if (!toIntSet(entry.AllowedPorts).empty()) return true;
  return entry.AllowedHosts && !entry.AllowedHosts->empty();
}

LookupOutcome liveLookup(MachineView& machine, const AppConfig& config, const std::string& account,
                         bool /*autodiscover: the accounts file alone decides the path*/,
                         std::string_view processNameOverride, bool strictAccountMatch,
                         std::string_view platformChoice) {
  Lookup lk{machine, account, strictAccountMatch, normalizePlatform(platformChoice)};
  LookupOutcome outcome;
  outcome.account = account;
  outcome.platform = lk.platform;
  // The key must equal the account text exactly; a stray space would send a mapped account to
  // autodiscovery.
  auto it = config.Accounts.find(account);
  if (it != config.Accounts.end()) return mappedLookup(lk, std::move(outcome), it->second);
  return autodiscoveryLookup(lk, std::move(outcome), processNameOverride);
}

}  // namespace tll
