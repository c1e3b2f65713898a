#include "service/app.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>


namespace tll {
namespace {

// Lookups and passes go to a worker; every other answer, refusals included, is given at once on
// the I/O thread, so that none waits behind lookups.
TEST(App, OnlyLookupsAndPassesNeedAWorker) {
  app service{"/base", "/base/accounts.json", "0.0.0.0", "8080"};
  service.allowedHosts = {"vps-07.example.com"};
  Responder routes = buildRoutes(service);
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    const char* body;
    bool lookup;
    const char* host = "";
  } cases[] = {
      {"GET", "/lookup-live", "account=1", "", true},
      {"GET", "/lookup", "account=%201&platform=mt5", "", true},
      {"POST", "/lookup", "", "{\"account\":\"1\"}", true},
      {"POST", "/lookup-live", "", "{\"ACCOUNT\":\"1\",\"x\":[1]}", true},
      {"GET", "/health", "", "", false},
      {"GET", "/", "", "", false},
      {"POST", "/", "", "{\"account\":\"1\"}", false},
      {"OPTIONS", "/lookup", "account=1", "", false},
      {"HEAD", "/lookup", "account=1", "", false},  // 405
      {"PUT", "/lookup", "account=1", "", false},   // 405
      {"get", "/lookup", "account=1", "", false},   // 405: methods are case-sensitive
      {"GET", "/lookup", "", "", false},            // 400: no account
      {"GET", "/lookup", "account=%20", "", false},
      {"GET", "/lookup/", "account=1", "", false},  // 404
      {"GET", "//lookup", "account=1", "", false},  // 301
      {"GET", "/x/../lookup", "account=1", "", false},
      {"POST", "/lookup", "", "", false},  // 400: no body
      {"POST", "/lookup", "", " \n", false},
      {"POST", "/lookup", "", "{\"account\":", false},  // 400: invalid JSON
      {"POST", "/lookup", "", "[]", false},
      {"POST", "/lookup", "", "{\"account\":\" \"}", false},
      {"POST", "/lookup", "", "{\"account\":1}", false},
      {"GET", "/terminals", "", "", true, "127.0.0.1:8080"},
      {"HEAD", "/metrics", "", "", true, "VPS-07.example.com."},
      {"GET", "/metrics", "", "", true},
      {"GET", "/terminals", "", "", false, "evil.example"},  // 403
      {"POST", "/metrics", "", "", false, "127.0.0.1"},      // 405
      {"OPTIONS", "/terminals", "", "", false, "127.0.0.1"},
      {"GET", "/./metrics", "", "", false, "127.0.0.1"},  // 301
  };
  for (const auto& c : cases) {
    HttpRequest r;
    r.method = c.method;
    r.path = c.path;
    r.rawQuery = c.query;
    r.body = c.body;
    r.host = c.host;
    r.fromLoopback = true;  // the client of these cases is on this machine
    EXPECT_EQ(static_cast<bool>(routes(r).work), c.lookup)
        << c.method << " " << c.path << "?" << c.query << " " << c.body << " " << c.host;
  }
  // A large body is read by the worker, and refused there in the same words.
  HttpRequest large;
  large.method = "POST";
  large.path = "/lookup";
  large.fromLoopback = true;
  large.body = "{\"account\":\"1\",\"pad\":\"" + std::string(100000, 'x') + "\"";
  Reply later = routes(large);
  ASSERT_TRUE(later.work);
  EXPECT_EQ(later.work().body, R"({"error":"Invalid JSON body."})");

  HttpRequest broken;
  broken.method = "POST";
  broken.path = "/lookup";
  broken.body = "{\"account\":\"1\"}";
  broken.bodyReadFailed = true;
  Reply refused = routes(broken);
  EXPECT_FALSE(refused.work);
  EXPECT_EQ(refused.response.body, R"({"error":"Invalid request body."})");
}

}  // namespace
}  // namespace tll
