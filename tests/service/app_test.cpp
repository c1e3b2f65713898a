#include "service/app.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tll {
namespace {

TEST(App, ConfigurationFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* port;
  } cases[] = {
      {nullptr, "8080"},    {"", "8080"},       {" \t\n", "8080"},
      {"\xc2\xa0", "8080"}, {" 9000 ", "9000"}, {"abc", "abc"},
  };
  for (const auto& c : cases) {
    if (c.value) {
      setenv("PORT", c.value, 1);
    } else {
      unsetenv("PORT");
    }
    EXPECT_EQ(getenvDefault("PORT", "8080"), c.port) << (c.value ? c.value : "unset");
  }
  setenv("HOST", " [::1] ", 1);
  setenv("PORT", "", 1);
  app a = makeApp();
  EXPECT_EQ(a.host, "[::1]");
  EXPECT_EQ(a.port, "8080");
  EXPECT_FALSE(a.baseDir.empty());
  EXPECT_EQ(a.accountsFile, a.baseDir + (a.baseDir == "/" ? "" : "/") + "accounts.json");
  unsetenv("HOST");
  unsetenv("PORT");
}

}  // namespace
}  // namespace tll
