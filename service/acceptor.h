// Accepts connections and keeps the set of those open. Up to the connection cap; at the cap, or
// when the process runs out of descriptors, it stops accepting without spinning and accepts
// again as connections close (out of descriptors: also once a second). It is every
// connection's ConnectionHost: the server's responder, the worker pool and the limits. A stop
// closes the listener and drains the open connections. Runs on the I/O thread; only closed() is
// called from others.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "service/connection.h"
#include "service/http_types.h"
#include "service/server_limits.h"
#include "service/worker_pool.h"

namespace tll {

class Acceptor : public ConnectionHost, public std::enable_shared_from_this<Acceptor> {
 public:
  // `listener` listens already; `addr` ("host:port") names it in the failure text. `ended` runs
  // on the I/O thread once a stop or a failure has drained every connection. The pool must
  // outlive the acceptor's use on the I/O thread.
  Acceptor(boost::asio::ip::tcp::acceptor listener, Responder responder, WorkerPool& pool,
           const ServerLimits& limits, std::string addr, std::chrono::milliseconds drainLimit,
           std::function<void()> ended);

  // Begins accepting.
  void start();

  // Closes the listener. Connections with no request in hand close at once; the others once
  // their answer is written. Those still open after the drain limit are closed then, and the
  // work still queued for them is dropped. Idempotent.
  void stop();

  // Why accepting failed ("accept tcp host:port: ..."); empty when it has not.
  const std::string& failure() const { return failure_; }

  // ConnectionHost
  const ServerLimits& limits() const override { return limits_; }
  Reply reply(const HttpRequest& request) override { return responder_(request); }
  bool submit(std::function<void()>& job) override { return pool_.submit(job); }
  void closed(std::uint64_t id) override;

 private:
  void accept(std::size_t inHand = 0);
  void onAccept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket sock);
  void admit(boost::asio::ip::tcp::socket sock);
  void forget(std::uint64_t id);
  void drainTimeUp();
  void endIfDrained();

  boost::asio::ip::tcp::acceptor listener_;
  const Responder responder_;
  WorkerPool& pool_;
  const ServerLimits limits_;
  const std::string addr_;
  const std::chrono::milliseconds drainLimit_;
  std::function<void()> ended_;
  boost::asio::steady_timer retry_;
  boost::asio::steady_timer drainTimer_;
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> open_;
  std::uint64_t nextId_ = 0;
  bool paused_ = false;
  bool stopping_ = false;
  std::string failure_;
};

}  // namespace tll
