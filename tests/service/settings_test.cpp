/*
 * Checks how service settings are read from environment variables: the two number parsers first,
 * then readSettings as a whole. Text is trimmed by readSettings, not by parseSeconds, which
 * refuses " 1". Problems come back through the error string, while the returned settings keep
 * usable defaults.
 */
#include "service/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tll {
namespace {

using std::chrono::milliseconds;

// Accepted values run from one millisecond to 86400 seconds, with digits needed on both sides of a
// dot. "0.0001" is refused because it is less than a millisecond, and "86400.001" because it is
// just past the top.
TEST(Settings, ReadsSeconds) {
  struct Case {
    const char* text;
    long long ms;
  } cases[] = {
      {"30", 30000}, {"0.5", 500},        {"1.25", 1250}, {"0.001", 1},
      {"007", 7000}, {"86400", 86400000}, {"2.0", 2000},
  };
  for (const auto& c : cases) {
    auto value = parseSeconds(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->count(), c.ms) << c.text;
  }
  for (const char* bad : {"", "0", "0.0", "0.0001", "-1", "+1", "1.", ".5", "1e3", "abc", "1 s",
                          "86400.001", "9999999", " 1"}) {
    EXPECT_FALSE(parseSeconds(bad)) << bad;
  }
}

// Both bounds are included, and leading zeros do not matter: "0010" is 10.
TEST(Settings, ReadsCounts) {
  EXPECT_EQ(parseCount("8", 1, 256), 8u);
  EXPECT_EQ(parseCount("256", 1, 256), 256u);
  EXPECT_EQ(parseCount("0010", 1, 256), 10u);
  for (const char* bad : {"", "0", "257", "-1", "+3", "1.5", "x", "1234567890"}) {
    EXPECT_FALSE(parseCount(bad, 1, 256)) << bad;
  }
}

// The environment belongs to the whole process, so a variable left set would reach later tests.
// TearDown also runs after a failed assertion; a variable set by a new test must be listed in
// kNames to be cleared.
class SettingsEnv : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : kNames) unsetenv(name);
  }
  static constexpr const char* kNames[] = {"HEADER_TIMEOUT", "BODY_TIMEOUT",    "IDLE_TIMEOUT",
                                           "TOOL_TIMEOUT",   "MAX_CONNECTIONS", "WORKERS"};
};

TEST_F(SettingsEnv, DefaultsWhenUnsetOrEmpty) {
  // A value of blanks alone counts as unset, so the default of 30 seconds stands.
  setenv("BODY_TIMEOUT", " \t", 1);
  // Starts non-empty to show that a successful read clears an old message.
  std::string error = "old";
  ServiceSettings s = readSettings(error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(s.server.headerTimeout, milliseconds(30000));
  EXPECT_EQ(s.server.bodyTimeout, milliseconds(30000));
  EXPECT_EQ(s.server.idleTimeout, milliseconds(60000));
  EXPECT_EQ(s.toolTimeout, milliseconds(30000));
  EXPECT_EQ(s.server.maxConnections, 10000u);
  EXPECT_EQ(s.server.workers, 8u);
}

TEST_F(SettingsEnv, ValuesAreTrimmed) {
  setenv("HEADER_TIMEOUT", " 2 ", 1);
  setenv("BODY_TIMEOUT", "0.25", 1);
  setenv("IDLE_TIMEOUT", "\n5\n", 1);
  setenv("TOOL_TIMEOUT", "1.5", 1);
  setenv("MAX_CONNECTIONS", " 100", 1);
  setenv("WORKERS", "3 ", 1);
  std::string error;
  ServiceSettings s = readSettings(error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(s.server.headerTimeout, milliseconds(2000));
  EXPECT_EQ(s.server.bodyTimeout, milliseconds(250));
  EXPECT_EQ(s.server.idleTimeout, milliseconds(5000));
  EXPECT_EQ(s.toolTimeout, milliseconds(1500));
  EXPECT_EQ(s.server.maxConnections, 100u);
  EXPECT_EQ(s.server.workers, 3u);
}

// With two bad values the error names IDLE_TIMEOUT, and WORKERS appears once that one is gone, so
// one fault is reported at a time. The bad timeout leaves its default of 60 seconds in place.
TEST_F(SettingsEnv, AnUnusableValueIsNamed) {
  setenv("IDLE_TIMEOUT", "soon", 1);
  setenv("WORKERS", "0", 1);
  std::string error;
  ServiceSettings s = readSettings(error);
  EXPECT_EQ(error, "invalid IDLE_TIMEOUT \"soon\": seconds above 0 expected");
  EXPECT_EQ(s.server.idleTimeout, milliseconds(60000));
  unsetenv("IDLE_TIMEOUT");
  readSettings(error);
  EXPECT_EQ(error, "invalid WORKERS \"0\": a number from 1 to 256 expected");
}

}  // namespace
}  // namespace tll
