#include "identity/login_server.h"

#include <gtest/gtest.h>

namespace tll {
namespace {

TEST(ServerNameFromLoginLine, ReadsTheServerAfterTheLoginPhrase) {
  struct Case {
    const char* line;
    const char* server;  // nullptr: none
  } cases[] = {
      // Journal lines as the terminals write them.
      {"QQ\t0\t10:41:12.345\tNetwork\t'1033669': authorized on Capital.ComMena-Demo through "
       "Access Point 2 (ping: 130.83 ms, build 5800)",
       "Capital.ComMena-Demo"},
      {"'176428789': login on MetaQuotes-Demo through Access Point 5", "MetaQuotes-Demo"},
      {"'5': login datacenter on Broker-Live 3 through Access Point EU\r", "Broker-Live 3"},
      {"0\t12:00:01.234\tNetwork\t'500': authorized on Broker-Demo through Access Point EU (ping: "
       "12.3 ms)\r",
       "Broker-Demo"},
      // Letter case and white space as the login pattern takes them.
      {"'7': AUTHORIZED ON Srv-1 THROUGH x", "Srv-1"},
      {"'7':\t authorized on \t Srv-2  through x", "Srv-2"},
      // No " through": the rest of the line, without its line end.
      {"'7': login on Srv-3\r", "Srv-3"},
      {"'7': login on Srv 4 (no access point)", "Srv 4 (no access point)"},
      // The first " through" ends the name; a name may hold "through" inside a word.
      {"'7': login on Walkthrough-Demo through a through b", "Walkthrough-Demo"},
      // The leftmost login match counts.
      {"'1': login on First through x '2': login on Second through y", "First"},
      // Nothing to name.
      {"'7': authorized on through Access Point", nullptr},
      {"'7': authorized on  \r", nullptr},
      {"'7': authorized on", nullptr},
      {"'7': login online through x", nullptr},
      {"'7': login  on Srv through x", nullptr},  // two spaces inside the phrase: no login line
      {"7: authorized on Srv through x", nullptr},
      {"MetaTrader 5 x64 build 4410 started", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::optional<std::string> server = serverNameFromLoginLine(c.line);
    if (c.server) {
      EXPECT_EQ(server.value_or("<none>"), c.server) << c.line;
    } else {
      EXPECT_FALSE(server) << c.line << " -> " << *server;
    }
  }
}

}  // namespace
}  // namespace tll
