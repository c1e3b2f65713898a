/*
 * Converts request targets, listen addresses and responses between their text form and the values
 * the server works with. A request target becomes a decoded path and an undecoded query; a
 * response is written as status line, its own headers, the Date, length and connection headers,
 * and last the body. Bad input is reported through return values. The one changing state is
 * httpDate's cache, held per thread, so no function here needs a lock.
 */
#include "service/http_wire.h"

#include <cstdio>

#include "util/local_time.h"
#include "util/text.h"

namespace tll {
namespace {

// Splits "host:port" the way listen addresses are written: an IPv6 host in brackets. On failure
// the status says what is wrong with the address.
Status splitListenAddress(const std::string& addr, std::string& host, std::string& port) {
  // The last colon ends the host, so "[::1]:80" is cut at index 5, right after the bracket at
  // index 4.
  std::size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return Status::Error("missing port in address");
  if (!addr.empty() && addr[0] == '[') {
    std::size_t end = addr.find(']');
    if (end == std::string::npos) return Status::Error("missing ']' in address");
    // The closing bracket must touch the last colon: in "[::1]" that colon lies inside the
    // brackets, so the port is missing, while "[::1]:8:0" has one colon too many.
    if (end + 1 != colon) {
      return Status::Error(end + 1 == addr.size() ? "missing port in address"
                                                  : "too many colons in address");
    }
    host = addr.substr(1, end - 1);
  } else {
    host = addr.substr(0, colon);
    if (host.find(':') != std::string::npos) return Status::Error("too many colons in address");
  }
  if (host.find_first_of("[]") != std::string::npos) {
    return Status::Error("unexpected bracket in address");
  }
  port = addr.substr(colon + 1);
  return Status::Ok();
}

}  // namespace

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
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Unknown";
  }
}

std::string formatHttpDate(std::chrono::sys_seconds at) {
  static const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const CivilTime t = utcCivilTime(at);
  // Day 0 of the system clock is a Thursday, hence the order of kDays. Earlier days give a
  // negative remainder: day -1 gives -1, shifted to 6, Wednesday.
  const auto weekday = std::chrono::floor<std::chrono::days>(at).time_since_epoch().count() % 7;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kDays[weekday < 0 ? weekday + 7 : weekday], t.day, kMonths[t.month - 1], t.year,
                t.hour, t.minute, t.second);
  return buf;
}

const std::string& httpDate() {
  thread_local std::chrono::sys_seconds formattedAt{};
  thread_local std::string text;
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // The empty test forces the first formatting on a thread, even if the clock equals formattedAt's
  // start value. The text behind the returned reference changes when this thread calls again in
  // another second.
  if (now != formattedAt || text.empty()) {
    text = formatHttpDate(now);
    formattedAt = now;
  }
  return text;
}

HttpResponse plainError(int status) {
  HttpResponse res;
  res.status = status;
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.body = std::to_string(status) + " " + reasonPhrase(status);
  return res;
}

// On a bad escape, path keeps its old value but rawQuery may already be filled, so neither is to
// be used after false.
bool parseRequestTarget(std::string_view target, std::string& path, std::string& rawQuery) {
  rawQuery.clear();
  if (target == "*") {
    // Not `path = "*"`: g++ 12 warns there of an overlap that cannot happen (-Wrestrict).
    path.assign(1, '*');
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
  // Splitting comes before decoding, so an escaped "%3F" stays part of the path.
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
  // These statuses carry no body by the HTTP rules, so neither length nor body is written even if
  // res.body is set.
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

Result<ListenAddress> parseListenAddress(const std::string& host, const std::string& port) {
  const std::string addr = host + ":" + port;
  const std::string listen = "listen tcp " + addr;
  std::string h, p;
  if (Status s = splitListenAddress(addr, h, p); !s.ok()) {
    return s.within("address " + addr).within(listen);
  }
  auto portNumber = parseInt64(p);
  // With signs refused here, whatever parseInt64 accepts, only the upper bound needs a test below.
  if (!p.empty() && (p[0] == '+' || p[0] == '-')) portNumber.reset();
  if (!portNumber || *portNumber > 65535) {
    return Status::Error(listen, "address " + p + ": invalid port");
  }
  return ListenAddress{std::move(h), static_cast<std::uint16_t>(*portNumber)};
}

}  // namespace tll
