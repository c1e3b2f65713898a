#include "service/http_server.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "service/http_wire.h"
#include "service/listen_socket.h"
#include "util/text.h"

namespace tll {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// After a refused, timed-out or cut-off request, unread input is drained for at most this long
// before the connection closes, so that the client sees the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 64 << 20;
// A body is read in pieces of this size; the piece exists only while a body is being read.
constexpr std::size_t kBodyChunk = 16384;
// The most a kept-alive connection reads at once while it waits for its next request: the
// memory an idle connection holds.
constexpr std::size_t kIdleRead = 512;
// Out of descriptors or buffers, accepting is tried again this often, and whenever one of the
// service's connections closes; never in a loop.
constexpr auto kAcceptRetry = std::chrono::seconds(1);

bool isParseError(const beast::error_code& ec) {
  return ec.category() == beast::http::make_error_code(http::error::bad_target).category();
}

// The process or the system is out of descriptors or socket buffers (EMFILE, ENFILE; WSAEMFILE,
// WSAENOBUFS on Windows): accepting stops until some are given back.
bool isResourceShortage(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory ||
         ec == beast::error_code(ENFILE, boost::system::system_category());
}

// A connection that failed between the kernel's accept and ours, or an interrupted call.
bool isTransientAcceptError(const beast::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::try_again ||
         ec == asio::error::interrupted || ec == asio::error::would_block;
}

class Connection;

// What every connection shares: the I/O context and its one thread, the listener, the handler
// and the worker pool. Lives as long as any connection or worker thread.
class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(Handler handler, NeedsWorker needsWorker, ServerLimits limits)
      : limits(limits), handler_(std::move(handler)), needsWorker_(std::move(needsWorker)) {}

  const ServerLimits limits;
  asio::io_context io{1};  // run by one thread, the I/O thread
  tcp::acceptor acceptor{io};
  char sink[16384];  // what lingering connections read and drop (on the I/O thread only)

  // Starts the workers, then accepts and serves until the listener fails; returns its error.
  std::string run(const std::string& addr) {
    startWorkers();
    auto guard = asio::make_work_guard(io);
    addr_ = addr;
    accept();
    for (;;) {
      try {
        io.run();
        break;
      } catch (...) {
        // A failure inside one connection's step ends that connection only.
      }
    }
    return fatal_;
  }

  // The request's lane: a worker for lookups, the I/O thread for everything else.
  bool needsWorker(const HttpRequest& req) const {
    return workersStarted_ > 0 && needsWorker_ && needsWorker_(req);
  }

  // The wire form of the handler's answer; nothing a handler throws may end the process.
  std::string answer(const HttpRequest& req, bool headOnly, bool close) const {
    HttpResponse res;
    try {
      res = handler_(req);
    } catch (...) {
      res = plainError(500);
    }
    return serializeResponse(res, headOnly, close);
  }

  // Queues a job for the workers; it waits its turn behind those queued before it. The queue
  // holds at most one job per open connection.
  void submit(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

  void connectionOpened() { open_.fetch_add(1); }

  // Called as a connection's last reference goes, on any thread: accepting resumes if it had
  // stopped at the cap or the descriptor limit.
  void connectionClosed() {
    open_.fetch_sub(1);
    asio::post(io, [self = shared_from_this()] {
      if (!self->acceptPaused_) return;
      self->acceptPaused_ = false;
      self->retry_.cancel();
      self->accept();
    });
  }

 private:
  void startWorkers() {
    for (unsigned i = 0; i < limits.workers; ++i) {
      try {
        std::thread([self = shared_from_this()] { self->work(); }).detach();
        ++workersStarted_;
      } catch (...) {
        break;  // the threads there are serve; with none, lookups run on the I/O thread
      }
    }
  }

  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        job();
      } catch (...) {
      }
    }
  }

  void accept();
  void onAccept(const beast::error_code& ec, tcp::socket sock);

  Handler handler_;
  NeedsWorker needsWorker_;
  unsigned workersStarted_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<std::size_t> open_{0};
  bool acceptPaused_ = false;  // I/O thread only
  asio::steady_timer retry_{io};
  std::string addr_;
  std::string fatal_;
};

// One connection, driven on the I/O thread through its phases: the head, the body, the answer
// (computed at once or on a worker), the write, then the wait for the next request or the close.
// Every phase but the work on a worker has a time limit, kept by the one timer.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Server> server, tcp::socket sock)
      : server_(std::move(server)), sock_(std::move(sock)), timer_(server_->io) {
    server_->connectionOpened();
  }
  ~Connection() { server_->connectionClosed(); }

  // A new connection: its first request head is due within the head limit.
  void start() {
    arm(Phase::Head, server_->limits.headerTimeout);
    readHead();
  }

 private:
  enum class Phase { Idle, Head, Body, Working, Writing, Lingering, Done };

  // Enters a phase and starts its time limit; a limit of zero means none (the work phase).
  void arm(Phase phase, Clock::duration limit) {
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
  void onTimeout() {
    beast::error_code ignored;
    if (phase_ == Phase::Head || phase_ == Phase::Body) {
      timedOut_ = true;
      sock_.cancel(ignored);  // the pending read ends and sees timedOut_
    } else if (phase_ != Phase::Working) {
      finish();
    }
  }

  void readHead() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());  // cut in onBody
    http::async_read_header(sock_, buffer_, *parser_,
                            [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                              self->onHead(ec);
                            });
  }

  void onHead(const beast::error_code& ec) {
    if (phase_ == Phase::Done) return;
    if (timedOut_) return refuse(408);
    // The end of the stream between requests ends the connection quietly.
    if (ec == http::error::end_of_stream) return shutdownAndFinish();
    if (ec) {
      if (isParseError(ec)) return refuse(ec == http::error::header_limit ? 431 : 400);
      return finish();
    }
    const auto& head = parser_->get();
    req_ = HttpRequest{};
    req_.method = std::string(head.method_string());
    req_.target = std::string(head.target());
    req_.host = std::string(head[http::field::host]);
    if (!parseRequestTarget(req_.target, req_.path, req_.rawQuery)) return refuse(400);
    keepAlive_ = head.keep_alive();
    bodyComplete_ = true;
    if (parser_->is_done()) return dispatch();

    arm(Phase::Body, server_->limits.bodyTimeout);
    auto expect = head[http::field::expect];
    if (head.version() >= 11 &&
        equalsIgnoringAsciiCase(std::string_view(expect.data(), expect.size()), "100-continue")) {
      asio::async_write(sock_, asio::buffer(kContinueLine.data(), kContinueLine.size()),
                        [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                          if (self->phase_ == Phase::Done) return;
                          if (self->timedOut_) return self->refuse(408);
                          if (ec) return self->finish();
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    if (!chunk_) chunk_ = std::make_unique<char[]>(kBodyChunk);
    parser_->get().body().data = chunk_.get();
    parser_->get().body().size = kBodyChunk;
    http::async_read_some(sock_, buffer_, *parser_,
                          [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                            self->onBody(ec);
                          });
  }

  // Takes the body into req_.body up to kMaxBodyBytes. Reading stops at that limit, or when
  // the body breaks off (the connection is not reused then); the request is answered all the
  // same.
  void onBody(beast::error_code ec) {
    if (phase_ == Phase::Done) return;
    if (timedOut_) return refuse(408);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      req_.bodyReadFailed = true;
      bodyComplete_ = false;
      return dispatch();
    }
    std::size_t n = kBodyChunk - parser_->get().body().size;
    std::size_t room = kMaxBodyBytes - req_.body.size();
    req_.body.append(chunk_.get(), std::min(n, room));
    if (n > room || (req_.body.size() == kMaxBodyBytes && !parser_->is_done())) {
      bodyComplete_ = false;
      return dispatch();
    }
    if (parser_->is_done()) return dispatch();
    arm(Phase::Body, server_->limits.bodyTimeout);  // some arrived: the limit starts again
    readBody();
  }

  // The request is complete: answered at once on this thread, or queued for a worker.
  void dispatch() {
    arm(Phase::Working, Clock::duration::zero());
    chunk_.reset();
    parser_.reset();
    bool headOnly = req_.method == "HEAD";
    bool close = !keepAlive_ || !bodyComplete_;
    if (!server_->needsWorker(req_)) return write(server_->answer(req_, headOnly, close), close);
    server_->submit([self = shared_from_this(), req = std::move(req_), headOnly, close] {
      try {
        std::string wire = self->server_->answer(req, headOnly, close);
        asio::post(self->server_->io, [self, wire = std::move(wire), close]() mutable {
          self->write(std::move(wire), close);
        });
      } catch (...) {
        asio::post(self->server_->io, [self] { self->finish(); });
      }
    });
  }

  // Writes an answer; then the connection waits for the next request, or closes as its end
  // requires. Each write must be done within the body limit.
  void write(std::string wire, bool close) {
    if (phase_ == Phase::Done) return;
    out_ = std::move(wire);
    closeAfterWrite_ = close;
    arm(Phase::Writing, server_->limits.bodyTimeout);
    asio::async_write(sock_, asio::buffer(out_),
                      [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                        self->onWritten(ec);
                      });
  }

  void onWritten(const beast::error_code& ec) {
    if (phase_ == Phase::Done) return;
    std::string().swap(out_);
    if (ec) return finish();
    if (!closeAfterWrite_) return awaitNext();
    if (bodyComplete_) return shutdownAndFinish();
    linger();
  }

  // Answers with the server's own error and closes: the request cannot be served, or the
  // client was too slow.
  void refuse(int status) {
    timedOut_ = false;
    bodyComplete_ = false;  // unread input may follow: linger after the answer
    write(serializeResponse(plainError(status), false, true), true);
  }

  // Between requests on a kept-alive connection: a pipelined request already read is served at
  // once; otherwise the connection waits for its first byte, for at most the idle limit.
  void awaitNext() {
    req_ = HttpRequest{};
    if (buffer_.size() > 0) {
      arm(Phase::Head, server_->limits.headerTimeout);
      return readHead();
    }
    buffer_.shrink_to_fit();
    arm(Phase::Idle, server_->limits.idleTimeout);
    sock_.async_read_some(buffer_.prepare(kIdleRead),
                          [self = shared_from_this()](const beast::error_code& ec, std::size_t n) {
                            if (self->phase_ == Phase::Done) return;
                            self->buffer_.commit(n);
                            if (ec == asio::error::eof) return self->shutdownAndFinish();
                            if (ec) return self->finish();
                            self->arm(Phase::Head, self->server_->limits.headerTimeout);
                            self->readHead();
                          });
  }

  // Half-closes and drains what the client still sends, for a bounded time and amount.
  void linger() {
    beast::error_code ignored;
    sock_.shutdown(tcp::socket::shutdown_send, ignored);
    arm(Phase::Lingering, kLingerTime);
    drained_ = 0;
    drain();
  }

  void drain() {
    sock_.async_read_some(asio::buffer(server_->sink),
                          [self = shared_from_this()](const beast::error_code& ec, std::size_t n) {
                            if (self->phase_ == Phase::Done) return;
                            self->drained_ += n;
                            if (ec || self->drained_ >= kLingerBytes) return self->finish();
                            self->drain();
                          });
  }

  void shutdownAndFinish() {
    beast::error_code ignored;
    sock_.shutdown(tcp::socket::shutdown_send, ignored);
    finish();
  }

  // Ends the connection: the pending operations end with it and let go of it.
  void finish() {
    phase_ = Phase::Done;
    ++timerGeneration_;
    timer_.cancel();
    beast::error_code ignored;
    sock_.close(ignored);
    std::string().swap(out_);
  }

  std::shared_ptr<Server> server_;
  tcp::socket sock_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;  // input read beyond the request being served
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::unique_ptr<char[]> chunk_;
  HttpRequest req_;
  std::string out_;
  Phase phase_ = Phase::Head;
  std::uint64_t timerGeneration_ = 0;
  std::size_t drained_ = 0;
  bool timedOut_ = false;
  bool keepAlive_ = false;
  bool bodyComplete_ = true;
  bool closeAfterWrite_ = false;
};

void Server::accept() {
  if (open_.load() >= limits.maxConnections) {
    acceptPaused_ = true;  // resumed by connectionClosed
    return;
  }
  acceptor.async_accept([self = shared_from_this()](const beast::error_code& ec, tcp::socket sock) {
    self->onAccept(ec, std::move(sock));
  });
}

void Server::onAccept(const beast::error_code& ec, tcp::socket sock) {
  if (!ec) {
    beast::error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    try {
      std::make_shared<Connection>(shared_from_this(), std::move(sock))->start();
    } catch (...) {
      // Out of memory: the connection closes and the client may retry.
    }
    return accept();
  }
  if (isTransientAcceptError(ec)) return accept();
  if (isResourceShortage(ec)) {
    acceptPaused_ = true;
    retry_.expires_after(kAcceptRetry);
    retry_.async_wait([self = shared_from_this()](const beast::error_code& waited) {
      if (waited || !self->acceptPaused_) return;
      self->acceptPaused_ = false;
      self->accept();
    });
    return;
  }
  fatal_ = "accept tcp " + addr_ + ": " + ec.message();
  io.stop();
}

}  // namespace

std::string serveHttp(const std::string& host, const std::string& port, Handler handler,
                      NeedsWorker needsWorker, const ServerLimits& limits) {
  const std::string addr = host + ":" + port;
  const std::string prefix = "listen tcp " + addr + ": ";
  ListenAddress listen = parseListenAddress(host, port);
  if (!listen.error.empty()) return listen.error;

  auto server = std::make_shared<Server>(std::move(handler), std::move(needsWorker), limits);
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::any(), listen.port);
  if (!listen.host.empty()) {
    auto address = asio::ip::make_address(listen.host, ec);
    if (ec) {
      tcp::resolver resolver(server->io);
      auto results = resolver.resolve(listen.host, std::to_string(listen.port), ec);
      if (ec || results.empty())
        return prefix + "lookup " + listen.host + ": " + (ec ? ec.message() : "no such host");
      address = results.begin()->endpoint().address();
    }
    endpoint.address(address);
  }

  tcp::acceptor& acceptor = server->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) setListenSocketOptions(acceptor, ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (ec) return prefix + "bind: " + ec.message();
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return prefix + "listen: " + ec.message();
  return server->run(addr);
}

}  // namespace tll
