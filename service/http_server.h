// The HTTP/1.1 server's connection handling: plain TCP, bounded by construction. One I/O thread
// accepts, reads every request head and body, enforces the time limits and writes every answer;
// reading never holds any other thread. Only a complete request that needs a worker (a lookup)
// goes to the capped worker pool; every other answer is given on the I/O thread at once, so it
// never waits behind lookups. Requests on one connection are served one after another. Nothing
// a request does can end the process. The bytes on the wire are service/http_wire.h's.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "service/http_types.h"

namespace tll {

// Every wait of a connection has a time limit, and the server's size has a cap.
struct ServerLimits {
  // A request head must arrive whole within this time of the connection being ready for it:
  // from the accept, or on a kept-alive connection from the first byte of the next request.
  // Otherwise the answer is 408 and the connection closes.
  std::chrono::milliseconds headerTimeout{std::chrono::seconds(30)};
  // A body must keep arriving: at most this long between two reads that bring some of it (408
  // and close otherwise). The same limit holds for each stretch of writing an answer.
  std::chrono::milliseconds bodyTimeout{std::chrono::seconds(30)};
  // A kept-alive connection closes quietly when no next request begins within this time.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
  // Open connections at most; beyond them new connections wait in the listen backlog.
  std::size_t maxConnections = 10000;
  // Worker threads for lookups; requests beyond them wait their turn in arrival order.
  unsigned workers = 8;
};

// Says whether a complete request must be handled on a worker (it may take long) rather than
// on the I/O thread.
using NeedsWorker = std::function<bool(const HttpRequest&)>;

// Listens on host:port and serves until the listener fails; returns the listener's error text.
// The address is taken as written: "[::1]" for an IPv6 host, a name, an IP address or empty.
// The server keeps its own copies of the handler and the classifier for as long as any of its
// threads runs.
std::string serveHttp(const std::string& host, const std::string& port, Handler handler,
                      NeedsWorker needsWorker, const ServerLimits& limits);

}  // namespace tll
