#include "service/host_rule.h"

#include <algorithm>

#include "util/text.h"

namespace tll {
namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isDigit);
}

// The characters of a DNS name as a Host header carries it.
bool isNameChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_';
}

// Four dot-separated decimal numbers of one to three digits, each at most 255.
bool isIPv4Literal(std::string_view s) {
  int parts = 0;
  while (parts < 4) {
    std::size_t n = 0;
    while (n < s.size() && n < 4 && isDigit(s[n])) ++n;
    if (n == 0 || n > 3) return false;
    std::optional<std::int64_t> value = parseInt64(s.substr(0, n));
    if (!value || *value > 255) return false;
    s.remove_prefix(n);
    ++parts;
    if (parts < 4) {
      if (s.empty() || s.front() != '.') return false;
      s.remove_prefix(1);
    }
  }
  return s.empty();
}

// The inside of "[...]": hexadecimal digits, colons (at least two) and dots for a trailing IPv4
// part. No name can be written this way.
bool isIPv6Literal(std::string_view s) {
  if (std::count(s.begin(), s.end(), ':') < 2) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return hexDigitValue(c) >= 0 || c == ':' || c == '.'; });
}

std::string normalName(std::string_view name) {
  std::string lower = toLower(trimSpace(name));
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  return lower;
}

}  // namespace

std::vector<std::string> parseAllowedHosts(std::string_view setting) {
  std::vector<std::string> names;
  while (true) {
    std::size_t comma = setting.find(',');
    std::string name = normalName(setting.substr(0, comma));
    if (!name.empty()) names.push_back(std::move(name));
    if (comma == std::string_view::npos) break;
    setting.remove_prefix(comma + 1);
  }
  return names;
}

bool hostAllowed(std::string_view hostHeader, const std::vector<std::string>& allowedHosts) {
  std::string_view host = hostHeader;
  if (host.empty()) return true;
  // The port, when there is one: digits after the last colon that follows any closing bracket.
  const std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos &&
      (host.front() != '[' || host.find(']') < colon)) {
    if (!allDigits(host.substr(colon + 1))) return false;
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return isIPv6Literal(host.substr(1, host.size() - 2));
  }
  if (isIPv4Literal(host)) return true;
  if (host.empty() || !std::all_of(host.begin(), host.end(), isNameChar)) return false;
  const std::string name = normalName(host);
  if (name == "localhost") return true;
  return std::find(allowedHosts.begin(), allowedHosts.end(), name) != allowedHosts.end();
}

}  // namespace tll
