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

#include "service/listen_socket.h"
#include "util/text.h"

namespace tll {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Request heads larger than this are refused; bodies are read up to kMaxBodyBytes.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
// After a refused or cut-off request, unread input is drained for at most this long before the
// connection closes, so that the client sees the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 64 << 20;

const char* reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Unknown";
  }
}

// "Mon, 02 Jan 2006 15:04:05 GMT", computed without the C library's non-reentrant calls.
std::string formatHttpDate(std::chrono::sys_seconds now) {
  static const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  auto days = floor<std::chrono::days>(now);
  year_month_day ymd{days};
  hh_mm_ss<seconds> time{now - days};
  auto weekday = days.time_since_epoch().count() % 7;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[weekday < 0 ? weekday + 7 : weekday], static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buf;
}

// The Date header's value for now; formatted once a second per thread.
const std::string& httpDate() {
  thread_local std::chrono::sys_seconds formattedAt{};
  thread_local std::string text;
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (now != formattedAt || text.empty()) {
    text = formatHttpDate(now);
    formattedAt = now;
  }
  return text;
}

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

HttpResponse plainError(int status) {
  HttpResponse res;
  res.status = status;
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.body = std::to_string(status) + " " + reasonPhrase(status);
  return res;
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
  req.host = std::string(head[http::field::host]);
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
  explicit ConnectionPool(const Handler& handler)
      : handler_(handler), work_(asio::make_work_guard(io_)) {}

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

  const Handler& handler_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::atomic<int> threads_{0};
  std::atomic<int> busy_{0};  // threads serving a connection
};

// Splits "host:port" the way listen addresses are written: an IPv6 host in brackets.
bool splitListenAddress(const std::string& addr, std::string& host, std::string& port,
                        std::string& error) {
  std::size_t colon = addr.rfind(':');
  if (colon == std::string::npos) {
    error = "missing port in address";
    return false;
  }
  if (!addr.empty() && addr[0] == '[') {
    std::size_t end = addr.find(']');
    if (end == std::string::npos) {
      error = "missing ']' in address";
      return false;
    }
    if (end + 1 != colon) {
      error = end + 1 == addr.size() ? "missing port in address" : "too many colons in address";
      return false;
    }
    host = addr.substr(1, end - 1);
  } else {
    host = addr.substr(0, colon);
    if (host.find(':') != std::string::npos) {
      error = "too many colons in address";
      return false;
    }
  }
  if (host.find_first_of("[]") != std::string::npos) {
    error = "unexpected bracket in address";
    return false;
  }
  port = addr.substr(colon + 1);
  return true;
}

bool isTemporaryAcceptError(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::try_again || ec == asio::error::interrupted;
}

}  // namespace

bool parseRequestTarget(std::string_view target, std::string& path, std::string& rawQuery) {
  rawQuery.clear();
  if (target == "*") {
    path = "*";
    return true;
  }
  std::string_view rest = target;
  auto startsWithNoCase = [](std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
  };
  if (startsWithNoCase(rest, "http://") || startsWithNoCase(rest, "https://")) {
    rest.remove_prefix(rest.find("://") + 3);
    std::size_t slash = rest.find_first_of("/?");
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  } else if (rest.empty() || rest.front() != '/') {
    return false;
  }
  std::size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  auto decoded = percentDecode(rest, false);
  if (!decoded) return false;
  path = std::move(*decoded);
  return true;
}

std::string serializeResponse(const HttpResponse& res, bool headOnly, bool close) {
  std::string wire;
  wire.reserve(160 + res.body.size());
  wire += "HTTP/1.1 ";
  wire += std::to_string(res.status);
  wire += ' ';
  wire += reasonPhrase(res.status);
  wire += "\r\n";
  for (const auto& [name, value] : res.headers) {
    wire += name;
    wire += ": ";
    wire += value;
    wire += "\r\n";
  }
  wire += "Date: ";
  wire += httpDate();
  wire += "\r\n";
  bool bodyAllowed = res.status != 204 && res.status != 304 && res.status >= 200;
  if (bodyAllowed) {
    wire += "Content-Length: ";
    wire += std::to_string(res.body.size());
    wire += "\r\n";
  }
  if (close) wire += "Connection: close\r\n";
  wire += "\r\n";
  if (bodyAllowed && !headOnly) wire += res.body;
  return wire;
}

std::string serveHttp(const std::string& host, const std::string& port, const Handler& handler) {
  const std::string addr = host + ":" + port;
  const std::string prefix = "listen tcp " + addr + ": ";
  std::string h, p, error;
  if (!splitListenAddress(addr, h, p, error)) return prefix + "address " + addr + ": " + error;
  auto portNumber = parseInt64(p);
  if (!p.empty() && (p[0] == '+' || p[0] == '-')) portNumber.reset();
  if (!portNumber || *portNumber > 65535) return prefix + "address " + p + ": invalid port";

  // The pool lives as long as its threads: beyond this function when listening fails.
  auto pool = std::make_shared<ConnectionPool>(handler);
  asio::io_context& io = pool->io();
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(*portNumber));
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
