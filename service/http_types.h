// The request and response values that handlers work on, and the two lanes an answer is given in.
// Handlers never touch a socket: the server turns the wire into an HttpRequest and an
// HttpResponse back into bytes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tll {

struct HttpRequest {
  std::string method;           // as sent, case kept
  std::string target;           // the request target as sent
  std::string path;             // percent-decoded path of the target
  std::string rawQuery;         // the text after the first '?', undecoded
  std::string host;             // the Host header as sent; empty when absent
  std::string authorization;    // the Authorization header as sent; empty when absent
  std::string body;             // at most the first ServerLimits::kMaxBodyBytes of the body
  bool bodyReadFailed = false;  // the body broke off or its transfer coding was malformed
  bool fromLoopback = false;    // the client's address is a loopback address (this machine)
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Sets a header, replacing an earlier value of the same name.
  void setHeader(std::string name, std::string value);
  // The value of a header, or an empty view when it is not set.
  std::string_view header(std::string_view name) const;
};

using Handler = std::function<HttpResponse(const HttpRequest&)>;

// Work that may take long (a lookup, a pass over every terminal): run on the worker pool, it
// gives the answer there. It carries what was read from the request, so nothing is read twice.
using Work = std::function<HttpResponse()>;

// What the I/O thread makes of a complete request: the answer itself, or the work that gives it.
struct Reply {
  HttpResponse response;  // the answer, when `work` is empty
  Work work;
};

// Reads a request on the I/O thread and gives its Reply there at once: it never waits.
using Responder = std::function<Reply(const HttpRequest&)>;

// The answer to a request with any work done on the calling thread.
HttpResponse answerNow(const Responder& responder, const HttpRequest& request);

}  // namespace tll
