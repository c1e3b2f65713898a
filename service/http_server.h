// The HTTP/1.1 server's connection handling: plain TCP. A kept-alive connection waits in a
// reactor between requests; every request in progress has a thread of its own from a pool that
// grows on demand, so requests on different connections run in parallel and requests on one
// connection one after another. Nothing a request does can end the process. The bytes on the
// wire are service/http_wire.h's.
#pragma once

#include <string>

#include "service/http_types.h"

namespace tll {

// Listens on host:port and serves until the listener fails; returns the listener's error text.
// The address is taken as written: "[::1]" for an IPv6 host, a name, an IP address or empty.
// The server keeps its own copy of the handler for as long as any of its threads runs.
std::string serveHttp(const std::string& host, const std::string& port, Handler handler);

}  // namespace tll
