/*
 * Turns the outcome of a lookup into the JSON answer a client reads. lookupResponse first answers
 * unusable account entries as errors; other outcomes go to lookupDocument, which starts from the
 * account and adds members by kind. addConnected fills in the two kinds with connections, and
 * notConnected chooses a reason code and a sentence for the rest. Nothing is kept between calls.
 */
#include "service/lookup_response.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lookup/machine_steps.h"
#include "service/json_response.h"

namespace tll {
namespace {

using Kind = LookupOutcome::Kind;
using Document = std::map<std::string, JsonOut>;

std::string joinWithCommas(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

std::string accountUnverifiedMessage(const std::string& platform) {
  if (platform == "mt4") {
    return "After switching account, close and reopen terminal and wait for successful login "
           "message in terminal Journal.";
  }
  return "Could not verify active account from terminal logs. Login/re-login the target account "
         "in terminal and retry.";
}

// Autodiscovery is explained by platform, a configured entry by the filters it set. With
// processName "x", no argument filter and pid 7, the details read (process_name='x', pid=7).
std::string processNotRunningMessage(const LookupOutcome& o) {
  if (o.autodiscovered) {
    return "Autodiscover found no running trading terminal process for platform '" + o.platform +
           "'.";
  }
  std::string details = "process_name='" + o.processName + "'";
  if (!o.processArgContains.empty()) {
    details += ", process_arg_contains='" + o.processArgContains + "'";
  }
  if (o.pid) details += ", pid=" + std::to_string(*o.pid);
  return "No running process matched (" + details + ").";
}

std::string noConnectionMessage(const LookupOutcome& o) {
  if (o.autodiscovered) {
    return "Terminal process found, but no ESTABLISHED TCP connection detected.";
  }
  return "Process matched '" + o.processName +
         "', but no active ESTABLISHED trading server connection was found.";
}

// The reason of an outcome without a connection, and its sentence for a person.
struct NotConnected {
  const char* reason;
  std::string message;
};

NotConnected notConnected(const LookupOutcome& o) {
  switch (o.kind) {
    case Kind::processNotRunning:
      return {"process_not_running", processNotRunningMessage(o)};
    case Kind::accountNotActive:
      // Without a list of accounts there is nothing to name, so the reason stays
      // account_not_active but the sentence is the unverified one. The return below relies on the
      // list being there.
      if (!o.activeAccounts) return {"account_not_active", accountUnverifiedMessage(o.platform)};
      return {"account_not_active", "Entered account '" + o.account +
                                        "' is not active. Detected active account(s): " +
                                        joinWithCommas(*o.activeAccounts) + "."};
    case Kind::accountUnverified:
      return {"account_unverified", accountUnverifiedMessage(o.platform)};
    case Kind::noEstablishedConnection:
    default:  // the kinds with connections, or an unusable entry, have no document of this kind
      return {"no_established_connection", noConnectionMessage(o)};
  }
}

JsonOut activeAccountsJson(const std::optional<std::vector<std::string>>& accounts) {
  // null says that no list is available, which an empty array would confuse with a list of none.
  if (!accounts) return JsonOut::null();
  return JsonOut::array(std::vector<JsonOut>(accounts->begin(), accounts->end()));
}

// host and port come from the one connection tradingServer picks, while connections lists all of
// them.
void addConnected(Document& doc, const std::vector<ProcessConn>& conns) {
  const ProcessConn* server = tradingServer(conns);
  doc["connected"] = true;
  doc["host"] = server->Host;
  doc["port"] = server->Port;
  doc["connections"] = toJsonList(conns);
}

JsonOut lookupDocument(const LookupOutcome& o) {
  Document doc{{"account", o.account}};
  if (o.autodiscovered) {
    doc["autodiscovered"] = true;
    doc["platform"] = o.platform;
  }
  switch (o.kind) {
    case Kind::connected:
      addConnected(doc, o.connections);
      if (o.autodiscovered) {
        doc["note"] =
            "Result is based on process autodiscovery (account not in config). If multiple "
            "terminals are running, add account mapping for full accuracy.";
      }
      break;
    // The answer still says connected is true and only adds a flag and a message, so a client that
    // tests connected alone sees a live connection.
    case Kind::filterMismatch:
      addConnected(doc, o.connections);
      doc["filter_mismatch"] = true;
      doc["message"] =
          "Live connection found, but it does not match allowed_hosts/allowed_ports for this "
          "account. Update accounts.json filters.";
      break;
    default: {
      NotConnected why = notConnected(o);
      doc["connected"] = false;
      doc["reason"] = why.reason;
      doc["message"] = std::move(why.message);
      // These two kinds turn on which account is logged in, so only they carry the account list
      // and the process identities.
      if (o.kind == Kind::accountNotActive || o.kind == Kind::accountUnverified) {
        doc["active_accounts"] = activeAccountsJson(o.activeAccounts);
        doc["process_identity"] = toJsonList(o.identities);
      }
    }
  }
  return JsonOut::map(std::move(doc));
}

}  // namespace

// A lookup that finds no connection is still a 200; clients tell it by connected being false and
// by reason. 500 is kept for account entries that cannot be used.
HttpResponse lookupResponse(const LookupOutcome& outcome) {
  switch (outcome.kind) {
    case Kind::missingProcessName:
      return errorResponse(
          500, "Account '" + outcome.account + "' is missing process_name in accounts.json.");
    case Kind::invalidPid:
      return errorResponse(500,
                           "Account '" + outcome.account + "' has invalid pid in accounts.json.");
    default:
      return jsonResponse(200, lookupDocument(outcome));
  }
}

}  // namespace tll
