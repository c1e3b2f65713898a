// Who may read the routes that list every account on the machine (/terminals, /metrics): a
// client on this machine always; any other client only with the bearer token the service was
// started with, as Prometheus sends it from its `credentials_file`. Pure: the connection says
// whether its peer is a loopback address, and the caller gives the Authorization header as sent.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tll {

// True for an IPv4 address in 127.0.0.0/8, the IPv6 address ::1, and an IPv4-mapped IPv6
// address of 127.0.0.0/8 (::ffff:127.0.0.1, as a dual-stack socket reports an IPv4 peer). False
// for any other address and for text that is not an address.
bool isLoopback(std::string_view address);
bool isLoopback(const boost::asio::ip::address& address);

// The credentials of an Authorization header of the Bearer scheme: the scheme in any letter
// case, then at least one space or tab, then the token up to optional trailing white space.
// Nothing for another scheme, an empty token, or a token with white space inside.
std::optional<std::string_view> bearerCredentials(std::string_view authorization);

// True when a client can send `secret` so that bearerCredentials gives it back whole: it is not
// empty and holds no space, tab or other control character (bytes below 0x20, and 0x7F), which
// an HTTP header either refuses or, for space and tab, ends the token at. Bytes from 0x80 on
// pass.
bool sendableAsBearerToken(std::string_view secret);

// True when `given` equals `secret`. Its time depends on the secret's length only: every byte
// of the secret is compared, with no early exit, whatever `given` holds.
bool sameSecret(std::string_view given, std::string_view secret);

enum class ScrapeAccess {
  granted,
  loopbackOnly,  // no token is configured and the client is elsewhere: 403
  tokenNeeded,   // a token is configured and the request does not carry it: 401
};

// The decision for one request.
ScrapeAccess scrapeAccess(bool fromLoopback, const std::optional<std::string>& token,
                          std::string_view authorization);

}  // namespace tll
