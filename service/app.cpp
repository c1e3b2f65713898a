#include "service/app.h"

#include <memory>

#include "lookup/live_lookup.h"
#include "service/json_response.h"
#include "service/lookup_intake.h"
#include "service/page.h"
#include "service/router.h"
#include "util/native_path.h"
#include "util/system.h"
#include "util/text.h"

namespace tll {
namespace {

HttpResponse routeNotFound() { return errorResponse(404, "Route not found."); }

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
  return withCORS([router](const HttpRequest& r) { return router->serve(r); });
}

HttpResponse app::handleLookup(const HttpRequest& r) const {
  if (r.method == "GET") return handleLookupGET(r);
  if (r.method == "POST") return handleLookupPOST(r);
  return errorResponse(405, "Method not allowed.");
}

HttpResponse app::handleLookupGET(const HttpRequest& r) const {
  std::string account(trimSpace(queryValue(r.rawQuery, "account")));
  if (account.empty()) return errorResponse(400, "Missing account query parameter.");
  bool autodiscover = parseBool(queryValue(r.rawQuery, "autodiscover"), true);
  std::string processName(trimSpace(queryValue(r.rawQuery, "process_name")));
  bool strict = parseBool(queryValue(r.rawQuery, "strict_account_match"), true);
  std::string platform = normalizePlatform(queryValue(r.rawQuery, "platform"));
  LookupResult result = liveLookup(systemLookupSources(accountsFile), account, autodiscover,
                                   processName, strict, platform);
  return jsonResponse(result.status, result.document);
}

HttpResponse app::handleLookupPOST(const HttpRequest& r) const {
  if (r.bodyReadFailed) return errorResponse(400, "Invalid request body.");
  if (trimSpace(r.body).empty()) return errorResponse(400, "Request body is required.");
  auto req = decodeLookupRequest(r.body);
  if (!req) return errorResponse(400, "Invalid JSON body.");
  std::string account(trimSpace(req->Account));
  if (account.empty()) return errorResponse(400, "Missing account in JSON body.");
  bool autodiscover = parseBoolAny(req->Autodiscover, true);
  bool strict = parseBoolAny(req->StrictAccountMatch, true);
  std::string platform = normalizePlatform(req->Platform);
  std::string processName(trimSpace(req->ProcessName));
  LookupResult result = liveLookup(systemLookupSources(accountsFile), account, autodiscover,
                                   processName, strict, platform);
  return jsonResponse(result.status, result.document);
}

}  // namespace tll
