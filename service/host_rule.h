// Which Host header values may read the routes that list every account on the machine. A web
// page of another origin that makes its name resolve to this machine (DNS rebinding) still
// sends its own name as the Host, so a DNS name must be one the operator listed. Pure: no I/O.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tll {

// The names of an ALLOWED_HOSTS setting: split at commas, each trimmed, lower-cased and
// stripped of one trailing dot; empty items dropped.
std::vector<std::string> parseAllowedHosts(std::string_view setting);

// True when the Host header's host part (its port, if any, set aside) is an IPv4 literal, an
// IPv6 literal in brackets, "localhost", or one of `allowedHosts`; names compare without regard
// to letter case and one trailing dot. An absent (empty) Host passes: it names nothing a browser
// would send. Any other value, a malformed one included, is refused.
bool hostAllowed(std::string_view hostHeader, const std::vector<std::string>& allowedHosts);

}  // namespace tll
