#include "service/app.h"

#include <memory>
#include <optional>

#include "lookup/system_sources.h"
#include "service/host_rule.h"
#include "service/json_response.h"
#include "service/lookup_intake.h"
#include "service/page.h"
#include "service/router.h"
#include "service/terminals_routes.h"
#include "util/native_path.h"
#include "util/system.h"
#include "util/text.h"

namespace tll {
namespace {

HttpResponse routeNotFound() { return errorResponse(404, "Route not found."); }

// A lookup's inputs as read from its request, or the refusal that answers the request instead.
struct LookupInputs {
  std::optional<HttpResponse> refusal;
  std::string account;
  bool autodiscover = true;
  std::string processName;
  bool strict = true;
  std::string platform;
};

LookupInputs lookupInputsGET(const HttpRequest& r) {
  LookupInputs in;
  in.account = std::string(trimSpace(queryValue(r.rawQuery, "account")));
  if (in.account.empty()) {
    in.refusal = errorResponse(400, "Missing account query parameter.");
    return in;
  }
  in.autodiscover = parseBool(queryValue(r.rawQuery, "autodiscover"), true);
  in.processName = std::string(trimSpace(queryValue(r.rawQuery, "process_name")));
  in.strict = parseBool(queryValue(r.rawQuery, "strict_account_match"), true);
  in.platform = normalizePlatform(queryValue(r.rawQuery, "platform"));
  return in;
}

LookupInputs lookupInputsPOST(const HttpRequest& r) {
  LookupInputs in;
  if (r.bodyReadFailed) {
    in.refusal = errorResponse(400, "Invalid request body.");
    return in;
  }
  if (trimSpace(r.body).empty()) {
    in.refusal = errorResponse(400, "Request body is required.");
    return in;
  }
  auto req = decodeLookupRequest(r.body);
  if (!req) {
    in.refusal = errorResponse(400, "Invalid JSON body.");
    return in;
  }
  in.account = std::string(trimSpace(req->Account));
  if (in.account.empty()) {
    in.refusal = errorResponse(400, "Missing account in JSON body.");
    return in;
  }
  in.autodiscover = parseBoolAny(req->Autodiscover, true);
  in.strict = parseBoolAny(req->StrictAccountMatch, true);
  in.platform = normalizePlatform(req->Platform);
  in.processName = std::string(trimSpace(req->ProcessName));
  return in;
}

HttpResponse runLookup(const LookupInputs& in, const app& service) {
  LookupResult result =
      liveLookup(systemLookupSources(service.accountsFile, service.discovery), in.account,
                 in.autodiscover, in.processName, in.strict, in.platform);
  return jsonResponse(result.status, result.document);
}

}  // namespace

std::string getenvDefault(const std::string& key, const std::string& fallback) {
  std::string value(trimSpace(getEnv(key).value_or("")));
  return value.empty() ? fallback : value;
}

app makeApp() {
  app a;
  a.baseDir = currentDirectory().value_or(".");
  a.accountsFile = nativeJoin({a.baseDir, "accounts.json"});
  a.host = getenvDefault("HOST", "0.0.0.0");
  a.port = getenvDefault("PORT", "8080");
  RouteChoice route =
      chooseDiscoveryRoute(getEnv("DISCOVERY").value_or(""), nativeRouteAvailable());
  a.discovery = route.route;
  a.settingError = std::move(route.error);
  a.allowedHosts = parseAllowedHosts(getEnv("ALLOWED_HOSTS").value_or(""));
  return a;
}

HttpResponse app::handleRoot(const HttpRequest& r) const {
  if (r.path != "/") return routeNotFound();
  HttpResponse res;
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  res.body = std::string(htmlPage);
  return res;
}

HttpResponse app::handleHealth(const HttpRequest& r) const {
  if (r.path != "/health") return routeNotFound();
  return jsonResponse(200, JsonOut::map({{"status", "ok"}}));
}

Handler buildHandler(const app& service) {
  auto router = std::make_shared<Router>();
  router->handle("/", [&service](const HttpRequest& r) { return service.handleRoot(r); });
  router->handle("/health", [&service](const HttpRequest& r) { return service.handleHealth(r); });
  router->handle("/lookup-live",
                 [&service](const HttpRequest& r) { return service.handleLookup(r); });
  router->handle("/lookup", [&service](const HttpRequest& r) { return service.handleLookup(r); });
  router->handle("/terminals",
                 [&service](const HttpRequest& r) { return service.handleTerminals(r); });
  router->handle("/metrics", [&service](const HttpRequest& r) { return service.handleMetrics(r); });
  return withSameOriginRoutes(
      withCORS([router](const HttpRequest& r) { return router->serve(r); }));
}

HttpResponse app::handleLookup(const HttpRequest& r) const {
  if (r.method == "GET") return handleLookupGET(r);
  if (r.method == "POST") return handleLookupPOST(r);
  return errorResponse(405, "Method not allowed.");
}

HttpResponse app::handleLookupGET(const HttpRequest& r) const {
  LookupInputs in = lookupInputsGET(r);
  if (in.refusal) return *in.refusal;
  return runLookup(in, *this);
}

HttpResponse app::handleLookupPOST(const HttpRequest& r) const {
  LookupInputs in = lookupInputsPOST(r);
  if (in.refusal) return *in.refusal;
  return runLookup(in, *this);
}

bool app::runsLookup(const HttpRequest& r) const {
  // A pass over every terminal costs what a lookup does; its refusals are cheap.
  if (isSameOriginRoute(r.path)) {
    return (r.method == "GET" || r.method == "HEAD") && hostAllowed(r.host, allowedHosts);
  }
  if (r.path != "/lookup-live" && r.path != "/lookup") return false;  // unclean paths included
  if (r.method == "GET") return !lookupInputsGET(r).refusal;
  if (r.method == "POST") return !lookupInputsPOST(r).refusal;
  return false;  // OPTIONS and the 405 refusal
}

}  // namespace tll
