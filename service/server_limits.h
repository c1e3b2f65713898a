// The server's limits: every wait of a connection has a time limit, and the server's size has a
// cap. Read from the configuration record (agent/config.h); enforced by the acceptor and the connections.
#pragma once

#include <chrono>
#include <cstddef>

namespace tll {

inline constexpr unsigned kMaxDefaultIoThreads = 4;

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
  // Open connections at most. At the cap a new connection is still taken: the connection that
  // has waited longest for a request head gives way to it (service/acceptor.h); only when every
  // open connection has a request in hand do new ones wait in the listen backlog.
  std::size_t maxConnections = 10000;
  // Unfinished request heads one remote address may hold at once; its oldest gives way to its
  // next. Loopback peers are not counted.
  std::size_t maxPeerHeads = 256;
  // Threads that read requests and write answers, each with connections of its own; 0 means one
  // per core, at most kMaxDefaultIoThreads.
  unsigned ioThreads = 0;
  // Worker threads for lookups; requests beyond them wait their turn in arrival order.
  unsigned workers = 8;
};

}  // namespace tll
