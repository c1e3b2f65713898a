#include "service/http_server.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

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
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Unknown";
  }
}

// "Mon, 02 Jan 2006 15:04:05 GMT", computed without the C library's non-reentrant calls.
std::string httpDate() {
  static const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  auto now = floor<seconds>(system_clock::now());
  auto days = floor<std::chrono::days>(now);
  year_month_day ymd{days};
  hh_mm_ss<seconds> time{now - days};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[days.time_since_epoch().count() % 7 < 0
                          ? days.time_since_epoch().count() % 7 + 7
                          : days.time_since_epoch().count() % 7],
                static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return buf;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool percentDecode(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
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

// One connection: read a request, answer it, and go on while the connection stays usable.
void serveConnection(tcp::socket sock, const Handler& handler) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // cut by readBody
    beast::error_code ec;

    // Read the head; the end of the stream between requests ends the connection quietly.
    http::read_header(sock, buffer, parser, ec);
    if (ec == http::error::end_of_stream) break;
    if (ec) {
      if (isParseError(ec)) {
        int status = ec == http::error::header_limit ? 431 : 400;
        writeAll(sock, serializeResponse(plainError(status), false, true), ec);
        lingeringClose(sock);
      }
      return;
    }

    const auto& head = parser.get();
    HttpRequest req;
    req.method = std::string(head.method_string());
    req.target = std::string(head.target());
    if (!parseRequestTarget(req.target, req.path, req.rawQuery)) {
      writeAll(sock, serializeResponse(plainError(400), false, true), ec);
      lingeringClose(sock);
      return;
    }
    auto expect = head[http::field::expect];
    if (head.version() >= 11 && equalsNoCase(std::string_view(expect.data(), expect.size()), "100-continue") && !parser.is_done()) {
      writeAll(sock, "HTTP/1.1 100 Continue\r\n\r\n", ec);
      if (ec) return;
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
    if (ec) return;
    if (close) {
      if (bodyComplete) {
        sock.shutdown(tcp::socket::shutdown_send, ec);
      } else {
        lingeringClose(sock);
      }
      return;
    }
  }
  beast::error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
}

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
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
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
  return percentDecode(rest, path);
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

  asio::io_context io;
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(*portNumber));
  if (!h.empty()) {
    auto address = asio::ip::make_address(h, ec);
    if (ec) {
      tcp::resolver resolver(io);
      auto results = resolver.resolve(h, p, ec);
      if (ec || results.empty()) return prefix + "lookup " + h + ": " + (ec ? ec.message() : "no such host");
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
    try {
      std::thread([s = std::move(sock), &handler]() mutable {
        try {
          serveConnection(std::move(s), handler);
        } catch (...) {
          // A connection's failure ends that connection only.
        }
      }).detach();
    } catch (const std::system_error&) {
      // No thread could be started: the socket closes and the client may retry.
    }
  }
}

}  // namespace tll
