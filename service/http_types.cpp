/*
 * Scans response headers one by one, ignoring ASCII case, and lets a caller get a finished answer
 * on its own thread without the worker pool.
 */
#include "service/http_types.h"

#include "util/text.h"

namespace tll {

void HttpResponse::setHeader(std::string name, std::string value) {
  for (auto& [n, v] : headers) {
    if (equalsIgnoringAsciiCase(n, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string_view HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // The view points into headers and is invalid once they change.
    if (equalsIgnoringAsciiCase(n, name)) return v;
  }
  return {};
}

HttpResponse answerNow(const Responder& responder, const HttpRequest& request) {
  Reply reply = responder(request);
  return reply.work ? reply.work() : std::move(reply.response);
}

}  // namespace tll
