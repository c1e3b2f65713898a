/*
 * Turns a request's path into a reply: the path is cleaned first, and a request that came with any
 * other spelling is redirected before a route is looked at. A path already clean is compared with
 * the patterns in the order they were registered, then falls to the "/" route, then to 404. Both
 * kinds of route are stored as responders, so the lookup does not tell them apart.
 */
#include "service/router.h"

#include "util/path_rules.h"

namespace tll {
namespace {

// Percent-encodes the bytes that may not stand in a URL path as they are.
std::string escapePath(std::string_view path) {
  // The byte is taken as unsigned so that both halves index this table from 0 to 15: a space,
  // 0x20, becomes %20. A literal percent sign is not in the plain set and becomes %25.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string cleanRequestPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted = path.front() == '/' ? std::string(path) : "/" + std::string(path);
  std::string clean = posixClean(rooted);
  // Cleaning drops a trailing slash, so it is put back; the root already ends in one.
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

void Router::handle(std::string pattern, Handler handler) {
  routes_.emplace_back(std::move(pattern), [handler = std::move(handler)](const HttpRequest& r) {
    return Reply{handler(r), {}};
  });
}

void Router::handleOnWorker(std::string pattern, Responder intake) {
  routes_.emplace_back(std::move(pattern), std::move(intake));
}

Reply Router::route(const HttpRequest& r) const {
  std::string clean = cleanRequestPath(r.path);
  if (clean != r.path) {
    Reply redirect;
    redirect.response.status = 301;
    std::string location = escapePath(clean);
    // The query is appended as it was received, since escaping it again would change it.
    if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
    redirect.response.setHeader("Location", std::move(location));
    return redirect;
  }
  const Responder* fallback = nullptr;
  // With a pattern registered twice the first one answers. The fallback is only remembered here,
  // so "/" may be registered before more specific routes.
  for (const auto& [pattern, responder] : routes_) {
    if (pattern == r.path) return responder(r);
    if (pattern == "/") fallback = &responder;
  }
  if (fallback) return (*fallback)(r);
  Reply notFound;
  notFound.response.status = 404;
  return notFound;
}

Responder withCORS(Responder next) {
  return [next = std::move(next)](const HttpRequest& r) {
    if (r.method != "OPTIONS") return next(r);
    Reply preflight;
    preflight.response.status = 204;
    preflight.response.setHeader("Access-Control-Allow-Origin", "*");
    preflight.response.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    preflight.response.setHeader("Access-Control-Allow-Headers", "Content-Type");
    return preflight;
  };
}

}  // namespace tll
