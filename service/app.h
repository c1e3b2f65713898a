// The service record and its start-up configuration, every handler of the service (the page,
// health and lookup routes), and the assembly of the routes into the server's one handler.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lookup/system_sources.h"
#include "service/http_types.h"

namespace tll {

// Fixed once at start and shared read-only by every request.
struct app {
  std::string baseDir;       // working directory at start, or "."
  std::string accountsFile;  // baseDir joined with "accounts.json"
  std::string host;          // from HOST
  std::string port;          // from PORT
  DiscoveryRoute discovery = DiscoveryRoute::tools;  // from DISCOVERY
  std::optional<std::string> settingError = std::nullopt;  // a setting that cannot be used
  // The DNS names that may reach /terminals and /metrics, from ALLOWED_HOSTS (host_rule.h).
  std::vector<std::string> allowedHosts{};

  HttpResponse handleRoot(const HttpRequest& r) const;
  HttpResponse handleHealth(const HttpRequest& r) const;
  HttpResponse handleLookup(const HttpRequest& r) const;
  HttpResponse handleLookupGET(const HttpRequest& r) const;
  HttpResponse handleLookupPOST(const HttpRequest& r) const;

  // True when the handler would answer the request with a lookup: the one answer that takes
  // long (it runs system tools and reads journals). Every other answer, refusals included, is
  // cheap. Decided by the same reading of the inputs that the lookup handlers use.
  bool runsLookup(const HttpRequest& r) const;
  HttpResponse handleTerminals(const HttpRequest& r) const;  // service/terminals_routes.cpp
  HttpResponse handleMetrics(const HttpRequest& r) const;
};

// The environment variable's value with Unicode white space trimmed, or fallback when that is
// empty or the variable is unset.
std::string getenvDefault(const std::string& key, const std::string& fallback);

// The record from the working directory, HOST, PORT, DISCOVERY and ALLOWED_HOSTS.
app makeApp();

// The route table wrapped in the cross-origin wrapper. The handler refers to `service`, which
// must outlive it.
Handler buildHandler(const app& service);

}  // namespace tll
