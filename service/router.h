// Routing by plain path and the cross-origin wrapper.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/http_types.h"

namespace tll {

// Patterns are plain paths. A pattern matches its exact path only, except "/", which takes every
// path no other pattern matches. A path that is not in clean form is answered with a 301 to the
// cleaned path, the query kept.
class Router {
 public:
  void handle(std::string pattern, Handler handler);
  HttpResponse serve(const HttpRequest& r) const;

 private:
  std::vector<std::pair<std::string, Handler>> routes_;
};

// The clean form of a request path: rooted, no repeated slashes, no "." or ".." elements, a
// trailing slash kept. An empty path cleans to "/".
std::string cleanRequestPath(std::string_view path);

// Answers OPTIONS on any path with 204 and the three cross-origin headers; passes every other
// request to next.
Handler withCORS(Handler next);

}  // namespace tll
