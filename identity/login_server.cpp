#include "identity/login_server.h"

#include "identity/patterns.h"
#include "util/text.h"

namespace tll {
namespace {

constexpr std::string_view kThrough = " through";

// The position of the first " through" in `text`, letter case ignored, or npos.
std::size_t findThrough(std::string_view text) {
  for (std::size_t i = 0; i + kThrough.size() <= text.size(); ++i) {
    if (equalsIgnoringAsciiCase(text.substr(i, kThrough.size()), kThrough)) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> serverNameFromLoginLine(std::string_view line) {
  std::optional<LoginMatch> login = terminalLoginRe.find(line);
  if (!login) return std::nullopt;
  std::string_view after = line.substr(login->end);
  if (after.empty() || !isPatternSpace(after.front())) return std::nullopt;  // "login online"
  // Searched from the phrase's own space on, so "authorized on through ..." names no server.
  std::string_view name = after.substr(0, findThrough(after));
  while (!name.empty() && isPatternSpace(name.front())) name.remove_prefix(1);
  while (!name.empty() && isPatternSpace(name.back())) name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace tll
