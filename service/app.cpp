#include "service/app.h"

#include <memory>

#include "service/host_rule.h"
#include "service/json_response.h"
#include "service/page.h"
#include "service/router.h"
#include "service/terminals_routes.h"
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
  RouteChoice route = chooseDiscoveryRoute(getEnv("DISCOVERY").value_or(""), nativeRouteAvailable());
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

}  // namespace tll
