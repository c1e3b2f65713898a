#include "service/http_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>

#include "service/http_wire.h"
#include "service/listen_socket.h"
#include "util/text.h"

namespace tll {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// After a refused or cut-off request, unread input is drained for at most this long before the
// connection closes, so that the client sees the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 64 << 20;

bool isParseError(const beast::error_code& ec) {
  return ec.category() == beast::http::make_error_code(http::error::bad_target).category();
}

void writeAll(tcp::socket& sock, const std::string& wire, beast::error_code& ec) {
  asio::write(sock, asio::buffer(wire), ec);
}

// Reads the body into req.body up to kMaxBodyBytes. Returns true when the whole body was read,
// false when reading stopped at the limit or failed (the connection must not be reused then).
bool readBody(tcp::socket& sock, beast::flat_buffer& buffer,
              http::request_parser<http::buffer_body>& parser, HttpRequest& req) {
  char chunk[16384];
  while (!parser.is_done()) {
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof chunk;
    beast::error_code ec;
    http::read(sock, buffer, parser, ec);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      req.bodyReadFailed = true;
      return false;
    }
    std::size_t n = sizeof chunk - parser.get().body().size;
    std::size_t room = kMaxBodyBytes - req.body.size();
    req.body.append(chunk, std::min(n, room));
    if (n > room || (req.body.size() == kMaxBodyBytes && !parser.is_done())) return false;
  }
  return true;
}

// Half-closes and drains what the client still sends, for a bounded time and amount.
void lingeringClose(tcp::socket& sock) {
  beast::error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  sock.non_blocking(true, ec);
  auto deadline = std::chrono::steady_clock::now() + kLingerTime;
  std::size_t drained = 0;
  char sink[16384];
  while (drained < kLingerBytes && std::chrono::steady_clock::now() < deadline) {
    std::size_t n = sock.read_some(asio::buffer(sink), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (ec) break;
    drained += n;
  }
  sock.close(ec);
}

// One request of a connection: read it, answer it, and say whether the connection stays open
// for the next. A connection that does not stay open has been shut down or closed as its end
// requires; the caller only lets go of it.
bool serveRequest(tcp::socket& sock, beast::flat_buffer& buffer, const Handler& handler) {
  http::request_parser<http::buffer_body> parser;
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // cut by readBody
  beast::error_code ec;

  // Read the head; the end of the stream between requests ends the connection quietly.
  http::read_header(sock, buffer, parser, ec);
  if (ec == http::error::end_of_stream) {
    sock.shutdown(tcp::socket::shutdown_send, ec);
    return false;
  }
  if (ec) {
    if (isParseError(ec)) {
      int status = ec == http::error::header_limit ? 431 : 400;
      writeAll(sock, serializeResponse(plainError(status), false, true), ec);
      lingeringClose(sock);
    }
    return false;
  }

  const auto& head = parser.get();
  HttpRequest req;
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  if (!parseRequestTarget(req.target, req.path, req.rawQuery)) {
    writeAll(sock, serializeResponse(plainError(400), false, true), ec);
    lingeringClose(sock);
    return false;
  }
  auto expect = head[http::field::expect];
  if (head.version() >= 11 &&
      equalsIgnoringAsciiCase(std::string_view(expect.data(), expect.size()), "100-continue") &&
      !parser.is_done()) {
    writeAll(sock, "HTTP/1.1 100 Continue\r\n\r\n", ec);
    if (ec) return false;
  }
  bool bodyComplete = readBody(sock, buffer, parser, req);

  // Handle; nothing a handler throws may end the process.
  HttpResponse res;
  try {
    res = handler(req);
  } catch (...) {
    res = plainError(500);
  }

  // Write; keep the connection only when the client wants it and the request was read whole.
  bool close = !head.keep_alive() || !bodyComplete;
  writeAll(sock, serializeResponse(res, req.method == "HEAD", close), ec);
  if (ec) return false;
  if (!close) return true;
  if (bodyComplete) {
    sock.shutdown(tcp::socket::shutdown_send, ec);
  } else {
    lingeringClose(sock);
  }
  return false;
}

// The connections: a kept-alive connection between requests costs no thread, it waits in the
// reactor until input arrives. A request in progress has a thread of its own from a pool that
// grows on demand, so that requests on different connections run in parallel however long one of
// them takes (a lookup runs for seconds). Under load the thread that finishes a request goes on
// with the next ready connection without sleeping; a thread per connection instead sleeps and is
// woken once per request, which is most of what a small request costs.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  explicit ConnectionPool(Handler handler)
      : handler_(std::move(handler)), work_(asio::make_work_guard(io_)) {}

  asio::io_context& io() { return io_; }

  // Takes a new connection: it is served once its first request arrives. When memory runs out
  // the connection closes and the client may retry.
  void adopt(tcp::socket sock) {
    try {
      auto conn = std::make_shared<Connection>(std::move(sock));
      if (threads_.load() == 0) addThread();
      awaitRequest(std::move(conn));
    } catch (...) {
    }
  }

 private:
  // A thread that has waited this long without work ends, unless it is the last one waiting:
  // the pool keeps the size a burst of requests needed for a while, without churning threads.
  static constexpr auto kIdleThreadLifetime = std::chrono::seconds(30);

  // The most a connection reads at once while it waits for a request.
  static constexpr std::size_t kReadSize = 16384;

  struct Connection {
    explicit Connection(tcp::socket s) : sock(std::move(s)) {}
    tcp::socket sock;
    beast::flat_buffer buffer;  // input read beyond the request being served
  };

  // Waits for the connection's next input in the reactor. Reading it there, instead of waiting
  // for readiness and reading after, saves a system call per request: the reactor reads on the
  // readiness event it has anyway, and re-arming a socket costs nothing until it runs dry.
  void awaitRequest(std::shared_ptr<Connection> conn) {
    Connection& c = *conn;
    c.sock.async_read_some(c.buffer.prepare(kReadSize),
                           [self = shared_from_this(), conn = std::move(conn)](
                               const beast::error_code& ec, std::size_t n) mutable {
                             self->onInput(std::move(conn), ec, n);
                           });
  }

  // Input has arrived, or the connection has ended while it waited. The end of the stream
  // between requests ends the connection quietly; a failure ends it at once.
  void onInput(std::shared_ptr<Connection> conn, const beast::error_code& ec, std::size_t n) {
    conn->buffer.commit(n);
    if (!ec) {
      serve(std::move(conn));
    } else if (ec == asio::error::eof) {
      beast::error_code ignored;
      conn->sock.shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  // Serves the connection's requests while input is at hand, then hands it back to the reactor.
  void serve(std::shared_ptr<Connection> conn) {
    // This thread may now be held for long; someone must stay free to wait for input.
    if (busy_.fetch_add(1) + 1 >= threads_.load()) addThread();
    bool open = true;
    try {
      do {
        open = serveRequest(conn->sock, conn->buffer, handler_);
      } while (open && conn->buffer.size() > 0);  // a pipelined request is already here
    } catch (...) {
      open = false;  // a connection's failure ends that connection only
    }
    busy_.fetch_sub(1);
    if (open) awaitRequest(std::move(conn));
  }

  void addThread() {
    threads_.fetch_add(1);
    try {
      std::thread([self = shared_from_this()] { self->run(); }).detach();
    } catch (const std::system_error&) {
      threads_.fetch_sub(1);  // the threads there are serve on; a later request tries again
    }
  }

  void run() {
    for (;;) {
      std::size_t ran = 1;
      try {
        ran = io_.run_one_for(kIdleThreadLifetime);
      } catch (...) {
        // A failed handler has ended its connection; the thread goes on.
      }
      if (ran != 0) continue;
      int threads = threads_.load();
      while (threads - busy_.load() > 1) {
        if (threads_.compare_exchange_weak(threads, threads - 1)) return;
      }
    }
  }

  const Handler handler_;  // owned: the pool outlives serveHttp when listening fails
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::atomic<int> threads_{0};
  std::atomic<int> busy_{0};  // threads serving a connection
};

bool isTemporaryAcceptError(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::try_again || ec == asio::error::interrupted;
}

}  // namespace

std::string serveHttp(const std::string& host, const std::string& port, Handler handler) {
  const std::string addr = host + ":" + port;
  const std::string prefix = "listen tcp " + addr + ": ";
  ListenAddress listen = parseListenAddress(host, port);
  if (!listen.error.empty()) return listen.error;
  const std::string& h = listen.host;
  const std::string p = std::to_string(listen.port);

  // The pool lives as long as its threads: beyond this function when listening fails.
  auto pool = std::make_shared<ConnectionPool>(std::move(handler));
  asio::io_context& io = pool->io();
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::any(), listen.port);
  if (!h.empty()) {
    auto address = asio::ip::make_address(h, ec);
    if (ec) {
      tcp::resolver resolver(io);
      auto results = resolver.resolve(h, p, ec);
      if (ec || results.empty())
        return prefix + "lookup " + h + ": " + (ec ? ec.message() : "no such host");
      address = results.begin()->endpoint().address();
    }
    endpoint.address(address);
  }

  tcp::acceptor acceptor(io);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) setListenSocketOptions(acceptor, ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (ec) return prefix + "bind: " + ec.message();
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return prefix + "listen: " + ec.message();

  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    tcp::socket sock(io);
    acceptor.accept(sock, ec);
    if (ec) {
      if (!isTemporaryAcceptError(ec)) return "accept tcp " + addr + ": " + ec.message();
      backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)),
                         std::chrono::milliseconds(1000));
      std::this_thread::sleep_for(backoff);
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    sock.set_option(tcp::no_delay(true), ec);
    pool->adopt(std::move(sock));
  }
}

}  // namespace tll
