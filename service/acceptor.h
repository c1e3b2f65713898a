// Accepts connections and keeps the set of those open, handing each to the I/O threads in turn:
// a connection lives on its thread's context from its accept to its close.
//
// Up to the connection cap every connection is taken. At the cap a new one is taken still and
// room is made for it: of the connections waiting for a request head, the one that has waited
// longest gives way (it is answered 408 and closed); a kept-alive connection at rest between
// requests gives way only when no head is awaited. A connection with a request in hand never
// does. Loopback peers (the page, local scripts) come last: a connection from another machine
// makes room only among connections from other machines, and is closed unserved when there is
// none. One remote address may hold at most ServerLimits::maxPeerHeads connections waiting for a
// head; its next one makes its own oldest give way. When every open connection has a request in
// hand, or the process runs out of descriptors, accepting stops without spinning and starts
// again as connections close (and once a second).
//
// It is every connection's ConnectionHost: the server's responder, the worker pool and the
// limits. A stop closes the listener and drains the open connections. Runs on the first I/O
// thread; only closed() is called from the others.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/connection.h"
#include "service/http_types.h"
#include "service/server_limits.h"
#include "service/worker_pool.h"
#include "util/status.h"

namespace tll {

// What the acceptor knows of an open connection to choose the one that gives way: its place's
// wait word (service/connection.h) and who it is from.
struct Place {
  std::weak_ptr<Connection> conn;
  boost::asio::ip::address peer;
  bool used = false;
  bool loopback = false;
  bool givingWay = false;
};

// The key that orders the connections that may give way, lowest first: from another machine
// before loopback, waiting for a head before at rest, then the longest wait. Zero (a request in
// hand) never gives way. Pure: the order is tested on its own.
std::uint64_t giveWayKey(std::int64_t wait, bool loopback);

class Acceptor : public ConnectionHost, public std::enable_shared_from_this<Acceptor> {
 public:
  // `listener` listens already, on the first of `contexts`; each context is run by a thread of
  // its own and takes connections in turn. `addr` ("host:port") names it in the failure text.
  // `ended` runs on the first I/O thread once a stop or a failure has drained every connection.
  // The pool and the contexts must outlive the acceptor's use on the I/O threads.
  Acceptor(boost::asio::ip::tcp::acceptor listener, std::vector<boost::asio::io_context*> contexts,
           Responder responder, WorkerPool& pool, const ServerLimits& limits, std::string addr,
           std::chrono::milliseconds drainLimit, std::function<void()> ended);

  // Begins accepting.
  void start();

  // Closes the listener. Connections with no request in hand close at once; the others once
  // their answer is written. Those still open after the drain limit are closed then, and the
  // work still queued for them is dropped. Idempotent.
  void stop();

  // Why accepting failed ("accept tcp host:port: ..."); ok when it has not.
  const Status& failure() const { return failure_; }

  // ConnectionHost
  const ServerLimits& limits() const override { return limits_; }
  Reply reply(const HttpRequest& request) override { return responder_(request); }
  bool submit(std::function<void()>& job) override { return pool_.submit(job); }
  void closed(std::uint64_t place) override;
  void keptPlace(std::uint64_t place) override;

 private:
  void accept();
  void onAccept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket sock);
  void admit(boost::asio::ip::tcp::socket sock);
  bool makeRoom(std::size_t newcomer);
  std::size_t oldestWaiting(std::size_t except, bool remoteOnly,
                            const boost::asio::ip::address* peer, std::size_t* waiting);
  void giveWay(std::size_t place);
  void forget(std::uint64_t place);
  void unpause();
  void pauseWithRetry();
  void drainTimeUp();
  void endIfDrained();

  boost::asio::ip::tcp::acceptor listener_;
  const std::vector<boost::asio::io_context*> contexts_;
  const Responder responder_;
  WorkerPool& pool_;
  const ServerLimits limits_;
  const std::string addr_;
  const std::chrono::milliseconds drainLimit_;
  std::function<void()> ended_;
  boost::asio::steady_timer retry_;
  boost::asio::steady_timer drainTimer_;
  // Places of the open connections, reused as they close; a connection's wait word is waits_ at
  // its place's index (a deque: the words never move while connections point at them).
  std::vector<Place> places_;
  std::deque<std::atomic<std::int64_t>> waits_;
  std::vector<std::size_t> freePlaces_;
  std::unordered_map<std::string, std::size_t> remoteOpen_;  // open connections per remote address
  std::size_t open_ = 0;
  std::size_t givingWay_ = 0;
  std::size_t nextContext_ = 0;
  bool paused_ = false;
  bool stopping_ = false;
  Status failure_;
};

}  // namespace tll
