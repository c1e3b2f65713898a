#include "service/connection.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <limits>
#include <string_view>
#include <utility>

#include "service/http_wire.h"
#include "util/text.h"

namespace tll {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// What lingering connections read and drop; nobody reads it. One per I/O thread.
thread_local char lingerSink[16384];

// The answer a connection is owed for the request in hand, given once from any thread. Work
// that ends without giving it (it threw, or it was dropped at a stop) leaves the server's own
// 500 in its place, so that no request goes unanswered and no thread needs a catch of its own.
class OwedAnswer {
 public:
  OwedAnswer(std::shared_ptr<Connection> conn, bool headOnly, bool close)
      : conn_(std::move(conn)), headOnly_(headOnly), close_(close) {}
  OwedAnswer(OwedAnswer&& other) noexcept = default;
  OwedAnswer& operator=(OwedAnswer&&) = delete;
  ~OwedAnswer() {
    if (!conn_) return;
    // Posted, not run here: this may run while a step of the connection itself unwinds.
    std::string wire = serializeResponse(plainError(500), headOnly_, close_);
    auto executor = conn_->executor();
    asio::post(executor, [conn = std::move(conn_), wire = std::move(wire),
                          close = close_]() mutable { conn->send(std::move(wire), close); });
  }

  // Serializes the answer on the calling thread and writes it from the I/O thread.
  void give(const HttpResponse& res) {
    std::string wire = serializeResponse(res, headOnly_, close_);
    std::shared_ptr<Connection> conn = std::move(conn_);
    asio::dispatch(conn->executor(), [conn, wire = std::move(wire), close = close_]() mutable {
      conn->send(std::move(wire), close);
    });
  }

 private:
  std::shared_ptr<Connection> conn_;
  bool headOnly_;
  bool close_;
};

}  // namespace

std::int64_t waitWord(Clock::time_point since, bool atRest) {
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(since.time_since_epoch()).count();
  return std::max<std::int64_t>(us, 1) * 2 + (atRest ? 1 : 0);
}

Connection::Connection(tcp::socket socket, std::shared_ptr<ConnectionHost> host, std::uint64_t id,
                       std::atomic<std::int64_t>* wait, bool fromLoopback)
    : sock_(std::move(socket)),
      host_(std::move(host)),
      id_(id),
      timer_(sock_.get_executor()),
      wait_(wait),
      fromLoopback_(fromLoopback) {}

Connection::~Connection() {
  if (wait_) wait_->store(0, std::memory_order_relaxed);
  host_->closed(id_);
}

// The session loop, one step per function below:
//   read a head (and its body) -> hand the request to the server -> write the answer ->
//   wait for the next request, or close: half-close and finish, or linger when input may follow.
// Every step enters a phase with its time limit; a step that sees the phase Done does nothing.

void Connection::start() {
  arm(Phase::head, host_->limits().headerTimeout);
  readRequest();
}

void Connection::stop() {
  stopping_ = true;
  if ((phase_ == Phase::idle || phase_ == Phase::head) && !requestBegun()) shutdownAndFinish();
}

void Connection::abort() { finish(); }

void Connection::giveWay() {
  if (phase_ == Phase::head) {
    givingWay_ = true;
    timedOut_ = true;
    // The read under way ends, and so does any the head's reader starts after it (a piece it
    // read already may be waiting to be handled): it sees timedOut_ and answers 408.
    beast::error_code ignored;
    sock_.shutdown(tcp::socket::shutdown_receive, ignored);
    sock_.cancel(ignored);
    return;
  }
  if (phase_ == Phase::idle) return shutdownAndFinish();
  if (phase_ != Phase::done) host_->keptPlace(id_);
}

// True once a byte of the request being read has arrived, read by us or waiting in the socket.
bool Connection::requestBegun() {
  beast::error_code ec;
  return reader_.begun() || sock_.available(ec) > 0;
}

// Enters a phase and starts its time limit; a limit of zero means none (the work phase). The
// wait word says whether the connection waits for a request, and since when.
void Connection::arm(Phase phase, Clock::duration limit) {
  if (wait_) {
    const bool waits = phase == Phase::head || phase == Phase::idle;
    wait_->store(waits ? waitWord(Clock::now(), phase == Phase::idle) : 0,
                 std::memory_order_relaxed);
  }
  phase_ = phase;
  ++timerGeneration_;
  if (limit == Clock::duration::zero()) {
    timer_.cancel();
    return;
  }
  timer_.expires_after(limit);
  timer_.async_wait(
      [self = shared_from_this(), generation = timerGeneration_](const beast::error_code& ec) {
        if (!ec && generation == self->timerGeneration_) self->onTimeout();
      });
}

// The phase's limit has passed: a waiting head or body is answered with 408; an idle
// connection, a stalled write or a lingering close simply ends.
void Connection::onTimeout() {
  beast::error_code ignored;
  if (phase_ == Phase::head || phase_ == Phase::body) {
    timedOut_ = true;
    sock_.cancel(ignored);  // the pending read ends and sees timedOut_
  } else if (phase_ != Phase::working) {
    finish();
  }
}

// Read: bytes of the request in hand, as many as the reader has room for.
void Connection::readRequest() {
  sock_.async_read_some(reader_.room(),
                        [self = shared_from_this()](const beast::error_code& ec, std::size_t n) {
                          self->onRead(ec, n);
                        });
}

void Connection::onRead(const beast::error_code& ec, std::size_t n) {
  if (phase_ == Phase::done) return;
  if (timedOut_) return refuse(408);
  reader_.received(n);
  if (phase_ == Phase::body) {
    if (ec) return bodyFailed();
    if (n > 0)
      arm(Phase::body, host_->limits().bodyTimeout);  // some arrived: the limit starts again
    return advance();
  }
  if (ec == asio::error::eof) {
    // The end of the stream between requests ends the connection quietly.
    const RequestReader::Step step = reader_.peerEnded();
    if (step == RequestReader::Step::needMore) return shutdownAndFinish();
    return refuse(reader_.refusal());
  }
  if (ec) return finish();
  advance();
}

// Parse: what the bytes so far make. A request the reader refuses while its head is read is
// answered with the server's own error; one whose body cannot be read is answered by its
// handler, which is told so (bodyReadFailed), and the connection is not reused.
void Connection::advance() { act(reader_.advance()); }

void Connection::act(RequestReader::Step step) {
  switch (step) {
    case RequestReader::Step::needMore:
      return readRequest();
    case RequestReader::Step::head:
      return onHead();
    case RequestReader::Step::complete:
      return handleRequest();
    case RequestReader::Step::bodyCut:
      bodyComplete_ = false;
      return handleRequest();
    case RequestReader::Step::refused:
      if (reader_.headRead()) return bodyFailed();
      return refuse(reader_.refusal());
  }
}

void Connection::onHead() {
  const RequestHead& head = reader_.head();
  req_.method = head.method;
  req_.target = head.target;
  req_.host = head.host;
  req_.authorization = head.authorization;
  req_.fromLoopback = fromLoopback_;
  if (!parseRequestTarget(req_.target, req_.path, req_.rawQuery)) return refuse(400);
  keepAlive_ = head.keepAlive;
  bodyComplete_ = true;
  const RequestReader::Step step = reader_.advance();
  if (step != RequestReader::Step::needMore) return act(step);

  // Read: the body, as it arrives; the reader keeps it up to ServerLimits::kMaxBodyBytes.
  arm(Phase::body, host_->limits().bodyTimeout);
  if (head.version >= 11 && equalsIgnoringAsciiCase(head.expect, "100-continue")) {
    asio::async_write(sock_, asio::buffer(kContinueLine.data(), kContinueLine.size()),
                      [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                        if (self->phase_ == Phase::done) return;
                        if (self->timedOut_) return self->refuse(408);
                        if (ec) return self->finish();
                        self->readRequest();
                      });
    return;
  }
  readRequest();
}

// The body broke off, or its framing is malformed or beyond the limits.
void Connection::bodyFailed() {
  req_.bodyReadFailed = true;
  bodyComplete_ = false;
  handleRequest();
}

// Handle: the server's reply is the answer, written at once, or work, queued for a worker,
// which gives the answer when it is done. Without a worker the work runs here.
void Connection::handleRequest() {
  arm(Phase::working, Clock::duration::zero());
  req_.body = reader_.takeBody();
  reader_.next();  // what arrives from now on belongs to the next request
  OwedAnswer owed(shared_from_this(), req_.method == "HEAD", !keepAlive_ || !bodyComplete_);
  Reply reply = host_->reply(req_);
  if (!reply.work) return owed.give(reply.response);
  std::function<void()> job = [owed = std::make_shared<OwedAnswer>(std::move(owed)),
                               work = std::move(reply.work)] { owed->give(work()); };
  if (!host_->submit(job)) job();
}

// Write: an answer; each stretch of writing must be done within the body limit.
void Connection::send(std::string wire, bool close) {
  if (phase_ == Phase::done) return;
  out_ = std::move(wire);
  closeAfterWrite_ = close;
  arm(Phase::writing, givingWay_ ? ServerLimits::kGiveWayTime : host_->limits().bodyTimeout);
  asio::async_write(sock_, asio::buffer(out_),
                    [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                      self->onWritten(ec);
                    });
}

// Then: the next request on a kept-alive connection, or the close its end requires. A server
// that stops serves a next request only when some of it has arrived already.
void Connection::onWritten(const beast::error_code& ec) {
  if (phase_ == Phase::done) return;
  std::string().swap(out_);
  if (ec) return finish();
  if (!closeAfterWrite_ && (!stopping_ || requestBegun())) return awaitNext();
  if (bodyComplete_) return shutdownAndFinish();
  linger();
}

// Answers with the server's own error and closes: the request cannot be served, or the client
// was too slow.
// One that gives way closes right after the answer: its place is wanted now.
void Connection::refuse(int status) {
  timedOut_ = false;
  bodyComplete_ = givingWay_;  // unread input may follow: linger after the answer
  send(serializeResponse(plainError(status), false, true), true);
}

// Between requests on a kept-alive connection: a pipelined request already read is served at
// once; otherwise the connection waits for its first byte, for at most the idle limit.
void Connection::awaitNext() {
  req_ = HttpRequest{};
  if (reader_.buffered() > 0) {
    arm(Phase::head, host_->limits().headerTimeout);
    return advance();
  }
  reader_.release();
  arm(Phase::idle, host_->limits().idleTimeout);
  sock_.async_read_some(reader_.room(ServerLimits::kIdleReadBytes),
                        [self = shared_from_this()](const beast::error_code& ec, std::size_t n) {
                          if (self->phase_ == Phase::done) return;
                          self->reader_.received(n);
                          if (ec == asio::error::eof) return self->shutdownAndFinish();
                          if (ec) return self->finish();
                          self->arm(Phase::head, self->host_->limits().headerTimeout);
                          self->advance();
                        });
}

// Close, after a refusal: half-closes and drains what the client still sends, for a bounded
// time and amount.
void Connection::linger() {
  beast::error_code ignored;
  sock_.shutdown(tcp::socket::shutdown_send, ignored);
  arm(Phase::lingering, ServerLimits::kLingerTime);
  drained_ = 0;
  drain();
}

void Connection::drain() {
  sock_.async_read_some(asio::buffer(lingerSink),
                        [self = shared_from_this()](const beast::error_code& ec, std::size_t n) {
                          if (self->phase_ == Phase::done) return;
                          self->drained_ += n;
                          if (ec || self->drained_ >= ServerLimits::kLingerBytes)
                            return self->finish();
                          self->drain();
                        });
}

// Close: the sending side first, so that the client reads the end of the stream.
void Connection::shutdownAndFinish() {
  beast::error_code ignored;
  sock_.shutdown(tcp::socket::shutdown_send, ignored);
  finish();
}

// Ends the connection: the pending operations end with it and let go of it.
void Connection::finish() {
  phase_ = Phase::done;
  if (wait_) wait_->store(0, std::memory_order_relaxed);
  ++timerGeneration_;
  timer_.cancel();
  beast::error_code ignored;
  sock_.close(ignored);
  std::string().swap(out_);
}

}  // namespace tll
