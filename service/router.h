// Routing by plain path, each route with the lane its answer is computed in, and the
// cross-origin wrapper.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/http_types.h"

namespace tll {

// Patterns are plain paths. A pattern matches its exact path only, except "/", which takes every
// path no other pattern matches. A path that is not in clean form is answered with a 301 to the
// cleaned path, the query kept. Redirects and 404 answers are given at once.
class Router {
 public:
  // A route answered on the I/O thread at once: for answers that never wait.
  void handle(std::string pattern, Handler handler);
  // A route whose answer is long work for the worker pool. `intake` runs on the I/O thread: it
  // reads the request once and gives a refusal at once, or the work, which carries what it read.
  void handleOnWorker(std::string pattern, Responder intake);

  Reply route(const HttpRequest& r) const;

 private:
  std::vector<std::pair<std::string, Responder>> routes_;
};

// The clean form of a request path: rooted, no repeated slashes, no "." or ".." elements, a
// trailing slash kept. An empty path cleans to "/".
std::string cleanRequestPath(std::string_view path);

// Answers OPTIONS on any path with 204 and the three cross-origin headers at once; passes every
// other request to next.
Responder withCORS(Responder next);

}  // namespace tll
