// The service record and its start-up configuration, every handler of the service (the page,
// health and lookup routes), and the assembly of the routes into the server's one handler.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "discovery/route.h"
#include "service/http_types.h"

namespace tll {

// Fixed once at start and shared read-only by every request.
struct app {
  std::string baseDir;       // working directory at start, or "."
  std::string accountsFile;  // baseDir joined with "accounts.json"
  std::string host;          // from HOST
  std::string port;          // from PORT
  // The route from DISCOVERY; the tool time limit from TOOL_TIMEOUT, set by main.
  DiscoverySettings discovery{};
  std::optional<std::string> settingError = std::nullopt;  // a setting that cannot be used
  // The DNS names that may reach /terminals and /metrics, from ALLOWED_HOSTS (host_rule.h).
  std::vector<std::string> allowedHosts{};

  // Answered on the I/O thread at once.
  HttpResponse handleRoot(const HttpRequest& r) const;
  HttpResponse handleHealth(const HttpRequest& r) const;
  // Answered on a worker: the request is read on the I/O thread, which gives any refusal at
  // once; the work (a lookup, a pass over every terminal) carries what was read.
  Reply handleLookup(const HttpRequest& r) const;
  Reply handleTerminals(const HttpRequest& r) const;  // service/terminals_routes.cpp
  Reply handleMetrics(const HttpRequest& r) const;
};

// The environment variable's value with Unicode white space trimmed, or fallback when that is
// empty or the variable is unset.
std::string getenvDefault(const std::string& key, const std::string& fallback);

// The record from the working directory, HOST, PORT, DISCOVERY and ALLOWED_HOSTS.
app makeApp();

// The route table, each route in its lane, wrapped in the cross-origin wrappers. The responder
// refers to `service`, which must outlive it and the work it gives.
Responder buildRoutes(const app& service);

}  // namespace tll
