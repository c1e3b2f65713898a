#include "lookup/live_lookup.h"

#include <map>
#include <unordered_set>

#include "discovery/connections.h"
#include "identity/account_identity.h"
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
    return "Entered account '" + account + "' is not active. Detected active account(s): " +
           joinWithCommas(*err.ActiveAccounts) + ".";
  }
  return accountUnverifiedMessageForPlatform(platform);
}

JsonOut activeAccountsJson(const AccountError& err) {
  if (!err.ActiveAccounts) return JsonOut::null();
  std::vector<JsonOut> items(err.ActiveAccounts->begin(), err.ActiveAccounts->end());
  return JsonOut::array(std::move(items));
}

void addConnected(Document& doc, const std::vector<ProcessConn>& conns) {
  doc["connected"] = true;
  doc["host"] = conns.front().Host;
  doc["port"] = conns.front().Port;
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

LookupResult mappedLookup(const LookupSources& src, const std::string& account,
                          const AccountEntry& entry, bool strict, std::string_view platform) {
  std::string processHint(trimSpace(entry.ProcessName));
  if (processHint.empty()) {
    return entryFault("Account '" + account + "' is missing process_name in accounts.json.");
  }
  IntResult pid = anyToInt(entry.PID);
  if (pid.error) return entryFault("Account '" + account + "' has invalid pid in accounts.json.");
  std::string argContains(trimSpace(entry.ProcessArgContains));

  std::vector<ProcessInfo> processes = src.findProcesses(processHint, argContains, pid.value);
  Document doc{{"account", account}};
  if (processes.empty()) {
    std::string details = "process_name='" + processHint + "'";
    if (!argContains.empty()) details += ", process_arg_contains='" + argContains + "'";
    if (pid.value) details += ", pid=" + std::to_string(*pid.value);
    doc["connected"] = false;
    doc["reason"] = "process_not_running";
    doc["message"] = "No running process matched (" + details + ").";
    return answer(std::move(doc));
  }

  AccountSelection sel = selectProcessesWith(processes, account, strict, src.identify);
  if (sel.error) {
    addAccountError(doc, sel, account, platform);
    return answer(std::move(doc));
  }

  std::vector<ProcessConn> conns = collectProcessConnections(sel.selected, &entry, src.connectionsOf);
  if (!conns.empty()) {
    addConnected(doc, conns);
    return answer(std::move(doc));
  }
  if (hasFilterConstraints(entry)) {
    std::vector<ProcessConn> observed = collectProcessConnections(sel.selected, nullptr, src.connectionsOf);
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
  doc["message"] = "Process matched '" + processHint +
                   "', but no active ESTABLISHED trading server connection was found.";
  return answer(std::move(doc));
}

LookupResult autodiscoveryLookup(const LookupSources& src, const std::string& account,
                                 std::string_view processNameOverride, bool strict,
                                 const std::string& platform) {
  std::vector<std::string> defaultHints = processHintsForPlatform(platform);
  std::string override(trimSpace(processNameOverride));
  std::vector<std::string> hints =
      override.empty() ? defaultHints : std::vector<std::string>{override};

  std::vector<ProcessInfo> matched;
  std::unordered_set<std::int64_t> taken;
  auto gather = [&](const std::vector<std::string>& hintList) {
    for (const auto& hint : hintList) {
      for (auto& p : src.findProcesses(hint, "", std::nullopt)) {
        if (taken.insert(p.PID).second) matched.push_back(std::move(p));
      }
    }
  };
  gather(hints);
  if (matched.empty() && !override.empty()) gather(defaultHints);

  Document doc{{"account", account}, {"autodiscovered", true}, {"platform", platform}};
  if (matched.empty()) {
    doc["connected"] = false;
    doc["reason"] = "process_not_running";
    doc["message"] =
        "Autodiscover found no running trading terminal process for platform '" + platform + "'.";
    return answer(std::move(doc));
  }

  AccountSelection sel = selectProcessesWith(matched, account, strict, src.identify);
  if (sel.error) {
    addAccountError(doc, sel, account, platform);
    return answer(std::move(doc));
  }

  std::vector<ProcessConn> conns = collectProcessConnections(sel.selected, nullptr, src.connectionsOf);
  if (!conns.empty()) {
    addConnected(doc, conns);
    doc["note"] =
        "Result is based on process autodiscovery (account not in config). If multiple "
        "terminals are running, add account mapping for full accuracy.";
    return answer(std::move(doc));
  }
  doc["connected"] = false;
  doc["reason"] = "no_established_connection";
  doc["message"] = "Terminal process found, but no ESTABLISHED TCP connection detected.";
  return answer(std::move(doc));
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

LookupResult liveLookup(const LookupSources& sources, const std::string& account,
                        bool /*autodiscover: the accounts file alone decides the path*/,
                        std::string_view processNameOverride, bool strictAccountMatch,
                        std::string_view platformChoice) {
  std::string platform = normalizePlatform(platformChoice);
  AppConfig config = sources.loadConfig();
  auto it = config.Accounts.find(account);
  if (it != config.Accounts.end()) {
    return mappedLookup(sources, account, it->second, strictAccountMatch, platform);
  }
  return autodiscoveryLookup(sources, account, processNameOverride, strictAccountMatch, platform);
}

}  // namespace tll
