/*
 * Pins how a text setting and the availability of the native route together decide the discovery
 * route or an error message, and checks the default tool time limit.
 */
#include "discovery/route.h"

#include <gtest/gtest.h>

namespace tll {
namespace {

TEST(ChooseDiscoveryRoute, ReadsTheSetting) {
  struct Case {
    const char* setting;
    bool nativeAvailable;
    // Compared only when the choice succeeds, so its value in the error rows has no effect.
    DiscoveryRoute route;
    // Empty means success. The spelling error wins over availability: "tool" without native still
    // gets "native or tools expected".
    const char* error;
  } cases[] = {
      {"", true, DiscoveryRoute::native, ""},
      {" \t", true, DiscoveryRoute::native, ""},
      {"native", true, DiscoveryRoute::native, ""},
      {" NATIVE ", true, DiscoveryRoute::native, ""},
      {"tools", true, DiscoveryRoute::tools, ""},
      {"\xC2\xA0Tools\n", true, DiscoveryRoute::tools, ""},
      {"", false, DiscoveryRoute::tools, ""},
      {"tools", false, DiscoveryRoute::tools, ""},
      {"native", false, DiscoveryRoute::tools,
       "this build has only the tools route"},
      {" wmi ", true, DiscoveryRoute::tools,
       "native or tools expected"},
      {"tool", false, DiscoveryRoute::tools,
       "native or tools expected"},
  };
  for (const auto& c : cases) {
    Result<DiscoveryRoute> choice = chooseDiscoveryRoute(c.setting, c.nativeAvailable);
    EXPECT_EQ(choice.status().text(), c.error) << c.setting;
    if (choice.ok()) {
      EXPECT_EQ(*choice, c.route) << c.setting;
    }
  }
}

TEST(DiscoverySettings, ToolTimeLimitIsThirtySecondsByDefault) {
  EXPECT_EQ(DiscoverySettings{}.toolTimeout, std::chrono::seconds(30));
}

}  // namespace
}  // namespace tll
