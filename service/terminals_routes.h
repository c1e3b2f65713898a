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

#include <string_view>

#include "service/http_types.h"

namespace tll {

// True for the paths of the two routes.
bool isSameOriginRoute(std::string_view path);

// Answers OPTIONS on the two routes with 204 and no cross-origin header, so that no preflight
// invites another origin in; passes every other request to next.
Responder withSameOriginRoutes(Responder next);

}  // namespace tll
