// What the service is started with, fixed once at start: where it works, the accounts file, the
// listen address, how the machine is asked, and who may read the fleet routes. The program's
// configuration record (agent/config.h) is these settings and more, and says where each value
// comes from; the service's record (service/app.h) is these settings and the handlers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "discovery/route.h"

namespace tll {

struct ServiceSettings {
  std::string baseDir = ".";                   // working directory at start, or "."
  std::string accountsFile = "accounts.json";  // the accounts file, read afresh for every lookup
  std::string host = "0.0.0.0";                // the listen address's host part
  std::string port = "8080";                   // and its port part
  DiscoverySettings discovery{};               // the route and the tool time limit
  // The DNS names that may reach /terminals and /metrics (host_rule.h).
  std::vector<std::string> allowedHosts{};
  // The secret that opens /terminals and /metrics to clients of other machines; without it they
  // answer loopback clients only (service/scrape_access.h). Never shown: no error, log line or
  // answer holds it.
  std::optional<std::string> scrapeToken{};
};

}  // namespace tll
