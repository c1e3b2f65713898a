// The server's limits, every one with its reason: the bytes a request may bring, the time each
// wait of a connection may take, the server's size, and the most a setting may ask for. The
// fixed ones are constants; the others are read from the configuration record (agent/config.h).
// Enforced by the request reader, the connections and the acceptor. The connection cap is also
// bounded by the process's limit on open descriptors.
#pragma once

#include <chrono>
#include <cstddef>

namespace tll {

struct ServerLimits {
  // ---- Fixed: the same for every server.

  // Request bodies are read up to this many bytes; what lies beyond plays no part. A lookup's
  // body is a few hundred bytes.
  static constexpr std::size_t kMaxBodyBytes = 1 << 20;
  // A request head, its request line and header fields together: larger is 431.
  static constexpr std::size_t kMaxHeaderBytes = 1 << 20;
  // One line: the request line, a header or trailer field, a chunk's size line with its
  // extensions, measured as sent (blanks and leading zeros count). Longer is 431 in the head and
  // 400 after it. Far above what any client sends, far below what would let a peer make a
  // connection hold the whole head for a single field.
  static constexpr std::size_t kMaxLineBytes = 32 << 10;
  // The last chunk's line with the trailer after it, every field of it: larger is 400. It is
  // also the most the buffer holds while a body is read, since the body is taken out as it
  // arrives.
  static constexpr std::size_t kMaxTrailerBytes = 64 << 10;
  // The most a kept-alive connection reads at once while it waits for its next request: the
  // memory an idle connection holds.
  static constexpr std::size_t kIdleReadBytes = 512;
  // After a refused, timed-out or cut-off request, unread input is drained for at most this long
  // and this many bytes before the connection closes, so that the client sees the answer
  // instead of a reset.
  static constexpr std::chrono::seconds kLingerTime{1};
  static constexpr std::size_t kLingerBytes = 64 << 20;
  // The write of the 408 that a connection giving way owes, and nothing after it, must be done
  // within this time: room is made at once.
  static constexpr std::chrono::seconds kGiveWayTime{1};
  // Connections asked to give way and not yet closed, at most: beyond them accepting waits for
  // them to close (each does within kGiveWayTime and kLingerTime), so that the open connections
  // never exceed the cap by more than this.
  static constexpr std::size_t kMaxGivingWay = 256;
  // Out of descriptors or buffers, or at the cap with every connection busy, accepting is tried
  // again this often, and whenever one of the service's connections closes; never in a loop.
  static constexpr std::chrono::seconds kAcceptRetry{1};

  // The most the settings may ask for: a bound on the memory and threads a mistyped number
  // could make the server take.
  static constexpr std::size_t kMaxConnectionsSetting = 1000000;  // maxConnections, maxPeerHeads
  static constexpr std::size_t kMaxWorkersSetting = 256;
  static constexpr std::size_t kMaxIoThreadsSetting = 64;
  // Without the setting, one I/O thread per core up to this many: a few threads keep up with
  // any load a trading machine sees, and more would only hold descriptors and stacks.
  static constexpr unsigned kMaxDefaultIoThreads = 4;

  // ---- Settings.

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
// the connections giving way beyond it (ServerLimits::kMaxGivingWay), each I/O thread's event
// loop, each worker's lookup (a tool's pipes, a journal, a folder being listed) and the
// process's own (the standard streams, the listener, the signal pipe, the log and settings
// files), with room to spare.
std::size_t descriptorReserve(const ServerLimits& limits);

// The connection cap for a process that may hold `openFiles` descriptors: limits.maxConnections
// when it fits beside the reserve, else what is left beside it, but never less than half of
// `openFiles` (a small limit still serves) nor less than one.
std::size_t connectionCapFor(const ServerLimits& limits, std::size_t openFiles);

}  // namespace tll
