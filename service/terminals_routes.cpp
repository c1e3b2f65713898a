#include "service/terminals_routes.h"

#include <chrono>

#include "lookup/system_sources.h"
#include "lookup/terminals.h"
#include "service/app.h"
#include "service/host_rule.h"
#include "service/json_response.h"
#include "service/router.h"
#include "util/metrics_text.h"
#include "util/version.h"

namespace tll {
namespace {

// The refusal shared by both routes, or nothing when the request may have its answer.
std::optional<HttpResponse> refusal(const app& service, const HttpRequest& r) {
  if (r.method != "GET" && r.method != "HEAD") {
    HttpResponse res = sameOriginErrorResponse(405, "Method not allowed.");
    res.setHeader("Allow", "GET, HEAD");
    return res;
  }
  if (!hostAllowed(r.host, service.allowedHosts)) {
    return sameOriginErrorResponse(
        403,
        "Host not allowed: name this machine by its IP address, or add the name to ALLOWED_HOSTS.");
  }
  return std::nullopt;
}

}  // namespace

bool isSameOriginRoute(std::string_view path) { return path == "/terminals" || path == "/metrics"; }

Handler withSameOriginRoutes(Handler next) {
  return [next = std::move(next)](const HttpRequest& r) {
    if (r.method != "OPTIONS" || !isSameOriginRoute(cleanRequestPath(r.path))) return next(r);
    HttpResponse res;
    res.status = 204;
    res.setHeader("Allow", "GET, HEAD");
    return res;
  };
}

HttpResponse app::handleTerminals(const HttpRequest& r) const {
  if (std::optional<HttpResponse> refused = refusal(*this, r)) return *refused;
  const std::vector<TerminalState> terminals =
      scanTerminals(systemTerminalSources(accountsFile, discovery));
  return sameOriginJsonResponse(200, terminalsDocument(terminals));
}

HttpResponse app::handleMetrics(const HttpRequest& r) const {
  if (std::optional<HttpResponse> refused = refusal(*this, r)) return *refused;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<TerminalState> terminals =
      scanTerminals(systemTerminalSources(accountsFile, discovery));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  HttpResponse res;
  res.setHeader("Content-Type", std::string(kMetricsContentType));
  res.body = terminalsMetricsText(terminals, took.count(), kVersion);
  return res;
}

}  // namespace tll
