/*
 * Guards the routes that list accounts and answers /terminals and /metrics from a new scan of the
 * machine. A handler first asks accountListRefusal; a refusal goes back as a finished response,
 * otherwise the reply carries a function that does the scan when it is called. Both functions read
 * the shared app object through `this`, so it must outlive every reply that has not run yet.
 * withSameOriginRoutes wraps another responder and takes only the preflights for these paths away
 * from it.
 */
#include "service/terminals_routes.h"

#include <chrono>

#include "discovery/route.h"
#include "lookup/terminals.h"
#include "records/accounts.h"
#include "service/app.h"
#include "service/events_routes.h"
#include "service/host_rule.h"
#include "service/json_response.h"
#include "service/router.h"
#include "service/scrape_access.h"
#include "service/terminals_document.h"
#include "service/terminals_metrics.h"
#include "util/metrics_text.h"
#include "util/version.h"
#include "watch/prober.h"

namespace tll {

std::optional<HttpResponse> accountListRefusal(const app& service, const HttpRequest& r,
                                               std::string_view loopbackOnly) {
  // The checks run from method to Host to token, and the first that fails decides: a POST with a
  // wrong Host gets 405, not 403.
  if (r.method != "GET" && r.method != "HEAD") {
    HttpResponse res = errorResponse(405, "Method not allowed.", Readers::sameOrigin);
    res.setHeader("Allow", "GET, HEAD");
    return res;
  }
  if (!hostAllowed(r.host, service.allowedHosts)) {
    return errorResponse(
        403,
        "Host not allowed: name this machine by its IP address, or add the name to ALLOWED_HOSTS.",
        Readers::sameOrigin);
  }
  switch (scrapeAccess(r.fromLoopback, service.scrapeToken, r.authorization)) {
    case ScrapeAccess::granted:
      return std::nullopt;
    case ScrapeAccess::loopbackOnly:
      return errorResponse(403, std::string(loopbackOnly), Readers::sameOrigin);
    // Leaves the switch for the 401 below, the one outcome that a client can change by sending a
    // token.
    case ScrapeAccess::tokenNeeded:
      break;
  }
  // The same answer for a missing, malformed or wrong token: nothing says which it was.
  HttpResponse res =
      errorResponse(401, "Authorization required: send the service's token as a bearer token.",
                    Readers::sameOrigin);
  res.setHeader("WWW-Authenticate", "Bearer");
  return res;
}

namespace {

// The refusal of /terminals and /metrics.
std::optional<HttpResponse> refusal(const app& service, const HttpRequest& r) {
  return accountListRefusal(service, r,
                            "/terminals and /metrics answer only this machine; start the service "
                            "with --token-file (TOKEN_FILE) to open them to others.");
}

// One pass over every terminal: a fresh view that reads each list once, and the accounts file.
std::vector<TerminalState> passOverMachine(const app& service) {
  // The view is a temporary that lasts until the end of this full expression, so it is there for
  // the whole scan and gone before the caller uses the records.
  return scanTerminals(*openPassView(service.discovery), loadConfig(service.accountsFile));
}

}  // namespace

bool isSameOriginRoute(std::string_view path) {
  return path == "/terminals" || path == "/metrics" || path == "/events";
}

Responder withSameOriginRoutes(Responder next) {
  return [next = std::move(next)](const HttpRequest& r) {
    // The path is cleaned before the comparison because isSameOriginRoute matches exact text only.
    if (r.method != "OPTIONS" || !isSameOriginRoute(cleanRequestPath(r.path))) return next(r);
    Reply preflight;
    preflight.response.status = 204;
    preflight.response.setHeader("Allow", "GET, HEAD");
    return preflight;
  };
}

Reply app::handleTerminals(const HttpRequest& r) const {
  if (std::optional<HttpResponse> refused = refusal(*this, r)) return {std::move(*refused), {}};
  return {{}, [this] {
            // Without a prober an empty map stands in, so the round trip's members are still in
            // the document, as null.
            const ServerProbes probed = probes ? probes->snapshot() : ServerProbes{};
            return jsonResponse(200, terminalsDocument(passOverMachine(*this), probed),
                                Readers::sameOrigin);
          }};
}

Reply app::handleMetrics(const HttpRequest& r) const {
  if (std::optional<HttpResponse> refused = refusal(*this, r)) return {std::move(*refused), {}};
  return {{}, [this] {
            const auto start = std::chrono::steady_clock::now();
            const std::vector<TerminalState> terminals = passOverMachine(*this);
            // Taken before the text is built, so the duration covers the scan and the reading of
            // the accounts file but not the formatting.
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            HttpResponse res;
            res.setHeader("Content-Type", std::string(kMetricsContentType));
            // Stays empty without a prober, which leaves the round trip's families out. With a
            // prober that has measured nothing yet, they appear without samples.
            std::optional<ServerProbes> probed;
            if (probes) probed = probes->snapshot();
            res.body = terminalsMetricsText(terminals, took.count(), kVersion, probed);
            res.body += watchMetricsText(*this);
            return res;
          }};
}

}  // namespace tll
