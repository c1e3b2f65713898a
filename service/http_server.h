// The HTTP/1.1 server: plain TCP. A kept-alive connection waits in a reactor between requests;
// every request in progress has a thread of its own from a pool that grows on demand, so
// requests on different connections run in parallel and requests on one connection one after
// another. Nothing a request does can end the process.
#pragma once

#include <string>

#include "service/http_types.h"

namespace tll {

// Listens on host:port and serves until the listener fails; returns the listener's error text.
// The address is taken as written: "[::1]" for an IPv6 host, a name, an IP address or empty.
std::string serveHttp(const std::string& host, const std::string& port, const Handler& handler);

// The request target split and decoded. Returns false for a target whose path holds a bad
// percent escape.
bool parseRequestTarget(std::string_view target, std::string& path, std::string& rawQuery);

// The wire form of a response head and body. `headOnly` leaves the body out but keeps its
// length; `close` adds "Connection: close".
std::string serializeResponse(const HttpResponse& res, bool headOnly, bool close);

}  // namespace tll
