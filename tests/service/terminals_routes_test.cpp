#include "service/terminals_routes.h"

#include <gtest/gtest.h>

#include "service/app.h"
#include "service/http_wire.h"

namespace tll {
namespace {

HttpRequest request(std::string method, std::string target, std::string host) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.host = std::move(host);
  EXPECT_TRUE(parseRequestTarget(r.target, r.path, r.rawQuery)) << r.target;
  return r;
}

// These answers are given before the machine is asked anything, so no tool runs here.
TEST(TerminalsRoutes, RefuseOtherNamesAndMethodsWithoutCrossOriginHeaders) {
  app service{"/base", "/base/accounts.json", "0.0.0.0", "8080"};
  service.allowedHosts = {"vps-07.example.com"};
  Responder routes = buildRoutes(service);
  auto h = [&routes](const HttpRequest& r) { return answerNow(routes, r); };
  for (const char* route : {"/terminals", "/metrics"}) {
    HttpResponse refused = h(request("GET", route, "evil.example:8080"));
    EXPECT_EQ(refused.status, 403) << route;
    EXPECT_EQ(refused.header("Content-Type"), "application/json") << route;
    EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), "") << route;
    EXPECT_EQ(refused.body,
              R"({"error":"Host not allowed: name this machine by its IP address, or add the name )"
              R"(to ALLOWED_HOSTS."})")
        << route;

    HttpResponse post = h(request("POST", route, "127.0.0.1:8080"));
    EXPECT_EQ(post.status, 405) << route;
    EXPECT_EQ(post.body, R"({"error":"Method not allowed."})") << route;
    EXPECT_EQ(post.header("Allow"), "GET, HEAD") << route;
    EXPECT_EQ(post.header("Access-Control-Allow-Origin"), "") << route;

    // No preflight invites another origin in, on the clean path or an unclean one.
    for (std::string path : {std::string(route), "/." + std::string(route)}) {
      HttpResponse preflight = h(request("OPTIONS", path, "127.0.0.1:8080"));
      EXPECT_EQ(preflight.status, 204) << path;
      EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "") << path;
      EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "") << path;
    }
  }
  // The other routes keep their cross-origin answers, whatever the Host.
  HttpResponse preflight = h(request("OPTIONS", "/lookup", "evil.example"));
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "*");
  HttpResponse health = h(request("GET", "/health", "evil.example"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(h(request("GET", "/terminals/", "127.0.0.1")).status, 404);
}

}  // namespace
}  // namespace tll
