/*
 * Decides whether a request may read the protected routes, from where its peer is and what its
 * Authorization header carries. The address test and the token test are separate: a loopback peer
 * is granted before the header is parsed, and for others the header's token is extracted and
 * compared with the configured one.
 */
#include "service/scrape_access.h"

#include "util/text.h"

namespace tll {
namespace {

constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool inLoopbackNet(const boost::asio::ip::address_v4& a) { return (a.to_uint() >> 24) == 127; }

}  // namespace

bool isLoopback(std::string_view address) {
  boost::system::error_code ec;
  const boost::asio::ip::address a = boost::asio::ip::make_address(address, ec);
  return !ec && isLoopback(a);
}

bool isLoopback(const boost::asio::ip::address& a) {
  if (a.is_v4()) return inLoopbackNet(a.to_v4());
  const boost::asio::ip::address_v6 v6 = a.to_v6();
  if (v6.is_loopback()) return true;
  // The mapped test must come first, because the conversion throws for an address that is not
  // IPv4-mapped.
  return v6.is_v4_mapped() &&
         inLoopbackNet(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
}

// The result is a view into the caller's header text, which must outlive it.
std::optional<std::string_view> bearerCredentials(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer";
  std::string_view s = authorization;
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  // The size test comes first, so that the character after the scheme exists when it is read.
  if (s.size() <= kScheme.size() ||
      !equalsIgnoringAsciiCase(s.substr(0, kScheme.size()), kScheme) ||
      !isBlank(s[kScheme.size()])) {
    return std::nullopt;
  }
  s.remove_prefix(kScheme.size());
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (isBlank(c)) return std::nullopt;
  }
  return s;
}

bool sendableAsBearerToken(std::string_view secret) {
  if (secret.empty()) return false;
  for (char c : secret) {
    // As a signed char, a byte from 0x80 on would be negative and be refused as a control
    // character.
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return false;
  }
  return true;
}

bool sameSecret(std::string_view given, std::string_view secret) {
  // Every byte of the secret meets a byte of `given` (or zero past its end); the differences
  // are gathered, never acted on until the end.
  std::size_t differ = given.size() ^ secret.size();
  // Bytes of a longer input beyond the secret are not visited; the length difference gathered
  // above already makes the result false. For "ab" against "abc" the lengths give 2 ^ 3 = 1.
  for (std::size_t i = 0; i < secret.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    differ |= static_cast<std::size_t>(g ^ static_cast<unsigned char>(secret[i]));
  }
  return differ == 0;
}

ScrapeAccess scrapeAccess(bool fromLoopback, const std::optional<std::string>& token,
                          std::string_view authorization) {
  if (fromLoopback) return ScrapeAccess::granted;
  if (!token) return ScrapeAccess::loopbackOnly;
  std::optional<std::string_view> given = bearerCredentials(authorization);
  // Extracted credentials are never empty, so an empty configured token matches no request.
  if (!given || !sameSecret(*given, *token)) return ScrapeAccess::tokenNeeded;
  return ScrapeAccess::granted;
}

}  // namespace tll
