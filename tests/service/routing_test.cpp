/*
 * Checks how a request target becomes an answer: a path is cleaned, redirected if cleaning changed
 * it, and otherwise matched to a route. Requests go through the responder from buildRoutes and are
 * answered at once by answerNow. Preflight requests are answered ahead of both redirects and
 * routes.
 */
#include <gtest/gtest.h>

#include "service/app.h"
#include "service/http_wire.h"
#include "service/router.h"

namespace tll {
namespace {

// Fills path and rawQuery through the real target parser, so the tests start from what a client
// would send.
HttpRequest request(std::string method, std::string target) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  EXPECT_TRUE(parseRequestTarget(r.target, r.path, r.rawQuery)) << r.target;
  return r;
}

// A trailing slash survives cleaning, so "/a/b/../" gives "/a/" while "/a/b/.." gives "/a". Going
// up from the root stays at the root, and a missing leading slash is added.
TEST(Router, CleansPaths) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/health", "/health"},
      {"//health", "/health"},
      {"/a/../health", "/health"},
      {"/./x", "/x"},
      {"/x/", "/x/"},
      {"/x//", "/x/"},
      {"/..", "/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"health", "/health"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanRequestPath(c.in), c.out) << c.in;
}

TEST(Router, AnswersEveryRouteOfTheService) {
  app service{"/base", "/base/accounts.json", "0.0.0.0", "8080"};
  Responder routes = buildRoutes(service);
  auto h = [&routes](const HttpRequest& r) { return answerNow(routes, r); };

  HttpResponse health = h(request("GET", "/health?x=1"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok"})");
  EXPECT_EQ(health.header("Content-Type"), "application/json");
  EXPECT_EQ(health.header("Access-Control-Allow-Origin"), "*");

  // Routes match exactly: "/health/" is not "/health". Even a 404 carries the cross-origin header,
  // so a page from elsewhere can read the error.
  for (const char* target : {"/nope", "/health/", "/lookup/", "/health/x", "/%41"}) {
    HttpResponse r = h(request("GET", target));
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, R"({"error":"Route not found."})") << target;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*") << target;
  }

  // The page is served for these four methods alike and, unlike the JSON answers, without a
  // cross-origin header.
  for (const char* method : {"GET", "POST", "HEAD", "DELETE"}) {
    HttpResponse page = h(request(method, "/"));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("Access-Control-Allow-Origin"), "");
    EXPECT_NE(page.body.find("<html"), std::string::npos);
  }

  // Neither an unknown path nor the unclean "//x" changes the answer: OPTIONS gets 204 where GET
  // would get 404 or 301.
  for (const char* target : {"/nope", "/lookup", "/", "//x"}) {
    HttpResponse pre = h(request("OPTIONS", target));
    EXPECT_EQ(pre.status, 204);
    EXPECT_EQ(pre.headers.size(), 3u);
    EXPECT_EQ(pre.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(pre.header("Access-Control-Allow-Headers"), "Content-Type");
    EXPECT_EQ(pre.body, "");
  }
}

// Redirects do not depend on a route existing: "/a%20b//c" leads to "/a%20b/c", with the space
// escaped again. Dots written as %2e are decoded before cleaning, so "/%2e%2e/health" becomes
// "/health". The query is carried over unchanged.
TEST(Router, RedirectsUncleanPathsKeepingTheQuery) {
  app service{".", "accounts.json", "0.0.0.0", "8080"};
  Responder routes = buildRoutes(service);
  auto h = [&routes](const HttpRequest& r) { return answerNow(routes, r); };
  struct Case {
    const char* target;
    const char* location;
  } cases[] = {
      {"//health", "/health"},
      {"/a/../health?x=1&y", "/health?x=1&y"},
      {"/./lookup-live?account=1", "/lookup-live?account=1"},
      {"/a%20b//c", "/a%20b/c"},
      {"http://example.test", "/"},
      {"/%2e%2e/health", "/health"},
  };
  for (const auto& c : cases) {
    HttpResponse r = h(request("GET", c.target));
    EXPECT_EQ(r.status, 301) << c.target;
    EXPECT_EQ(r.header("Location"), c.location) << c.target;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "") << c.target;
  }
}

}  // namespace
}  // namespace tll
