#include "service/router.h"

#include "util/path_rules.h"

namespace tll {
namespace {

// Percent-encodes the bytes that may not stand in a URL path as they are.
std::string escapePath(std::string_view path) {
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
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

void Router::handle(std::string pattern, Handler handler) {
  routes_.emplace_back(std::move(pattern), std::move(handler));
}

HttpResponse Router::serve(const HttpRequest& r) const {
  std::string clean = cleanRequestPath(r.path);
  if (clean != r.path) {
    HttpResponse res;
    res.status = 301;
    std::string location = escapePath(clean);
    if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
    res.setHeader("Location", std::move(location));
    return res;
  }
  const Handler* fallback = nullptr;
  for (const auto& [pattern, handler] : routes_) {
    if (pattern == r.path) return handler(r);
    if (pattern == "/") fallback = &handler;
  }
  if (fallback) return (*fallback)(r);
  HttpResponse res;
  res.status = 404;
  return res;
}

Handler withCORS(Handler next) {
  return [next = std::move(next)](const HttpRequest& r) {
    if (r.method != "OPTIONS") return next(r);
    HttpResponse res;
    res.status = 204;
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.setHeader("Access-Control-Allow-Headers", "Content-Type");
    return res;
  };
}

}  // namespace tll
