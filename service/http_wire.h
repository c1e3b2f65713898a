// The HTTP/1.1 wire format of the service: request targets, status lines, the Date header, the
// bytes of an answer and the listen address. Pure functions: no socket, no clock except
// httpDate's reading of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/http_types.h"
#include "util/status.h"

namespace tll {

// The reason phrase of a status the service sends, "Unknown" for any other. Every status the
// service can send has its phrase here (tests/service/http_wire_test.cpp lists them): 100, 200,
// 204, 301, 400, 401, 403, 404, 405, 408, 431 and 500.
const char* reasonPhrase(int status);

// "Mon, 02 Jan 2006 15:04:05 GMT", computed without the C library's non-reentrant calls.
std::string formatHttpDate(std::chrono::sys_seconds at);

// The Date header's value for now; formatted once a second per thread.
const std::string& httpDate();

// The plain-text answer the server gives on its own: "<status> <reason>", e.g. for a malformed
// request head (400), one too large (431) or a handler that failed (500).
HttpResponse plainError(int status);

// The request target split and decoded. Returns false for a target that is neither in origin
// form nor absolute, or whose path holds a bad percent escape.
bool parseRequestTarget(std::string_view target, std::string& path, std::string& rawQuery);

// The wire form of a response head and body. `headOnly` leaves the body out but keeps its
// length; `close` adds "Connection: close".
std::string serializeResponse(const HttpResponse& res, bool headOnly, bool close);

// The wire form of the interim answer to "Expect: 100-continue".
inline constexpr std::string_view kContinueLine = "HTTP/1.1 100 Continue\r\n\r\n";

// The listen address "host:port" taken apart: an IPv6 host in brackets, a port of 0 to 65535
// in decimal digits. On failure the status is the listener's error text ("listen tcp host:port:
// address ...: ...").
struct ListenAddress {
  std::string host;  // brackets removed; empty means every interface
  std::uint16_t port = 0;
};
Result<ListenAddress> parseListenAddress(const std::string& host, const std::string& port);

}  // namespace tll
