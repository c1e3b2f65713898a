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

}  // namespace
}  // namespace tll
