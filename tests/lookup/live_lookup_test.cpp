/*
 * Checks how platform names are normalised, which process names each platform leads to, and when
 * an accounts entry counts as having filter constraints.
 */
#include "lookup/live_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tll {
namespace {

TEST(LiveLookup, PlatformHelpers) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"mt4", "mt4"}, {" MT5 ", "mt5"}, {"Auto", "auto"},
               {"", "auto"},   {"mt6", "auto"},  {"\xc2\xa0mt4\xe2\x80\x83", "mt4"}};
  for (const auto& c : cases) {
    EXPECT_EQ(normalizePlatform(c.in), c.out) << c.in;
    // Normalising twice must change nothing: "mt6" becomes "auto", which stays "auto".
    EXPECT_EQ(normalizePlatform(normalizePlatform(c.in)), c.out) << c.in;
  }
  EXPECT_EQ(processHintsForPlatform("mt5"), (std::vector<std::string>{"terminal64.exe"}));
  EXPECT_EQ(processHintsForPlatform("other"),
            (std::vector<std::string>{"terminal64.exe", "terminal.exe"}));
  AccountEntry e;
  EXPECT_FALSE(hasFilterConstraints(e));
  // A port list without one usable number is no constraint, whereas a host list counts even if its
  // only host is blank.
  e.AllowedPorts = std::vector<JsonValue>{*parseJson("\"x\"")};
  EXPECT_FALSE(hasFilterConstraints(e));
  e.AllowedHosts = std::vector<std::string>{" "};
  EXPECT_TRUE(hasFilterConstraints(e));
}

}  // namespace
}  // namespace tll
