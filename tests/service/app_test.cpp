#include "service/app.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/scratch.h"

namespace tll {
namespace {

using testing::ScopedEnv;

TEST(App, ConfigurationFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;  // nullopt: unset
    const char* port;
  } cases[] = {
      {std::nullopt, "8080"}, {"", "8080"},       {" \t\n", "8080"},
      {"\xc2\xa0", "8080"},   {" 9000 ", "9000"}, {"abc", "abc"},
  };
  for (const auto& c : cases) {
    ScopedEnv port("PORT", c.value);
    EXPECT_EQ(getenvDefault("PORT", "8080"), c.port) << c.value.value_or("unset");
  }
  ScopedEnv host("HOST", " [::1] ");
  ScopedEnv port("PORT", "");
  app a = makeApp();
  EXPECT_EQ(a.host, "[::1]");
  EXPECT_EQ(a.port, "8080");
  EXPECT_FALSE(a.baseDir.empty());
  EXPECT_EQ(a.accountsFile, a.baseDir + (a.baseDir == "/" ? "" : "/") + "accounts.json");
}

TEST(App, OnlyLookupsNeedAWorker) {
  app service{"/base", "/base/accounts.json", "0.0.0.0", "8080"};
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    const char* body;
    bool lookup;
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
  };
  for (const auto& c : cases) {
    HttpRequest r;
    r.method = c.method;
    r.path = c.path;
    r.rawQuery = c.query;
    r.body = c.body;
    EXPECT_EQ(service.runsLookup(r), c.lookup)
        << c.method << " " << c.path << "?" << c.query << " " << c.body;
  }
  HttpRequest broken;
  broken.method = "POST";
  broken.path = "/lookup";
  broken.body = "{\"account\":\"1\"}";
  broken.bodyReadFailed = true;
  EXPECT_FALSE(service.runsLookup(broken));
}

}  // namespace
}  // namespace tll
