/*
 * Checks the text side of HTTP without a socket: request targets and listen addresses taken apart,
 * and responses, status lines and dates written out. Most tests are tables of input and exact
 * expected text, so a change of a single byte on the wire shows up. Failing inputs stand in tables
 * of their own, with the full error text where there is one.
 */
#include "service/http_wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tll {
namespace {

// The path is percent-decoded but the query stays raw, `+` and `%41` included, since decoding it
// early would blur its separators. The first `?` splits, so `/p?a?b` has the query `a?b`. An
// absolute target loses scheme and host; with no path after them the path is empty, not `/`.
TEST(HttpWire, SplitsAndDecodesTargets) {
  struct Case {
    const char* target;
    const char* path;
    const char* query;
  } cases[] = {
      {"/a%2Fb%20c?x=%41+1", "/a/b c", "x=%41+1"},
      {"HTTP://host:8080/health?q", "/health", "q"},
      {"https://host", "", ""},
      {"http://host?x=1", "", "x=1"},
      {"*", "*", ""},
      {"/?", "/", ""},
      {"/p?a?b", "/p", "a?b"},
      {"/%e2%82%ac", "/\xe2\x82\xac", ""},
  };
  for (const auto& c : cases) {
    // The old text must be overwritten even when the result is empty.
    std::string path = "old", query = "old";
    ASSERT_TRUE(parseRequestTarget(c.target, path, query)) << c.target;
    EXPECT_EQ(path, c.path) << c.target;
    EXPECT_EQ(query, c.query) << c.target;
  }
  for (const char* bad : {"/bad%zz", "/bad%4", "relative", "", "ftp://x/y"}) {
    std::string path, query;
    EXPECT_FALSE(parseRequestTarget(bad, path, query)) << bad;
  }
}

TEST(HttpWire, SerializesResponses) {
  HttpResponse r;
  r.status = 404;
  r.setHeader("Content-Type", "application/json");
  r.body = "{}";
  // The last argument asks for the connection to be closed and adds the `Connection: close`
  // header; the one before it leaves out the body.
  std::string wire = serializeResponse(r, false, true);
  EXPECT_EQ(wire.rfind("HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nDate: ", 0),
            0u);
  EXPECT_NE(wire.find("\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"), std::string::npos);
  std::string head = serializeResponse(r, true, false);
  // Without its body the answer still announces 2 bytes, as HEAD requires, and ends at the blank
  // line.
  EXPECT_NE(head.find("Content-Length: 2\r\n\r\n"), std::string::npos);
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
  HttpResponse none;
  none.status = 204;
  // A 204 has no body, and HTTP forbids it a Content-Length.
  EXPECT_EQ(serializeResponse(none, false, false).find("Content-Length"), std::string::npos);
}

TEST(HttpWire, PlainErrorsNameTheirStatus) {
  struct Case {
    int status;
    const char* body;
  } cases[] = {
      {400, "400 Bad Request"},
      {408, "408 Request Timeout"},
      {431, "431 Request Header Fields Too Large"},
      {500, "500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    HttpResponse r = plainError(c.status);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  }
  // An unlisted status still gets a usable phrase, not a null pointer.
  EXPECT_STREQ(reasonPhrase(299), "Unknown");
}

// Every status the service sends, with the status line it goes out with: the router's and the
// handlers' answers (service/app.cpp, router.cpp, terminals_routes.cpp, lookup_response.cpp)
// and the connection's own refusals (service/connection.cpp). 100 is written as kContinueLine.
TEST(HttpWire, EveryStatusTheServiceSendsHasItsReasonPhrase) {
  const struct {
    int status;
    const char* line;
  } cases[] = {
      {200, "HTTP/1.1 200 OK\r\n"},
      {204, "HTTP/1.1 204 No Content\r\n"},
      {301, "HTTP/1.1 301 Moved Permanently\r\n"},
      {400, "HTTP/1.1 400 Bad Request\r\n"},
      {401, "HTTP/1.1 401 Unauthorized\r\n"},
      {403, "HTTP/1.1 403 Forbidden\r\n"},
      {404, "HTTP/1.1 404 Not Found\r\n"},
      {405, "HTTP/1.1 405 Method Not Allowed\r\n"},
      {408, "HTTP/1.1 408 Request Timeout\r\n"},
      {431, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {500, "HTTP/1.1 500 Internal Server Error\r\n"},
  };
  for (const auto& c : cases) {
    HttpResponse r;
    r.status = c.status;
    const std::string wire = serializeResponse(r, false, false);
    // The 2 keeps the line's own CRLF in the comparison.
    EXPECT_EQ(wire.substr(0, wire.find("\r\n") + 2), c.line) << c.status;
  }
  // The constant is a whole interim response, so it ends with the blank line as well.
  EXPECT_EQ(std::string(kContinueLine),
            std::string("HTTP/1.1 100 ") + reasonPhrase(100) + "\r\n\r\n");
}

// Covers the epoch, a two-digit day with a leading zero, a leap day and a time before 1970, where
// the count of seconds is negative.
TEST(HttpWire, FormatsDates) {
  using namespace std::chrono;
  struct Case {
    sys_seconds at;
    const char* text;
  } cases[] = {
      {sys_seconds{}, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {sys_days{year{2006} / 1 / 2} + hours{15} + minutes{4} + seconds{5},
       "Mon, 02 Jan 2006 15:04:05 GMT"},
      {sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59},
       "Thu, 29 Feb 2024 23:59:59 GMT"},
      {sys_days{year{1969} / 12 / 31}, "Wed, 31 Dec 1969 00:00:00 GMT"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatHttpDate(c.at), c.text);
  // The format has a fixed width: `Thu, 01 Jan 1970 00:00:00 GMT` is 29 characters.
  EXPECT_EQ(httpDate().size(), 29u);
}

// Brackets are taken off an IPv6 host, and an empty host is accepted and stays empty. Ports run
// from 0 to 65535 and are read as decimal, so `0080` is 80 and not octal.
TEST(HttpWire, TakesListenAddressesApart) {
  struct Case {
    const char* host;
    const char* port;
    const char* parsedHost;
    int parsedPort;
  } cases[] = {
      {"0.0.0.0", "8080", "0.0.0.0", 8080},
      {"[::1]", "80", "::1", 80},
      {"", "0", "", 0},
      {"localhost", "65535", "localhost", 65535},
      {"127.0.0.1", "0080", "127.0.0.1", 80},
  };
  for (const auto& c : cases) {
    Result<ListenAddress> a = parseListenAddress(c.host, c.port);
    ASSERT_TRUE(a.ok()) << a.status().text() << " " << c.host << " " << c.port;
    EXPECT_EQ(a->host, c.parsedHost) << c.host;
    EXPECT_EQ(a->port, c.parsedPort) << c.port;
  }
  // A bare `::1` is refused because its colons cannot be told from the one before the port. 65536
  // is one past the 16-bit range, and a sign is refused even in `+80`, whose number would be in
  // range.
  struct Bad {
    const char* host;
    const char* port;
    const char* error;
  } bad[] = {
      {"::1", "8080", "listen tcp ::1:8080: address ::1:8080: too many colons in address"},
      {"[::1", "80", "listen tcp [::1:80: address [::1:80: missing ']' in address"},
      {"[::1]x", "80", "listen tcp [::1]x:80: address [::1]x:80: too many colons in address"},
      {"a]", "80", "listen tcp a]:80: address a]:80: unexpected bracket in address"},
      {"h", "65536", "listen tcp h:65536: address 65536: invalid port"},
      {"h", "+80", "listen tcp h:+80: address +80: invalid port"},
      {"h", "-1", "listen tcp h:-1: address -1: invalid port"},
      {"h", "http", "listen tcp h:http: address http: invalid port"},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(parseListenAddress(c.host, c.port).status().text(), c.error)
        << c.host << " " << c.port;
  }
}

}  // namespace
}  // namespace tll
