/*
 * Sends hand-made requests to the routes and checks who may read /terminals and /metrics, without
 * a socket and without scanning the machine. A request meets the Host rule first; for clients of
 * other machines the token decides next. A refusal comes back as a finished response, while an
 * accepted request comes back as work still to be run, so most tests of acceptance look only at
 * whether there is work. The other routes are checked to stay open.
 */
#include "service/terminals_routes.h"

#include <gtest/gtest.h>

#include "service/app.h"
#include "service/http_wire.h"

namespace tll {
namespace {

// Splits the target into path and query as parseRequestTarget does, so a test that changes the
// target afterwards must set the query itself. The request counts as local unless the caller says
// otherwise, which keeps the token out of tests that are not about it.
HttpRequest request(std::string method, std::string target, std::string host) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.host = std::move(host);
  r.fromLoopback = true;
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
    // Being local does not help here: the Host rule applies to loopback requests as well.
    HttpResponse refused = h(request("GET", route, "evil.example:8080"));
    EXPECT_EQ(refused.status, 403) << route;
    EXPECT_EQ(refused.header("Content-Type"), "application/json") << route;
    EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), "") << route;
    EXPECT_EQ(refused.body,
              R"({"error":"Host not allowed: name this machine by its IP address, or add the name )"
              R"(to ALLOWED_HOSTS."})")
        << route;

    // An IP address passes the Host rule without being in allowedHosts, so the 405 can only come
    // from the method.
    HttpResponse post = h(request("POST", route, "127.0.0.1:8080"));
    EXPECT_EQ(post.status, 405) << route;
    EXPECT_EQ(post.body, R"({"error":"Method not allowed."})") << route;
    EXPECT_EQ(post.header("Allow"), "GET, HEAD") << route;
    EXPECT_EQ(post.header("Access-Control-Allow-Origin"), "") << route;

    // No preflight invites another origin in, on the clean path or an unclean one.
    for (std::string path : {std::string(route), "/." + std::string(route)}) {
      // The second path is "/./terminals" or "/./metrics". It must be recognised as the same
      // route, or it would get the open preflight answer that /lookup gets below.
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
  // A trailing slash makes another path, which is not found.
  EXPECT_EQ(h(request("GET", "/terminals/", "127.0.0.1")).status, 404);
}

// A client of another machine: 403 naming the setting without a token, 401 without the right
// one, and the work with it. The refusals carry no cross-origin header and say nothing of the
// token; a client on this machine needs none.
TEST(TerminalsRoutes, OtherMachinesNeedTheToken) {
  const std::string secret = "5fb09dd8be8bf3dc8ccada8a0afa2c04";
  auto remote = [](const char* route, const char* authorization) {
    // The Host is an IP address so that the Host rule lets the request through and the token alone
    // decides.
    HttpRequest r = request("GET", route, "192.0.2.1:8080");
    r.fromLoopback = false;
    r.authorization = authorization;
    return r;
  };
  app open{"/base", "/base/accounts.json", "0.0.0.0", "8080"};
  Responder openRoutes = buildRoutes(open);
  // The two services differ in the token only, and it is set before the routes are built.
  app locked = open;
  locked.scrapeToken = secret;
  Responder lockedRoutes = buildRoutes(locked);

  for (const char* route : {"/terminals", "/metrics"}) {
    // Even a well-formed token opens nothing when the service has none to compare it with.
    Reply noToken = openRoutes(remote(route, ("Bearer " + secret).c_str()));
    ASSERT_FALSE(noToken.work) << route;
    EXPECT_EQ(noToken.response.status, 403) << route;
    EXPECT_EQ(noToken.response.body,
              R"({"error":"/terminals and /metrics answer only this machine; start the service )"
              R"(with --token-file (TOKEN_FILE) to open them to others."})")
        << route;
    EXPECT_EQ(noToken.response.header("Access-Control-Allow-Origin"), "") << route;
    // No challenge is sent, since no credentials could succeed here; the 401 below does send one.
    EXPECT_EQ(noToken.response.header("WWW-Authenticate"), "") << route;

    // In turn: no header, the scheme alone, a token without its first character, another scheme,
    // no scheme, and one character too many. The shortened and lengthened tokens would pass a
    // comparison that looked only at a part.
    const std::string wrongOnes[] = {"",
                                     "Bearer",
                                     "Bearer " + secret.substr(1),
                                     "Basic " + secret,
                                     secret,
                                     "Bearer " + secret + "0"};
    for (const std::string& authorization : wrongOnes) {
      Reply refused = lockedRoutes(remote(route, authorization.c_str()));
      ASSERT_FALSE(refused.work) << route << " " << authorization;
      EXPECT_EQ(refused.response.status, 401) << route << " " << authorization;
      EXPECT_EQ(refused.response.header("WWW-Authenticate"), "Bearer");
      EXPECT_EQ(refused.response.header("Content-Type"), "application/json");
      EXPECT_EQ(refused.response.header("Access-Control-Allow-Origin"), "");
      EXPECT_EQ(
          refused.response.body,
          R"({"error":"Authorization required: send the service's token as a bearer token."})");
      // Looks for the first eight characters, so that a partly quoted token is caught too.
      EXPECT_EQ(refused.response.body.find(secret.substr(0, 8)), std::string::npos);
    }
    // The scheme's name is accepted in lower case. The work is not run, so no real process is
    // looked at.
    EXPECT_TRUE(lockedRoutes(remote(route, ("bearer " + secret).c_str())).work) << route;
    HttpRequest local = remote(route, "");
    local.fromLoopback = true;
    EXPECT_TRUE(lockedRoutes(local).work) << route;
    EXPECT_TRUE(openRoutes(local).work) << route;
  }
  // The Host rule still comes first, and the other routes ask for no token.
  HttpRequest named = remote("/terminals", ("Bearer " + secret).c_str());
  // With the right token in place, only the Host can be the cause of this 403.
  named.host = "evil.example";
  EXPECT_EQ(lockedRoutes(named).response.status, 403);
  EXPECT_EQ(answerNow(openRoutes, remote("/health", "")).status, 200);
  EXPECT_EQ(answerNow(openRoutes, remote("/", "")).status, 200);
  HttpRequest lookup = remote("/lookup", "");
  // The request was already split with an empty query, so target and query are both set by hand;
  // the path stays "/lookup".
  lookup.target = "/lookup?account=1";
  lookup.rawQuery = "account=1";
  EXPECT_TRUE(openRoutes(lookup).work);
}

}  // namespace
}  // namespace tll
