/*
 * Checks who may scrape the metrics: callers on this machine freely, others only with the
 * configured bearer token. The parts are tested alone first, namely telling loopback addresses,
 * reading the Authorization header and comparing secrets, and then together in scrapeAccess. One
 * test also parses requests with Beast, to tie the rule for acceptable secrets to what really
 * arrives over HTTP.
 */
#include "service/scrape_access.h"

#include <gtest/gtest.h>

#include <boost/beast/http.hpp>
#include <optional>
#include <string>

namespace tll {
namespace {

TEST(ScrapeAccess, LoopbackIsThisMachineInEveryAddressForm) {
  struct Case {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.3.4", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:127.9.9.9", true},
      {"0:0:0:0:0:0:0:1", true},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"192.0.2.1", false},
      {"0.0.0.0", false},
      {"::", false},
      {"::2", false},
      {"::ffff:192.0.2.1", false},
      {"::127.0.0.1", false},  // IPv4-compatible, not IPv4-mapped
      {"fe80::1", false},
      {"2001:db8::1", false},
      {"", false},
      {"localhost", false},
      {"127.0.0.1 ", false},
      {"[::1]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isLoopback(c.address), c.loopback) << c.address;
}

// The scheme ignores letter case and needs at least one space or tab after it. Outer blanks are
// dropped, but a blank inside the token refuses the header: "Bearer abc 123" gives nothing.
TEST(ScrapeAccess, ReadsTheBearerHeaderInItsForms) {
  struct Case {
    const char* header;
    const char* token;  // nullptr: no credentials
  } cases[] = {
      {"Bearer abc123", "abc123"},
      {"bearer abc123", "abc123"},
      {"BEARER abc123", "abc123"},
      {"bEaReR abc123", "abc123"},
      {"Bearer    abc123", "abc123"},
      {"Bearer\tabc123", "abc123"},
      {"  Bearer abc123  ", "abc123"},
      {"Bearer abc123\t", "abc123"},
      {"Bearer a-b._~+/c=", "a-b._~+/c="},
      {"", nullptr},
      {"Bearer", nullptr},
      {"Bearer ", nullptr},
      {"Bearer    ", nullptr},
      {"Bearerabc123", nullptr},
      {"Basic YWxhZGRpbjpvcGVuc2VzYW1l", nullptr},
      {"Token abc123", nullptr},
      {"Bear abc123", nullptr},
      {"Bearer abc 123", nullptr},
      {"abc123", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> got = bearerCredentials(c.header);
    if (c.token == nullptr) {
      EXPECT_FALSE(got) << "[" << c.header << "]";
    } else {
      // ASSERT stops the test here, because the next line would dereference an empty optional.
      ASSERT_TRUE(got) << "[" << c.header << "]";
      EXPECT_EQ(*got, c.token) << "[" << c.header << "]";
    }
  }
}

// The token a request carrying `token` gives the route: the head parsed as a connection parses
// it (Beast), its Authorization header read by bearerCredentials. Nothing when either refuses.
std::optional<std::string> tokenAsReceived(const std::string& token) {
  namespace http = boost::beast::http;
  http::request_parser<http::empty_body> parser;
  boost::beast::error_code ec;
  const std::string head =
      "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  parser.put(boost::asio::buffer(head), ec);
  if (ec || !parser.is_header_done()) return std::nullopt;
  // A field that is absent reads as an empty value, which bearerCredentials refuses.
  const auto value = parser.get()[http::field::authorization];
  const std::optional<std::string_view> got =
      bearerCredentials(std::string_view(value.data(), value.size()));
  if (!got) return std::nullopt;
  // Copied because the view points into the parser's storage, which ends with this function.
  return std::string(*got);
}

// Puts each of the 256 byte values in the middle of a token and requires sendableAsBearerToken to
// agree with the real round trip in both directions. For a space, the header "Bearer secret token"
// is refused, so the secret must be reported as not sendable.
TEST(ScrapeAccess, ASecretIsSendableExactlyWhenAClientCanSendItWhole) {
  for (int b = 0; b < 256; ++b) {
    const std::string token = "secret" + std::string(1, static_cast<char>(b)) + "token";
    // A refused token is an empty optional, which compares unequal to the string and so counts as
    // not sendable.
    EXPECT_EQ(sendableAsBearerToken(token), tokenAsReceived(token) == token) << "byte " << b;
  }
  // Shows that the round trip can succeed; if it failed for everything, a predicate that said no
  // to everything would pass the loop.
  EXPECT_EQ(tokenAsReceived("0123456789abcdef"), "0123456789abcdef");
  EXPECT_FALSE(sendableAsBearerToken(""));
}

// The wrong values differ in length, in the first byte or in the last, so a comparison that stops
// early or skips an end is caught. NUL bytes are added through std::string, since a plain literal
// would end at them.
TEST(ScrapeAccess, ComparesTheWholeSecret) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(sameSecret(secret, secret));
  struct Case {
    std::string given;
  } wrong[] = {
      {""},
      {secret.substr(0, secret.size() - 1)},  // a prefix
      {secret + "0"},                         // longer
      {secret + std::string(1, '\0')},        // a trailing NUL
      {"1" + secret.substr(1)},               // the first byte differs
      {secret.substr(0, 31) + "e"},           // the last byte differs
      {"0123456789ABCDEF0123456789ABCDEF"},   // letter case counts
      {std::string(secret.size(), '\0')},
  };
  for (const Case& c : wrong) EXPECT_FALSE(sameSecret(c.given, secret)) << "[" << c.given << "]";
  // Bytes above 0x7f are compared as bytes.
  EXPECT_TRUE(sameSecret("\xff\x80secret", "\xff\x80secret"));
  // 0xff and 0x7f differ only in the top bit, which must count.
  EXPECT_FALSE(sameSecret("\xff\x80secret", "\x7f\x80secret"));
}

// Loopback is decided first, so even a wrong token is granted there. With no token configured,
// remote callers get loopbackOnly whatever they send; with one configured, a missing, shortened or
// wrongly framed token gives tokenNeeded.
TEST(ScrapeAccess, LoopbackNeedsNothingAndOthersNeedTheToken) {
  const std::optional<std::string> token = "0123456789abcdef0123";
  const std::optional<std::string> none;
  struct Case {
    bool loopback;
    // Refers to the optionals declared above, which must outlive the table.
    const std::optional<std::string>& token;
    const char* header;
    ScrapeAccess access;
  } cases[] = {
      {true, none, "", ScrapeAccess::granted},
      {true, token, "", ScrapeAccess::granted},
      {true, token, "Bearer wrong", ScrapeAccess::granted},
      {false, none, "", ScrapeAccess::loopbackOnly},
      {false, none, "Bearer 0123456789abcdef0123", ScrapeAccess::loopbackOnly},
      {false, token, "", ScrapeAccess::tokenNeeded},
      {false, token, "Bearer 0123456789abcdef012", ScrapeAccess::tokenNeeded},
      {false, token, "Basic 0123456789abcdef0123", ScrapeAccess::tokenNeeded},
      {false, token, "0123456789abcdef0123", ScrapeAccess::tokenNeeded},
      {false, token, "Bearer 0123456789abcdef0123", ScrapeAccess::granted},
      {false, token, "bearer  0123456789abcdef0123 ", ScrapeAccess::granted},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scrapeAccess(c.loopback, c.token, c.header), c.access)
        << c.loopback << " " << c.token.has_value() << " [" << c.header << "]";
  }
}

}  // namespace
}  // namespace tll
