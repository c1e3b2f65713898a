#include "lookup/live_lookup.h"

#include <map>
#include <set>

#include "identity/account_identity.h"
#include "identity/log_discovery.h"
#include "lookup/machine_steps.h"
#include "util/text.h"

namespace tll {
namespace {

using Document = std::map<std::string, JsonOut>;

LookupResult answer(Document doc, int status = 200) {
  return {status, JsonOut::map(std::move(doc))};
}

LookupResult entryFault(const std::string& message) { return answer({{"error", message}}, 500); }

std::string joinWithCommas(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

std::string accountErrorMessage(const AccountError& err, const std::string& account,
                                std::string_view platform) {
  if (err.Reason == "account_not_active" && err.ActiveAccounts) {
    return "Entered account '" + account +
           "' is not active. Detected active account(s): " + joinWithCommas(*err.ActiveAccounts) +
           ".";
  }
  return accountUnverifiedMessageForPlatform(platform);
}

JsonOut activeAccountsJson(const AccountError& err) {
  if (!err.ActiveAccounts) return JsonOut::null();
  std::vector<JsonOut> items(err.ActiveAccounts->begin(), err.ActiveAccounts->end());
  return JsonOut::array(std::move(items));
}

void addConnected(Document& doc, const std::vector<ProcessConn>& conns) {
  const ProcessConn* server = tradingServer(conns);
  doc["connected"] = true;
  doc["host"] = server->Host;
  doc["port"] = server->Port;
  doc["connections"] = toJsonList(conns);
}

void addAccountError(Document& doc, const AccountSelection& sel, const std::string& account,
                     std::string_view platform) {
  doc["connected"] = false;
  doc["reason"] = sel.error->Reason;
  doc["message"] = accountErrorMessage(*sel.error, account, platform);
  doc["active_accounts"] = activeAccountsJson(*sel.error);
  doc["process_identity"] = toJsonList(sel.identities);
}

// One lookup: the machine it asks, what it was asked, and the data-folder index that every
// process it identifies shares.
struct Lookup {
  MachineView& machine;
  const std::string& account;
  bool strict;
  std::string platform;
  DataFolderIndex folders{};

  Identity identify(const ProcessInfo& process) {
    return processAccountIdentity(process, machine.processDetails(process.PID), folders);
  }
};

// Where the mapped and the autodiscovery paths differ once processes are found.
struct PathRules {
  const AccountEntry* entry;  // narrows the connections (mapped); null on autodiscovery
  const char* connectedNote;  // the "note" of a connected answer, or null
  std::string noConnectionMessage;
};

// The steps both paths take with the processes they found: the selection by account, their
// connections (narrowed by the entry, and when that leaves none, the unfiltered ones as a
// filter mismatch), and the answer.
LookupResult answerFor(Lookup& lk, Document doc, const std::vector<ProcessInfo>& processes,
                       const PathRules& rules) {
  AccountSelection sel = selectProcessesWith(
      processes, lk.account, lk.strict, [&lk](const ProcessInfo& p) { return lk.identify(p); });
  if (sel.error) {
    addAccountError(doc, sel, lk.account, lk.platform);
    return answer(std::move(doc));
  }

  std::vector<ProcessConn> conns = connectionsOfProcesses(lk.machine, sel.selected, rules.entry);
  if (!conns.empty()) {
    addConnected(doc, conns);
    if (rules.connectedNote) doc["note"] = rules.connectedNote;
    return answer(std::move(doc));
  }
  if (rules.entry && hasFilterConstraints(*rules.entry)) {
    std::vector<ProcessConn> observed = connectionsOfProcesses(lk.machine, sel.selected, nullptr);
    if (!observed.empty()) {
      addConnected(doc, observed);
      doc["filter_mismatch"] = true;
      doc["message"] =
          "Live connection found, but it does not match allowed_hosts/allowed_ports for this "
          "account. Update accounts.json filters.";
      return answer(std::move(doc));
    }
  }
  doc["connected"] = false;
  doc["reason"] = "no_established_connection";
  doc["message"] = rules.noConnectionMessage;
  return answer(std::move(doc));
}

LookupResult mappedLookup(Lookup& lk, const AccountEntry& entry) {
  const std::string& account = lk.account;
  std::string processHint(trimSpace(entry.ProcessName));
  if (processHint.empty()) {
    return entryFault("Account '" + account + "' is missing process_name in accounts.json.");
  }
  IntResult pid = anyToInt(entry.PID);
  if (!pid.ok()) return entryFault("Account '" + account + "' has invalid pid in accounts.json.");
  std::string argContains(trimSpace(entry.ProcessArgContains));

  std::vector<ProcessInfo> processes = lk.machine.findProcesses(processHint, argContains, *pid);
  Document doc{{"account", account}};
  if (processes.empty()) {
    std::string details = "process_name='" + processHint + "'";
    if (!argContains.empty()) details += ", process_arg_contains='" + argContains + "'";
    if (*pid) details += ", pid=" + std::to_string(**pid);
    doc["connected"] = false;
    doc["reason"] = "process_not_running";
    doc["message"] = "No running process matched (" + details + ").";
    return answer(std::move(doc));
  }
  return answerFor(lk, std::move(doc), processes,
                   {&entry, nullptr,
                    "Process matched '" + processHint +
                        "', but no active ESTABLISHED trading server connection was found."});
}

LookupResult autodiscoveryLookup(Lookup& lk, std::string_view processNameOverride) {
  std::vector<std::string> defaultHints = processHintsForPlatform(lk.platform);
  std::string override(trimSpace(processNameOverride));
  std::vector<std::string> hints =
      override.empty() ? defaultHints : std::vector<std::string>{override};

  std::set<std::int64_t> taken;
  std::vector<ProcessInfo> matched = processesByNames(lk.machine, hints, taken);
  if (matched.empty() && !override.empty()) {
    matched = processesByNames(lk.machine, defaultHints, taken);
  }

  Document doc{{"account", lk.account}, {"autodiscovered", true}, {"platform", lk.platform}};
  if (matched.empty()) {
    doc["connected"] = false;
    doc["reason"] = "process_not_running";
    doc["message"] = "Autodiscover found no running trading terminal process for platform '" +
                     lk.platform + "'.";
    return answer(std::move(doc));
  }
  return answerFor(lk, std::move(doc), matched,
                   {nullptr,
                    "Result is based on process autodiscovery (account not in config). If "
                    "multiple terminals are running, add account mapping for full accuracy.",
                    "Terminal process found, but no ESTABLISHED TCP connection detected."});
}

}  // namespace

std::string normalizePlatform(std::string_view platform) {
  std::string p = toLower(trimSpace(platform));
  if (p == "mt4" || p == "mt5" || p == "auto") return p;
  return "auto";
}

std::vector<std::string> processHintsForPlatform(std::string_view platform) {
  std::string p = normalizePlatform(platform);
  if (p == "mt4") return {"terminal.exe"};
  if (p == "mt5") return {"terminal64.exe"};
  return {"terminal64.exe", "terminal.exe"};
}

std::string accountUnverifiedMessageForPlatform(std::string_view platform) {
  if (normalizePlatform(platform) == "mt4") {
    return "After switching account, close and reopen terminal and wait for successful login "
           "message in terminal Journal.";
  }
  return "Could not verify active account from terminal logs. Login/re-login the target account "
         "in terminal and retry.";
}

bool hasFilterConstraints(const AccountEntry& entry) {
  if (!toIntSet(entry.AllowedPorts).empty()) return true;
  return entry.AllowedHosts && !entry.AllowedHosts->empty();
}

LookupResult liveLookup(MachineView& machine, const AppConfig& config, const std::string& account,
                        bool /*autodiscover: the accounts file alone decides the path*/,
                        std::string_view processNameOverride, bool strictAccountMatch,
                        std::string_view platformChoice) {
  Lookup lk{machine, account, strictAccountMatch, normalizePlatform(platformChoice)};
  auto it = config.Accounts.find(account);
  if (it != config.Accounts.end()) return mappedLookup(lk, it->second);
  return autodiscoveryLookup(lk, processNameOverride);
}

}  // namespace tll
