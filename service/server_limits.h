// The server's limits: every wait of a connection has a time limit, and the server's size has a
// cap. Read from the configuration record (agent/config.h); enforced by the acceptor and the
// connections. The cap is also bounded by the process's limit on open descriptors.
#pragma once

#include <chrono>
#include <cstddef>

namespace tll {

inline constexpr unsigned kMaxDefaultIoThreads = 4;

// Connections asked to give way and not yet closed, at most: beyond them accepting waits for
// them to close (each does within about a second), so that the open connections never exceed
// the cap by more than this.
inline constexpr std::size_t kMaxGivingWay = 256;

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

// The descriptors a server with these limits may hold besides its connections up to the cap:
// the connections giving way beyond it (kMaxGivingWay), each I/O thread's event loop, each
// worker's lookup (a tool's pipes, a journal, a folder being listed) and the process's own (the
// standard streams, the listener, the signal pipe, the log and settings files), with room to
// spare.
std::size_t descriptorReserve(const ServerLimits& limits);

// The connection cap for a process that may hold `openFiles` descriptors: limits.maxConnections
// when it fits beside the reserve, else what is left beside it, but never less than half of
// `openFiles` (a small limit still serves) nor less than one.
std::size_t connectionCapFor(const ServerLimits& limits, std::size_t openFiles);

}  // namespace tll
