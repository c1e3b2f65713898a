// One HTTP/1.1 connection, driven on its I/O thread as Beast's session loop is: read a request,
// hand it to the server, write the answer, then read the next one or close. Every wait but the
// work on a worker has a time limit (ServerLimits). The connection sees the server only through
// ConnectionHost; the bytes on the wire are service/http_wire.h's. Every member function runs on
// the connection's own I/O thread (its executor); others post to it.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "service/http_types.h"
#include "service/request_reader.h"
#include "service/server_limits.h"

namespace tll {

// What a connection needs from the server around it. Called on the connection's I/O thread,
// except closed() and keptPlace(); thread-safe.
class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;
  virtual const ServerLimits& limits() const = 0;
  // The request's reply: its answer, or the work that gives it (service/http_types.h).
  virtual Reply reply(const HttpRequest& request) = 0;
  // Queues `job` for a worker. Returns false, the job untouched, when no worker takes it.
  virtual bool submit(std::function<void()>& job) = 0;
  // The connection with this id is gone. Called from its destructor, on any thread.
  virtual void closed(std::uint64_t id) = 0;
  // The connection with this id was asked to give way but has a request in hand now: it stays.
  virtual void keptPlace(std::uint64_t id) = 0;
};

// A connection's wait word, read by the acceptor on another thread to choose who gives way: 0
// while a request is in hand (read, worked on, answered) or the connection closes; otherwise
// when its wait began, in microseconds of the steady clock, times two, plus one when it is a
// kept-alive connection at rest rather than one waiting for a request head.
std::int64_t waitWord(std::chrono::steady_clock::time_point since, bool atRest);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `wait` (may be null) is the word the connection keeps its wait in; it outlives the
  // connection. `fromLoopback`: the peer's address is a loopback address.
  Connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ConnectionHost> host,
             std::uint64_t id, std::atomic<std::int64_t>* wait = nullptr,
             bool fromLoopback = false);
  ~Connection();

  // Begins with the first request head, due within the head limit.
  void start();
  // The server stops: a connection with no request in hand (no byte of one has arrived) closes
  // now; one with a request in hand closes once its answer is written.
  void stop();
  // Closes now, whatever the connection was doing.
  void abort();
  // Makes room for a newer connection: one waiting for a request head is answered 408 and
  // closed; one at rest between requests closes quietly; one with a request in hand stays and
  // tells the host so (keptPlace).
  void giveWay();

  // Writes an answer in wire form; `close` ends the connection after it. Used by the answer a
  // request is owed, on the I/O thread.
  void send(std::string wire, bool close);
  // The I/O thread's executor.
  boost::asio::any_io_executor executor() { return sock_.get_executor(); }

 private:
  enum class Phase { idle, head, body, working, writing, lingering, done };

  void arm(Phase phase, std::chrono::steady_clock::duration limit);
  void onTimeout();
  void readRequest();
  void onRead(const boost::system::error_code& ec, std::size_t n);
  void advance();
  void act(RequestReader::Step step);
  void onHead();
  void bodyFailed();
  void handleRequest();
  void onWritten(const boost::system::error_code& ec);
  void refuse(int status);
  void awaitNext();
  void linger();
  void drain();
  void shutdownAndFinish();
  void finish();
  bool requestBegun();

  boost::asio::ip::tcp::socket sock_;
  std::shared_ptr<ConnectionHost> host_;
  const std::uint64_t id_;
  boost::asio::steady_timer timer_;
  RequestReader reader_;  // the request being read, and input read beyond it
  HttpRequest req_;
  std::atomic<std::int64_t>* wait_;
  const bool fromLoopback_;  // the peer's address is a loopback address
  std::string out_;
  Phase phase_ = Phase::head;
  std::uint64_t timerGeneration_ = 0;
  std::size_t drained_ = 0;
  bool timedOut_ = false;
  bool keepAlive_ = false;
  bool bodyComplete_ = true;
  bool closeAfterWrite_ = false;
  bool stopping_ = false;
  bool givingWay_ = false;
};

}  // namespace tll
