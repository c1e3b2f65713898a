// The HTTP/1.1 server's public entry: listen, serve until asked to stop or until the listener
// fails, then stop cleanly. Plain TCP, bounded by construction. The calling thread becomes the
// first of the I/O threads (ServerLimits::ioThreads): it accepts (service/acceptor.h) and hands
// the connections to the I/O threads in turn; each reads its connections' request heads and
// bodies, enforces their time limits and writes their answers (service/connection.h); reading
// never holds any other thread. Only work that takes long (a route's lane, service/router.h) goes
// to the capped worker pool (service/worker_pool.h); every other answer is given on the I/O thread
// at once, so it never waits behind lookups. Nothing a request does can end the process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/http_types.h"
#include "service/server_limits.h"
#include "util/status.h"

namespace tll {

// Asks a server to stop. request() is thread-safe, may be called from any thread (though not
// from inside a POSIX signal handler), before or during serving, and more than once.
class StopHandle {
 public:
  void request();
  bool requested() const;

  // Used by serveHttp: `onRequest` runs once, at the first request() or at once if one came
  // before. detach() drops it; after it returns, onRequest is not running and never runs again.
  void attach(std::function<void()> onRequest);
  void detach();

 private:
  mutable std::mutex mutex_;
  bool requested_ = false;
  std::function<void()> onRequest_;
};

struct ServeControl {
  // Called once the socket listens, before the first connection is accepted.
  std::function<void()> onListening;
  // Stops the server when requested; none means serving ends only when the listener fails.
  std::shared_ptr<StopHandle> stop;
  // At a stop, answers in progress have this long to be written; then every connection closes.
  std::chrono::milliseconds drainLimit{std::chrono::seconds(5)};
  // Runs on the first I/O thread when a requested stop begins, before the drain: ends the work
  // that would keep answers from being written within it (the program ends its tool runs).
  std::function<void()> onStop;
  // Signals that ask for the stop (as `stop` does, or on their own), taken on the I/O threads
  // while serving (service/signal_mask.h); the program holds them back in every other thread.
  std::vector<int> stopSignals;
};

// Listens on host:port and serves with the responder until a stop is requested or the listener
// fails. The address is taken as written: "[::1]" for an IPv6 host, a name, an IP address or
// empty. At a stop or a failure the listener closes (the port refuses connections), connections
// with no request in hand close at once, answers in progress are written within the drain
// limit, and every thread is joined before the call returns; a worker busy with a lookup is
// waited for (a lookup ends within the tool time limits, or soon after onStop where that ends
// its tool runs). Returns ok after a requested stop, and the failure ("listen tcp host:port:
// ...", "accept tcp host:port: ...") when serving fails.
Status serveHttp(const std::string& host, const std::string& port, Responder responder,
                 const ServerLimits& limits, const ServeControl& control = {});

}  // namespace tll
