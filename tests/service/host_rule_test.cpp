#include "service/host_rule.h"

#include <gtest/gtest.h>

namespace tll {
namespace {

TEST(HostRule, ReadsTheAllowedHostsSetting) {
  EXPECT_EQ(parseAllowedHosts(""), std::vector<std::string>{});
  EXPECT_EQ(parseAllowedHosts(" , ,"), std::vector<std::string>{});
  EXPECT_EQ(
      parseAllowedHosts(" VPS-07.Example.COM. ,metrics.local,,vps-07.example.com"),
      (std::vector<std::string>{"vps-07.example.com", "metrics.local", "vps-07.example.com"}));
}

TEST(HostRule, LetsLiteralsLocalhostAndListedNamesThrough) {
  const std::vector<std::string> allowed = parseAllowedHosts("vps-07.example.com,mon");
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      // IP literals and localhost always pass, with or without a port.
      {"127.0.0.1", true},
      {"127.0.0.1:8080", true},
      {"203.0.113.7:80", true},
      {"0.0.0.0", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"[2001:db8::5]:443", true},
      {"[::ffff:192.0.2.1]:1", true},
      {"localhost", true},
      {"LocalHost:8080", true},
      {"localhost.:8080", true},
      {"", true},  // no Host header: nothing a browser sends
      // Listed names, in any letter case, with one trailing dot.
      {"vps-07.example.com", true},
      {"VPS-07.EXAMPLE.COM:8080", true},
      {"vps-07.example.com.", true},
      {"mon:9", true},
      // Any other name is refused: DNS rebinding sends the attacker's own name.
      {"evil.example", false},
      {"evil.example:8080", false},
      {"sub.localhost", false},
      {"localhost.evil.example", false},
      {"vps-07.example.com.evil.example", false},
      {"127.0.0.1.nip.io", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"256.1.1.1", false},
      // Malformed values.
      {"[::1", false},
      {"[evil.example]", false},
      {"::1", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:80x", false},
      {"127.0.0.1:+80", false},
      {"local host", false},
      {"localhost\r", false},
      {"mon..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hostAllowed(c.host, allowed), c.allowed) << c.host;
  EXPECT_FALSE(hostAllowed("vps-07.example.com", {}));
}

}  // namespace
}  // namespace tll
