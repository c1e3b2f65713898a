// The request target as a client sends it: split and decoded by parseRequestTarget, routed (a
// path not in clean form is redirected), and its query read by queryValue, parseBool and
// normalizePlatform. The input is the target itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "lookup/live_lookup.h"
#include "service/http_wire.h"
#include "service/lookup_intake.h"
#include "service/router.h"
#include "tests/fuzz/fuzz_support.h"

namespace tll {
namespace {

// Every byte as %XX: the one form that any decoder must take back exactly.
std::string percentEncodeAll(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Bytes the HTTP parser lets into a request target: visible ASCII and anything above it.
bool wireTarget(std::string_view target) {
  for (unsigned char c : target) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

const Router& router() {
  static const Router r = [] {
    Router made;
    for (const char* pattern : {"/", "/health", "/lookup", "/lookup-live"}) {
      made.handle(pattern, [](const HttpRequest&) { return HttpResponse{}; });
    }
    return made;
  }();
  return r;
}

void checkRouting(std::string_view target, const std::string& path, const std::string& rawQuery) {
  const std::string clean = cleanRequestPath(path);
  FUZZ_CHECK(!clean.empty() && clean.front() == '/');
  FUZZ_CHECK(cleanRequestPath(clean) == clean);

  HttpRequest req;
  req.method = "GET";
  req.path = path;
  req.rawQuery = rawQuery;
  HttpResponse res = router().route(req).response;
  if (res.status != 301) {
    FUZZ_CHECK(clean == path);
    return;
  }
  // The redirect names the clean path on this server, and following it ends there.
  const std::string location(res.header("Location"));
  FUZZ_CHECK(location.size() >= 1 && location[0] == '/');
  FUZZ_CHECK(location.size() < 2 || (location[1] != '/' && location[1] != '\\'));
  if (wireTarget(target)) FUZZ_CHECK(wireTarget(location));
  std::string nextPath, nextQuery;
  FUZZ_CHECK(parseRequestTarget(location, nextPath, nextQuery));
  FUZZ_CHECK(nextPath == clean);
  FUZZ_CHECK(nextQuery == rawQuery);
  req.path = nextPath;
  req.rawQuery = nextQuery;
  FUZZ_CHECK(router().route(req).response.status != 301);
}

void checkQuery(std::string_view rawQuery) {
  for (const char* name :
       {"account", "autodiscover", "platform", "process_name", "strict_account_match"}) {
    const std::string value = queryValue(rawQuery, name);
    parseBool(value, true);
    parseBool(value, false);
    const std::string platform = normalizePlatform(value);
    FUZZ_CHECK(platform == "mt4" || platform == "mt5" || platform == "auto");
  }
  // A pair put first, with every byte escaped, is the one found, whatever follows.
  const std::string_view firstPair = rawQuery.substr(0, rawQuery.find('&'));
  const std::string_view name = firstPair.substr(0, firstPair.find('='));
  const std::string_view value = firstPair.substr(std::min(firstPair.size(), name.size() + 1));
  const std::string query =
      percentEncodeAll(name) + "=" + percentEncodeAll(value) + "&" + std::string(rawQuery);
  FUZZ_CHECK(queryValue(query, name) == value);
  // A pair with a ";" is passed over.
  const std::string withSemicolon = percentEncodeAll(name) + "=x;&" + std::string(rawQuery);
  FUZZ_CHECK(queryValue(withSemicolon, name) == queryValue(rawQuery, name));
}

}  // namespace
}  // namespace tll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tll;
  const std::string_view target = fuzz::asText(data, size);
  std::string path, rawQuery;
  if (!parseRequestTarget(target, path, rawQuery)) {
    checkQuery(target);
    return 0;
  }
  // The query is the text after the first "?", as sent.
  const std::size_t q = target.find('?');
  FUZZ_CHECK(q == std::string_view::npos ? rawQuery.empty() : rawQuery == target.substr(q + 1));

  // The decoded path, escaped again in full, decodes to itself.
  if (!path.empty() && path[0] == '/') {
    std::string again, againQuery;
    FUZZ_CHECK(parseRequestTarget("/" + percentEncodeAll(path.substr(1)) + "?" + rawQuery, again,
                                  againQuery));
    FUZZ_CHECK(again == path && againQuery == rawQuery);
  }
  checkRouting(target, path, rawQuery);
  checkQuery(rawQuery);
  return 0;
}
