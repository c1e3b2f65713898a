// GET /terminals and GET /metrics: every terminal on the machine, as a JSON document and as
// Prometheus text, from a fresh pass on every request (nothing is cached). Both list every
// account on the machine, so neither carries a cross-origin header, and both refuse (403) a
// Host that names the machine by a DNS name nobody listed (service/host_rule.h). A client of
// another machine gets 403 when the service has no token, and 401 (with "WWW-Authenticate:
// Bearer") unless it sends that token (service/scrape_access.h). The handlers are operations
// of `app` (service/app.h).
//
// A pass costs what a lookup costs (a process query and the journals of every terminal): it
// runs on the worker pool with the lookups; the refusals are given on the I/O thread at once.
#pragma once

#include <optional>
#include <string_view>

#include "service/http_types.h"

namespace tll {

struct app;

// The refusal of a request for a route that lists every account (/terminals, /metrics,
// /events), or nothing when it may have its answer: 405 for a method other than GET and HEAD,
// 403 for a Host nobody listed, 403 with `loopbackOnly` for another machine when the service has
// no token, 401 without the right one.
std::optional<HttpResponse> accountListRefusal(const app& service, const HttpRequest& r,
                                               std::string_view loopbackOnly);

// True for the paths of the routes that list every account.
bool isSameOriginRoute(std::string_view path);

// Answers OPTIONS on those routes with 204 and no cross-origin header, so that no preflight
// invites another origin in; passes every other request to next.
Responder withSameOriginRoutes(Responder next);

}  // namespace tll
